/*
 * Keeps settings as JSON objects in m_cache, keyed by names such as "global" or "effects/x", and
 * ties a name to one file in the configuration folder. The getters go through jsonObject(), which
 * returns the cached object or loads its file on first use, and callers change that object in
 * place through the reference. A change stays in memory until a save call turns the object into
 * bytes and queues them on m_writer, which writes them on its own threads. reset() sends its
 * deletions through that same queue, so their order against the saves holds.
 */
#include "ConfigurationManager.h"

#include "ConfigKeys.h"
#include "PrivateFiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>

#include <memory>

namespace {
// These names serve as cache keys and, with ".json" added, as paths below the folder: "effects/x"
// lies in the effects subfolder.
const QString kGlobalName = QStringLiteral("global");
const QString kControllersPrefix = QStringLiteral("controllers/");
const QString kEffectsPrefix = QStringLiteral("effects/");
// The writer opens its temporary file beside the target and makes no folders, so controllers and
// effects must exist before a save into them.
const QStringList kSubfolders = {QStringLiteral("controllers"), QStringLiteral("logs"),
                                 QStringLiteral("effects"), QStringLiteral("dumps"),
                                 QStringLiteral("resources")};
// Far beyond any settings file the program writes: a larger file is damaged, and is not read
// into memory to find that out.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

// An id becomes part of a file name: anything that could climb out of the folder or name
// another folder is refused, whatever a device or a file claimed the id to be.
bool isSafeId(const QString &id) {
    // ".." is refused anywhere in the id, so "a..b" fails too. A colon passes, since filePathOf()
    // replaces it.
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\')) &&
           !id.contains(QStringLiteral("..")) && !id.contains(QChar(0));
}

// Accepts "global" itself, or a known prefix followed by one plain id: "controllers/a" passes,
// "controllers/a/b" and "controllers/" do not.
bool isSafeName(const QString &name) {
    if (name == kGlobalName) {
        return true;
    }
    for (const QString &prefix : {kControllersPrefix, kEffectsPrefix}) {
        if (name.startsWith(prefix)) {
            return isSafeId(name.mid(prefix.size()));
        }
    }
    return false;
}

// Deletes a folder and everything in it. A symbolic link is removed as a link: what it points
// to may lie outside the configuration folder and is never touched.
bool removeDir(const QString &path) {
    const QFileInfo info(path);
    // Asked before exists(), which follows links: a link to a missing target would be reported as
    // missing and stay.
    if (info.isSymLink()) {
        if (!QFile::remove(path)) {
            qWarning() << "Failed to remove file:" << path;
            return false;
        }
        return true;
    }
    QDir dir(path);
    if (!dir.exists()) {
        qWarning() << "Directory does not exist:" << path;
        return false;
    }
    // Hidden and system entries are listed as well, because rmdir() below fails while anything is
    // left in the folder.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // isDir() is also true for a link to a folder, so the second test sends links to
        // QFile::remove().
        if (entry.isDir() && !entry.isSymLink()) {
            // The first failure ends the walk, as the parent could not be removed any more; what
            // was deleted before it stays deleted.
            if (!removeDir(entry.absoluteFilePath())) {
                return false;
            }
        } else if (!QFile::remove(entry.absoluteFilePath())) {
            qWarning() << "Failed to remove file:" << entry.absoluteFilePath();
            return false;
        }
    }
    if (!QDir().rmdir(path)) {
        qWarning() << "Failed to remove directory:" << path;
        return false;
    }
    return true;
}

void createSubfolders(const QString &folder) {
    for (const QString &sub : kSubfolders) {
        PrivateFiles::makeFolder(folder + QLatin1Char('/') + sub);
    }
}

// Built on the first call and destroyed at program exit, when the store's writer still waits a
// limited time for outstanding writes.
std::unique_ptr<ConfigurationManager> &owner() {
    static std::unique_ptr<ConfigurationManager> instance;
    return instance;
}
} // namespace

