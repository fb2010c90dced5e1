/*
 * Helpers for the effect tests: a controller that keeps its frames in memory, ready-made options,
 * readers for the settings files, a capture of the user log and a scoped change of current
 * directory. The log capture and the directory change undo in their destructors what their
 * constructors did, so they work as local variables of a test.
 */
#include "EffectTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

namespace EffectTest {

RecordingController::RecordingController(const QString &id, const QVector<uint32_t> &lines) {
    m_options.id = id;
    m_options.lines = lines;
    uint32_t total = 0;
    for (uint32_t n : lines) {
        total += n;
    }
    m_options.nbLeds = total;
    m_options.brightness = 1.0f;
    m_options.gama = 1.0f;
}

void RecordingController::writeColors(const QVector<QVector<GM_RGB>> &colors) {
    frames.append(colors);
}

AbsRGBControllerPtr makeController(const QString &id, const QVector<uint32_t> &lines) {
    // With deleteLater the object goes when the event loop next handles it, not at the moment the
    // last pointer is dropped.
    return AbsRGBControllerPtr(new RecordingController(id, lines), &QObject::deleteLater);
}

ControlOptions controlOptions(const QString &id, const QVector<uint32_t> &lines,
                              uint32_t installDirection) {
    ControlOptions options;
    options.id = id;
    options.lines = lines;
    // Lines of 30 and 30 LEDs add 60; an empty list leaves the count at its default.
    for (uint32_t n : lines) {
        options.nbLeds += n;
    }
    options.installDirection = installDirection;
    return options;
}

namespace {
class MemoryAppender : public log4cplus::Appender {
public:
    // log4cplus needs this call in the destructor of the derived class, because it runs the
    // virtual close(), which is no longer reachable from the base destructor.
    ~MemoryAppender() override { destructorImpl(); }
    void close() override {}
    QStringList messages;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override {
        messages.append(QString::fromStdString(event.getMessage()));
    }
};

log4cplus::Logger userLogger() {
    // The same name yields the same logger, so the appender is added to and removed from the one
    // that code logging under this name uses.
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("usrOptions"));
}

QJsonObject readObject(const QString &path) {
    // Comes before the read, so that the file holds what was just set. A failure is recorded, but
    // reading goes on.
    EXPECT_TRUE(TestSupport::settingsOnDisk());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing file and unreadable JSON both end as an empty object, so callers see absent
        // keys and not an error.
        return QJsonObject();
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}
} // namespace

QJsonObject effectFile(const QString &effectId) {
    QString name = effectId;
    // The id com.glimora.colorful.ColorMap_3 becomes the file
    // com_glimora_colorful_ColorMap_3.json.
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    return readObject(ConfigurationManager::instance()->configPath() + QStringLiteral("/effects/") +
                      name + QStringLiteral(".json"));
}

QJsonObject globalFile() {
    return readObject(ConfigurationManager::instance()->configPath() +
                      QStringLiteral("/global.json"));
}

UserLogCapture::UserLogCapture()
    : appender(new MemoryAppender) {
    userLogger().addAppender(appender);
}

UserLogCapture::~UserLogCapture() {
    userLogger().removeAppender(appender);
}

QStringList UserLogCapture::messages() const {
    // The cast holds because the constructor puts nothing but a MemoryAppender here.
    return static_cast<MemoryAppender *>(appender.get())->messages;
}

ProgramFolder::ProgramFolder(const QString &path)
    : previous(QDir::currentPath()) {
    // The current directory belongs to the whole process, so nested instances must end in reverse
    // order to restore the right one.
    QDir::setCurrent(path);
}

ProgramFolder::~ProgramFolder() {
    QDir::setCurrent(previous);
}

QMap<QString, EffectWorkerOptions> groupRecords(IEffectFactory &factory,
                                                const QStringList &groupIds, bool shortIds) {
    QMap<QString, EffectWorkerOptions> records;
    for (const EffectWorkerOptions &r : factory.workerOptionsList()) {
        const QString group = effectGroupId(r.id);
        if (groupIds.contains(group)) {
            // The extra 1 skips the dot: with the group com.glimora.colorful the short id is
            // ColorMap_3. Two groups sharing a short id would collide, and the later record would
            // replace the earlier.
            records.insert(shortIds ? r.id.mid(group.size() + 1) : r.id, r);
        }
    }
    return records;
}

} // namespace EffectTest
