#include "FeedbackManager.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "HardwareInfo.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QTemporaryFile>
#include <QtGui/private/qzipwriter_p.h>

#include <cstdio>

namespace {
const QString kArchivePrefix = QStringLiteral("Glimora_");
const QString kArchiveTimeFormat = QStringLiteral("yyyy-MM-dd_hh-mm-ss");
const QString kArchiveSuffix = QStringLiteral(".zip");
const QString kMessageSuffix = QStringLiteral(".txt");
const QString kMacQuery = QStringLiteral("0");
const QString kGlobalFile = QStringLiteral("global.json");

// Written whether the folders exist or not, so every archive has the same shape.
const char *const kFolderEntries[] = {
    "controllers",  "dumps",           "effects",           "logs",
    "logs/devices", "logs/usrOptions", "capturerScreenshot"};

struct NewestFiles {
    const char *subFolder;
    int count;
    const char *nameFilter;
};
const NewestFiles kNewestFiles[] = {
    {"logs", 30, "*.log"},
    {"logs/devices", 30, "*.log"},
    {"logs/usrOptions", 20, "*.log"},
    {"capturerScreenshot", 20, "*.png"},
    {"dumps", 256, "*.dmp"},
};

bool isChineseCharacter(QChar c) {
    return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FA5;
}

bool isKeptInFileName(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || isChineseCharacter(c) ||
           c == QLatin1Char('@') || c == QLatin1Char('.');
}
} // namespace

FeedbackManager::FeedbackManager(QObject *parent)
    : QObject(parent) {
    ConfigurationManager *config = ConfigurationManager::instance();
    m_userContactInfo = config->globalValue(ConfigKeys::userContactInfo).toString();

    // Each probe reads system files or walks the network interfaces: done once, at start.
    const QString cpuId = HardwareInfo::get_cpuId();
    const QString mac = HardwareInfo::getMacStr(kMacQuery);
    const std::pair<const char *, QString> summary[] = {
        {ConfigKeys::sysInfoMemory, HardwareInfo::memory()},
        {ConfigKeys::sysInfoCpuType, HardwareInfo::cpuType()},
        {ConfigKeys::sysInfoCpuId, cpuId},
        {ConfigKeys::sysInfoOsVersion, HardwareInfo::osVersion()},
        {ConfigKeys::sysInfoDCard, HardwareInfo::dCard()},
        {ConfigKeys::sysInfoScreen, HardwareInfo::screen()},
        {ConfigKeys::sysInfoDisk, HardwareInfo::disk()},
        {ConfigKeys::sysInfoMac, mac},
    };
    for (const auto &entry : summary) {
        config->setGlobalValue(QString::fromLatin1(entry.first), entry.second);
    }
    config->saveGlobalValues();

    // The machine's names become part of a file name: whatever they hold, it stays one name in
    // the configuration folder.
    const QString machine = fileNamePart(mac + cpuId);
    m_feedbackFileName = config->configPath() + QLatin1Char('/') + kArchivePrefix + machine +
                         QLatin1Char('_') +
                         QDateTime::currentDateTime().toString(kArchiveTimeFormat) + kArchiveSuffix;
}

FeedbackManager::~FeedbackManager() = default;

QString FeedbackManager::fileNamePart(const QString &text) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        result += isKeptInFileName(c) ? c : QLatin1Char('_');
    }
    if (result.isEmpty() || result == QLatin1String(".") || result == QLatin1String("..")) {
        return QString(result.size() == 0 ? 1 : result.size(), QLatin1Char('_'));
    }
    return result;
}

QString FeedbackManager::messageFileName(const QString &contactInfo) {
    return fileNamePart(contactInfo) + kMessageSuffix;
}

QString FeedbackManager::messageFilePath(const QString &contactInfo) const {
    return ConfigurationManager::instance()->configPath() + QLatin1Char('/') +
           messageFileName(contactInfo);
}

void FeedbackManager::setUserMsg(QString msg) {
    m_userMsg = msg;
    // The settings writer flushes it: typing a message does not wait on the disk.
    ConfigurationManager::instance()->writeFile(messageFilePath(m_userContactInfo), msg.toUtf8());
}

void FeedbackManager::setUserContactInfo(QString contactInfo) {
    const QString oldPath = messageFilePath(m_userContactInfo);
    const QString newPath = messageFilePath(contactInfo);
    // A file of the new name is never overwritten: both stay as they are. In turn with the
    // writes of the message, so that the file renamed holds the last message written to it.
    if (oldPath != newPath) {
        ConfigurationManager::instance()->moveFile(oldPath, newPath);
    }
    m_userContactInfo = contactInfo;
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setGlobalValue(QString::fromLatin1(ConfigKeys::userContactInfo), contactInfo);
    config->saveGlobalValues();
}