QString ConfigurationManager::gsConfigPath;

// The store is made on the first call and keeps its folder from then on; the caller does not own
// the pointer.
ConfigurationManager *ConfigurationManager::instance() {
    std::unique_ptr<ConfigurationManager> &self = owner();
    if (!self) {
        // Qt builds this location from the application's and organization's names, so they must be
        // set before the first call.
        const QString folder =
            gsConfigPath.isEmpty()
                ? QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
                : gsConfigPath;
        self = std::make_unique<ConfigurationManager>(folder);
    }
    return self.get();
}

void ConfigurationManager::setConfigPath(const QString &path) {
    gsConfigPath = path;
}

// The path is made absolute once, so that a later change of the working directory does not move
// the store.
ConfigurationManager::ConfigurationManager(const QString &folder)
    : m_folder(QDir(folder).absolutePath()) {
    // The parents may be missing too on a first start (no ~/.config yet). A folder an earlier
    // version left readable by everyone is closed before anything is written to it.
    PrivateFiles::makeFolder(m_folder);
    // makeFolder() restricts the folder alone; this walks what is already inside. Its count is not
    // used: failures are logged and start-up goes on.
    PrivateFiles::tighten(m_folder);
    createSubfolders(m_folder);
    // Before anything is written: a write cut short by a crash or a kill left its temporary
    // file, which nothing else would ever remove (and the feedback archive would pack).
    SettingsFileWriter::removeLeftovers(m_folder);
}

// m_writer is declared last and so destroyed first, waiting a limited time for queued writes.
// Changes that were not saved are lost, so save() must come before.
ConfigurationManager::~ConfigurationManager() = default;

QString ConfigurationManager::configPath() const {
    return m_folder;
}

QString ConfigurationManager::logsPath() {
    return m_folder + QStringLiteral("/logs");
}

QString ConfigurationManager::resourcesPath() const {
    return m_folder + QStringLiteral("/resources");
}

QString ConfigurationManager::dumpsPath() const {
    return m_folder + QStringLiteral("/dumps");
}

QJsonValue ConfigurationManager::globalValue(const QString &path) {
    return valWithXPath(globalJsonObj(), path);
}

QJsonValue ConfigurationManager::appConfig(const QString &path) {
    return globalValue(path);
}

// Changes memory alone; saveGlobalValues() or save() must follow for the value to reach the file.
void ConfigurationManager::setGlobalValue(const QString &path, const QJsonValue &value) {
    setValWithXPath(globalJsonObj(), path, value);
}

// The parts are taken as they are, so a key that itself holds a dot can be written this way.
void ConfigurationManager::setGlobalValue(const QStringList &parts, const QJsonValue &value) {
    setValWithXPath(globalJsonObj(), parts, value);
}

// The signal comes last, so a slot already reads the new value; the file may not be written yet at
// that moment.
void ConfigurationManager::setAppConfig(const QString &path, const QJsonValue &value) {
    setGlobalValue(path, value);
    saveGlobalJsonObj();
    Q_EMIT appConfigChanged(path);
}

QJsonObject &ConfigurationManager::AppConfigJsonObj() {
    return globalJsonObj();
}

QJsonObject &ConfigurationManager::globalJsonObj() {
    return jsonObject(kGlobalName);
}

void ConfigurationManager::saveGlobalValues() {
    saveGlobalJsonObj();
}

void ConfigurationManager::saveAppConfigJsonObj() {
    saveGlobalJsonObj();
}

void ConfigurationManager::saveGlobalJsonObj() {
    saveJsonObject(kGlobalName);
}

// Queued at once, so that the mark does not depend on a later save().
void ConfigurationManager::EnableCleanStartup() {
    setGlobalValue(QString::fromLatin1(ConfigKeys::cleanStartup), true);
    saveGlobalJsonObj();
}

