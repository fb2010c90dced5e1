#pragma once

#include "libglimora_export.h"

#include <QObject>
#include <QString>

class QZipWriter;

// What a feedback report sends besides the user's words: records the hardware summary in the
// global settings at every start, keeps the user's message and contact info, stores the message
// in a text file, and packs the settings, the newest logs, screenshots and crash dumps into one
// zip archive in the configuration folder. Main thread only.
class LIBGLIMORA_EXPORT FeedbackManager : public QObject {
    Q_OBJECT
public:
    explicit FeedbackManager(QObject *parent = nullptr);
    ~FeedbackManager() override;

    // The archive of this run, fixed at construction.
    QString feedbackFileName() const { return m_feedbackFileName; }
    QString userMsg() const { return m_userMsg; }
    QString userContactInfo() const { return m_userContactInfo; }

    // Writes the archive and returns its path; empty when it could not be written, in which
    // case no archive of this run is left to be sent.
    QString zipFeedbackFile();

    // A text made fit to be part of a file name: ASCII letters and digits, Chinese characters,
    // '@' and '.' are kept, everything else becomes '_'; never empty, "." or "..".
    static QString fileNamePart(const QString &text);
    // The file the message of a contact is kept in.
    static QString messageFileName(const QString &contactInfo);

    // Files larger than this are left out of the archive.
    static constexpr qint64 kMaxArchivedFileSize = 32 * 1024 * 1024;

public Q_SLOTS:
    void setUserMsg(QString msg);
    void setUserContactInfo(QString contactInfo);

private:
    bool zipFeedbackFile(const QString &path);
    void addFileToZip(QZipWriter &zip, const QString &root, const QString &path);
    void addLastFilesToZip(QZipWriter &zip, const QString &root, QString subFolder, int count,
                           const QString &nameFilter);
    QString messageFilePath(const QString &contactInfo) const;

    QString m_feedbackFileName;
    QString m_userMsg;
    QString m_userContactInfo;
};