QString FeedbackManager::zipFeedbackFile() {
    if (zipFeedbackFile(m_feedbackFileName)) {
        return m_feedbackFileName;
    }
    return QString();
}

bool FeedbackManager::zipFeedbackFile(const QString &path) {
    const QString root = ConfigurationManager::instance()->configPath();
    // Written under a fresh name and renamed over the archive only when complete: an upload
    // never sends half an archive, nor the archive of an earlier send after a failed one.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        qWarning() << "[FeedbackManager]: Cannot create the feedback archive" << file.fileName()
                   << file.errorString();
        QFile::remove(path);
        return false;
    }
    const QString temporaryPath = file.fileName();

    QZipWriter zip(&file);
    zip.setCompressionPolicy(QZipWriter::AutoCompress);
    for (const char *folder : kFolderEntries) {
        zip.addDirectory(QString::fromLatin1(folder));
    }
    addFileToZip(zip, root, kGlobalFile);
    addFileToZip(zip, root, QStringLiteral("controllers"));
    addFileToZip(zip, root, QStringLiteral("effects"));
    if (!m_userContactInfo.isEmpty()) {
        addFileToZip(zip, root, messageFileName(m_userContactInfo));
    }
    for (const NewestFiles &newest : kNewestFiles) {
        addLastFilesToZip(zip, root, QString::fromLatin1(newest.subFolder), newest.count,
                          QString::fromLatin1(newest.nameFilter));
    }
    zip.close(); // also closes the file

    const bool written =
        zip.status() == QZipWriter::NoError && file.error() == QFileDevice::NoError;
    if (!written || std::rename(QFile::encodeName(temporaryPath).constData(),
                                QFile::encodeName(path).constData()) != 0) {
        qWarning() << "[FeedbackManager]: The feedback archive could not be written" << path
                   << "zip status:" << zip.status() << file.errorString();
        QFile::remove(path);
        return false;
    }
    file.setAutoRemove(false);
    return true;
}

void FeedbackManager::addFileToZip(QZipWriter &zip, const QString &root, const QString &path) {
    const QFileInfo info(QDir(root).filePath(path));
    // A settings file or message the writer has not written or renamed yet goes in as it is
    // going to be.
    QByteArray pending;
    switch (ConfigurationManager::instance()->pendingBytes(info.absoluteFilePath(), &pending)) {
    case SettingsFileWriter::Newest::Bytes:
        zip.addFile(QDir(root).relativeFilePath(info.absoluteFilePath()), pending);
        return;
    case SettingsFileWriter::Newest::Gone:
        return;
    case SettingsFileWriter::Newest::OnDisk:
        break;
    }
    // A link may point anywhere on the machine: only what lies in the folder itself is sent.
    if (info.isSymLink()) {
        return;
    }
    // A write under way: the file it replaces is packed already, as it is going to be.
    if (SettingsFileWriter::isTemporary(info.fileName())) {
        return;
    }
    if (info.isFile()) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            return;
        }
        // Read with the cap itself: a log may grow between a look at its size and the read.
        const QByteArray content = file.read(kMaxArchivedFileSize + 1);
        if (content.size() > kMaxArchivedFileSize) {
            qInfo() << "[FeedbackManager]: Left out of the feedback archive, too large:"
                    << info.absoluteFilePath();
            return;
        }
        zip.addFile(QDir(root).relativeFilePath(info.absoluteFilePath()), content);
        return;
    }
    if (info.isDir()) {
        const QFileInfoList entries = QDir(info.absoluteFilePath())
                                          .entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot,
                                                         QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            addFileToZip(zip, root, entry.absoluteFilePath());
        }
    }
}

void FeedbackManager::addLastFilesToZip(QZipWriter &zip, const QString &root, QString subFolder,
                                        int count, const QString &nameFilter) {
    QDir dir(root);
    if (!dir.cd(subFolder)) {
        return;
    }
    const QStringList names =
        dir.entryList({nameFilter}, QDir::Files | QDir::NoSymLinks, QDir::Time);
    for (int i = 0; i < names.size() && i < count; ++i) {
        addFileToZip(zip, root, subFolder + QLatin1Char('/') + names.at(i));
    }
}