void ConfigurationManager::reset() {
    // Copied for the job, which runs on another thread and may outlast this object if the writer
    // gives up waiting for it.
    const QString folder = m_folder;
    // On the writer, in turn with the saves: a save handed over before the reset cannot bring a
    // file back after it.
    m_writer.forgetDamaged();
    m_writer.runInTurn([folder] {
        const QStringList entries = {
            folder + QStringLiteral("/resources"), folder + QStringLiteral("/effects"),
            folder + QStringLiteral("/controllers"), folder + QStringLiteral("/global.json"),
            folder + QStringLiteral("/config.json")};
        for (const QString &entry : entries) {
            const QFileInfo info(entry);
            // A missing entry takes the other branch, where remove() fails quietly; removeDir()
            // would log a warning.
            if (info.isDir() && !info.isSymLink()) {
                removeDir(entry);
            } else {
                QFile::remove(entry);
            }
        }
        // Part of the same job, so that a save queued behind the reset finds its subfolder again.
        createSubfolders(folder);
    });
    // What was read before the reset must not come back with the next save (the start-up reads
    // the global object before it resets, and saves everything at exit). The entries are
    // emptied rather than dropped: callers may hold references to them.
    for (QJsonObject &cached : m_cache) {
        cached = QJsonObject();
    }
    m_emptied = true;
}

// Queues every cached object, changed or not; the writer compares bytes first and does not flush a
// file that already holds them. The names are all in the cache, so jsonObject() inserts nothing
// while the loop walks the hash.
void ConfigurationManager::save() {
    for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it) {
        saveJsonObject(it.key());
    }
}

bool ConfigurationManager::waitForWrites(int timeoutMs) {
    return m_writer.waitForWrites(timeoutMs);
}

// The writer tells files apart by the text of the path: without cleaning, "a//b" and "a/b" would
// count as two files and their writes would lose their order.
void ConfigurationManager::writeFile(const QString &path, const QByteArray &bytes) {
    m_writer.write(QDir::cleanPath(path), bytes);
}

void ConfigurationManager::runInTurn(std::function<void()> job) {
    m_writer.runInTurn(std::move(job));
}

void ConfigurationManager::moveFile(const QString &from, const QString &to) {
    m_writer.move(QDir::cleanPath(from), QDir::cleanPath(to));
}

// *bytes is set only when the result is Newest::Bytes; otherwise it keeps what the caller had in
// it.
SettingsFileWriter::Newest ConfigurationManager::pendingBytes(const QString &path,
                                                              QByteArray *bytes) const {
    return m_writer.newestBytes(QDir::cleanPath(path), bytes);
}

// Asking for an id without a file leaves an empty object in the cache, which the next save()
// writes out as a new file.
QJsonObject &ConfigurationManager::controllerJsonObj(const QString &id) {
    return jsonObject(kControllersPrefix + id);
}

void ConfigurationManager::saveControllerJsonObj(const QString &id) {
    saveJsonObject(kControllersPrefix + id);
}

// Dots become underscores before the name is checked, so "a.b" and "a_b" share one object and one
// file.
QJsonObject &ConfigurationManager::effectJsonObj(QString effectId) {
    return jsonObject(kEffectsPrefix + effectId.replace(QLatin1Char('.'), QLatin1Char('_')));
}

// Needs the same replacement as effectJsonObj(), or another cache entry would be saved than the
// one that was changed.
void ConfigurationManager::saveEffectJsonObj(QString effectId) {
    saveJsonObject(kEffectsPrefix + effectId.replace(QLatin1Char('.'), QLatin1Char('_')));
}

// An empty key returns the controller's whole member. Otherwise the key is one plain name, not
// split at dots, and a missing one gives Undefined.
QJsonValue ConfigurationManager::effectJsonValue(QString effectId, QString controllerId,
                                                 QString key) {
    QJsonObject &effect = effectJsonObj(effectId);
    // Writable access on purpose: a controller read once is listed (with null) at the next save.
    const QJsonValue member = effect[controllerId];
    if (key.isEmpty()) {
        return member;
    }
    return member.toObject().value(key);
}

