#pragma once

#include "SettingsFileWriter.h"
#include "libglimora_export.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// The per-user settings of the whole program: one JSON object per name, each loaded at most once
// per run into a cache and written back to its own file when a caller asks. Main thread only;
// the files are written by a writer thread of the store's own, so that a save never holds the
// main thread (and with it every strip) on the disk.
class LIBGLIMORA_EXPORT ConfigurationManager : public QObject {
    Q_OBJECT
public:
    static ConfigurationManager *instance();
    // Must be called before the first instance() to take effect.
    static void setConfigPath(const QString &path);

    // Creates the folder and its subfolders. instance() uses the standard per-user location;
    // tests construct their own store on a temporary folder.
    explicit ConfigurationManager(const QString &folder);
    ~ConfigurationManager() override;

    QString configPath() const;
    QString logsPath();
    QString resourcesPath() const;
    QString dumpsPath() const;

    QJsonValue globalValue(const QString &path);
    QJsonValue appConfig(const QString &path);
    void setGlobalValue(const QString &path, const QJsonValue &value);
    void setGlobalValue(const QStringList &parts, const QJsonValue &value);
    void setAppConfig(const QString &path, const QJsonValue &value);
    QJsonObject &AppConfigJsonObj();
    void saveGlobalValues();
    void saveAppConfigJsonObj();
    void EnableCleanStartup();

    // Empties the folder and forgets every object read so far, as if its file had never been.
    void reset();
    void save();
    // Waits until every save handed over so far is on disk, at most the time given; false (and
    // a log line naming the files) when some could not be written in time.
    bool waitForWrites(int timeoutMs = SettingsFileWriter::kEndTimeoutMs);
    // Other whole files of the folder go through the same writer, in turn with the settings:
    // written, or the job run (renaming, removing), after everything handed over before.
    void writeFile(const QString &path, const QByteArray &bytes);
    void runInTurn(std::function<void()> job);
    // Renames a file of the folder in turn with the writes; a file of the new name stays.
    void moveFile(const QString &from, const QString &to);
    // What a reader of a file of the folder takes while writes or moves of it are still to
    // come: these bytes, nothing, or what is on the disk.
    SettingsFileWriter::Newest pendingBytes(const QString &path, QByteArray *bytes) const;

    QJsonObject &controllerJsonObj(const QString &id);
    void saveControllerJsonObj(const QString &id);

    QJsonObject &effectJsonObj(QString effectId);
    void saveEffectJsonObj(QString effectId);
    QJsonValue effectJsonValue(QString effectId, QString controllerId, QString key);
    QJsonValue effectJsonValue(QString effectId, QString controllerId, QString key,
                               QString defaultFile);
    QVariant effectVariant(QString effectId, QString controllerId, QString key);
    void setEffectJsonValue(QString effectId, QString controllerId, QString key,
                            const QJsonValue &value);
    void setEffectVariant(QString effectId, QString controllerId, QString key, QVariant value);

    // Key-path helpers, public so that other code working on JSON objects reads paths the same way.
    static QJsonValue valWithXPath(const QJsonObject &obj, QString path);
    static void setValWithXPath(QJsonObject &obj, QString path, QJsonValue value);
    static QJsonValue setValWithXPath(QJsonObject &obj, QStringList parts, QJsonValue value);

Q_SIGNALS:
    void appConfigChanged(const QString &key);

private:
    QJsonObject &globalJsonObj();
    void saveGlobalJsonObj();
    QJsonObject &jsonObject(const QString &name);
    QJsonObject loadJsonObjectFromFile(const QString &path, bool *damaged = nullptr);
    void saveJsonObject(const QString &name);
    QString filePathOf(const QString &name) const;

    QHash<QString, QJsonObject> m_cache;
    QJsonObject m_refused; // handed out for names that would leave the folder; never saved
    QString m_folder;
    // After a reset no file of the folder is read again: the reset runs on the writer and the
    // files may still be there, but what they hold is gone for this run.
    bool m_emptied = false;
    SettingsFileWriter m_writer;

    static QString gsConfigPath;
};