QJsonValue ConfigurationManager::effectJsonValue(QString effectId, QString controllerId,
                                                 QString key, QString defaultFile) {
    const QJsonValue found = effectJsonValue(effectId, controllerId, key);
    // Only null and undefined count as missing: a stored false, 0 or empty text is returned as
    // found.
    if (!found.isNull() && !found.isUndefined()) {
        return found;
    }
    qInfo() << "Not found effect config object about" << effectId << controllerId << key;
    const QJsonObject defaults = loadJsonObjectFromFile(defaultFile);
    // The empty key stores the whole default object as the controller's member, so later reads of
    // its other keys need no file. This is in memory until the effect is saved.
    setEffectJsonValue(effectId, controllerId, QString(), defaults);
    if (defaults.isEmpty()) {
        qCritical() << "Failed to get config object from" << defaultFile;
        return QJsonValue::Null;
    }
    qDebug() << "Succeeded to get config object from" << defaultFile;
    if (key.isEmpty()) {
        return defaults;
    }
    return defaults.value(key);
}

QVariant ConfigurationManager::effectVariant(QString effectId, QString controllerId, QString key) {
    return effectJsonValue(effectId, controllerId, key).toVariant();
}

void ConfigurationManager::setEffectJsonValue(QString effectId, QString controllerId, QString key,
                                              const QJsonValue &value) {
    QJsonObject &effect = effectJsonObj(effectId);
    if (key.isEmpty()) {
        effect[controllerId] = value;
        return;
    }
    // toObject() gives a copy, so the changed copy must be put back below. A member that is not an
    // object reads as empty and is replaced.
    QJsonObject member = effect[controllerId].toObject();
    member[key] = value;
    effect[controllerId] = member;
}

// The key must be given: unlike in setEffectJsonValue(), an empty one does not stand for the whole
// member.
void ConfigurationManager::setEffectVariant(QString effectId, QString controllerId, QString key,
                                            QVariant value) {
    QJsonObject &effect = effectJsonObj(effectId);
    QJsonObject member = effect[controllerId].toObject();
    member[key] = QJsonValue::fromVariant(value);
    effect[controllerId] = member;
}

// Turns "controllers/a:b" into "controllers/a_b.json" below the folder. Nothing is checked here,
// so the name must have passed isSafeName().
QString ConfigurationManager::filePathOf(const QString &name) const {
    QString fileName = name;
    fileName.replace(QLatin1Char(':'), QLatin1Char('_'));
    return m_folder + QLatin1Char('/') + fileName + QStringLiteral(".json");
}

QJsonObject &ConfigurationManager::jsonObject(const QString &name) {
    auto it = m_cache.find(name);
    if (it != m_cache.end()) {
        return it.value();
    }
    if (!isSafeName(name)) {
        qWarning() << "[ConfigurationManager]: Refused a name that would leave the configuration "
                      "folder:"
                   << name;
        // Emptied at each refusal, so that values put in under one refused name do not show up
        // under the next.
        m_refused = QJsonObject();
        return m_refused;
    }
    if (m_emptied) {
        return m_cache.insert(name, QJsonObject()).value();
    }
    const QString path = filePathOf(name);
    bool damaged = false;
    const QJsonObject loaded = loadJsonObjectFromFile(path, &damaged);
    // The file is not moved yet, only marked: the writer keeps it aside at the next save. Both
    // calls take the path from filePathOf(), since the writer looks it up by its exact text.
    if (damaged) {
        m_writer.keepAsideBeforeWriting(path);
    }
    return m_cache.insert(name, loaded).value();
}

// Each failure gives an empty object. *damaged is set to true when the file opened but its content
// is unusable, and is never set to false, so the caller must initialize it.
QJsonObject ConfigurationManager::loadJsonObjectFromFile(const QString &path, bool *damaged) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // A file not written yet (an effect used for the first time) is no fault.
        if (file.error() == QFileDevice::OpenError && !QFileInfo::exists(path)) {
            qInfo() << "Failed to open" << path << " errStr:" << file.errorString();
        } else {
            qCritical() << "Failed to open" << path << " errStr:" << file.errorString();
        }
        return QJsonObject();
    }
    // Read with the cap itself: a file may grow after its size was asked, and a device behind
    // a link reports no size at all.
    const QByteArray text = file.size() > kMaxFileSize ? QByteArray() : file.read(kMaxFileSize + 1);
    // The extra byte asked for shows whether there was more: a text of 16777216 bytes passes, one
    // of 16777217 is refused.
    if (file.size() > kMaxFileSize || text.size() > kMaxFileSize) {
        qCritical() << "Failed to parse" << path << "larger than" << kMaxFileSize << "bytes";
        if (damaged) {
            *damaged = true;
        }
        return QJsonObject();
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // An empty file ends here too, since empty text is not valid JSON.
    if (error.error != QJsonParseError::NoError) {
        qCritical() << "Failed to parse" << path << error.errorString();
        if (damaged) {
            *damaged = true;
        }
        return QJsonObject();
    }
    // Valid JSON with an array at the top cannot serve as settings; marked as damaged, it is kept
    // aside instead of overwritten.
    if (!doc.isObject()) {
        if (damaged) {
            *damaged = true;
        }
        return QJsonObject();
    }
    return doc.object();
}

void ConfigurationManager::saveJsonObject(const QString &name) {
    // Needed before jsonObject(), which would answer with m_refused while filePathOf() still built
    // a path outside the allowed names.
    if (!isSafeName(name)) {
        qWarning() << "[ConfigurationManager]: Refused to save a name that would leave the "
                      "configuration folder:"
                   << name;
        return;
    }
    // The bytes are made here on the caller's thread, so later changes to the object do not touch
    // a write under way. A name not read yet is loaded first.
    m_writer.write(filePathOf(name), QJsonDocument(jsonObject(name)).toJson());
}

// With {"a":{"b":5}}, "a.b" gives 5, "a.c" gives Undefined and "x.b" gives Null, so callers must
// expect both kinds of missing. Empty parts are skipped: "a..b" reads like "a.b".
QJsonValue ConfigurationManager::valWithXPath(const QJsonObject &obj, QString path) {
    if (path.isEmpty()) {
        return obj;
    }
    const QStringList parts = path.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return obj;
    }
    QJsonObject current = obj;
    // Stops before the last part, whose value may be of any type; the parts before it must be
    // objects.
    for (int i = 0; i < parts.size() - 1; ++i) {
        const QJsonValue next = current.value(parts.at(i));
        if (!next.isObject()) {
            return QJsonValue(QJsonValue::Null);
        }
        current = next.toObject();
    }
    return current.value(parts.last());
}

void ConfigurationManager::setValWithXPath(QJsonObject &obj, QString path, QJsonValue value) {
    setValWithXPath(obj, path.split(QLatin1Char('.'), Qt::SkipEmptyParts), value);
}

// Works down one part per call. For parts a, b and value 5 on an empty object, the inner call
// makes {"b":5} and the outer one stores it under a. Returns the object as it is after the change.
QJsonValue ConfigurationManager::setValWithXPath(QJsonObject &obj, QStringList parts,
                                                 QJsonValue value) {
    if (parts.isEmpty()) {
        qWarning() << "[ConfigurationManager]: A key path without parts is not written";
        return obj;
    }
    if (parts.size() == 1) {
        obj[parts.first()] = value;
        return obj;
    }
    const QString first = parts.takeFirst();
    // A missing or non-object value on the way reads as an empty object, and is replaced by one
    // when the child is stored back.
    QJsonObject child = obj.value(first).toObject();
    setValWithXPath(child, parts, value);
    obj[first] = child;
    return obj;
}
