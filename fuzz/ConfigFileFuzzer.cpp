// One file of the configuration folder as anyone may have edited it: the global file, a
// controller's file or an effect's file (GLIMORA_FUZZ_FILE). The bytes are read as the store
// reads a file and written back as it writes one, and the code that reads the values gets values
// it can work with. All of that happens in memory, so that an input costs what the parsing and
// the readers cost; one input in kFileShare also goes the whole way through the real files of a
// store of its own, which must read them as the bytes say and read back what it saved.
#include "AbsAnimatedEffect.h"
#include "ConfigurationManager.h"
#include "EffectsManager.h"
#include "FuzzSupport.h"
#include "InternalEffectFactory.h"

#include <QBuffer>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <memory>

namespace {
using FuzzSupport::require;

const QString kControllerId = QStringLiteral("GM5100:F022");
const QString kControllerFile = QStringLiteral("controllers/GM5100_F022.json");
// A fresh folder, a written file, a save synced to disk and two reads cost hundreds of times what
// the rest of an input does.
constexpr uint kFileShare = 512;

// The object the store makes of a file's bytes, read in text mode as the store reads its files:
// bytes that are no JSON object read as an empty object.
QJsonObject readAsTheStoreDoes(QByteArray bytes) {
    QBuffer buffer(&bytes);
    require(buffer.open(QIODevice::ReadOnly | QIODevice::Text), "the input can be read");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(buffer.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return QJsonObject();
    }
    return document.object();
}

// What the store writes for the object reads back as the same object.
void requireSavedReadsBack(const QJsonObject &loaded) {
    const QJsonObject again = readAsTheStoreDoes(QJsonDocument(loaded).toJson());
    require(FuzzSupport::sameJson(again, loaded), "a saved file reads back unchanged");
}

// Chosen by the bytes, so that an input kept for a crash takes the same way when it runs again.
bool throughFiles(const QByteArray &bytes) {
    return qHash(bytes) % kFileShare == 0;
}

QString freshFolder() {
    const QString folder = FuzzSupport::scratchFolder() + "/store";
    QDir(folder).removeRecursively();
    return folder;
}

// The bytes as the file of a fresh folder; a store loads and saves it, a second store reads what
// was saved. object gives the store's object of that file, save saves it.
template <typename Object, typename Save>
void requireFileRoundTrip(const QString &file, const QByteArray &bytes, const QJsonObject &loaded,
                          Object object, Save save) {
    const QString folder = freshFolder();
    {
        ConfigurationManager store(folder);
        FuzzSupport::writeFile(folder + "/" + file, bytes);
        require(FuzzSupport::sameJson(object(store), loaded), "the store reads what the bytes say");
        save(store);
    }
    ConfigurationManager again(folder);
    require(FuzzSupport::sameJson(object(again), loaded),
            "a file saved by the store reads back unchanged");
}

#if GLIMORA_FUZZ_FILE != 2
// A controller as the program loads it, then one frame through its correction.
void driveController() {
    FuzzSupport::Controller controller(kControllerId);
    controller.loadConfig();
    const ControlOptions &options = controller.controlOptions();
    require(options.nbLeds <= AbsRGBController::kMaxLeds, "the LED count fits the frame header");
    require(options.brightness >= 0.0f && options.brightness <= 1.0f,
            "the brightness lies within 0..1");
    controller.update(QVector<GM_RGB>(int(options.nbLeds), GM_RGB{200, 100, 50}));
    require(controller.written > 0, "the frame is sent");
}

#endif

#if GLIMORA_FUZZ_FILE == 0
// Every key path the program reads from the global file.
const char *const kGlobalPaths[] = {"cleanStartup",
                                    "runtime.gama",
                                    "runtime.screenEditEnable",
                                    "runtime.screenshotEnable",
                                    "runtime.loopLogEnable",
                                    "language",
                                    "hotkeyBinding",
                                    "lastBinding",
                                    "latestVerion.version",
                                    "userContactInfo",
                                    "screenCaptureMode",
                                    "deskDuplManager.monitorDescription.indexToDesc",
                                    "",
                                    "..",
                                    "a..b"};

void exercise(const QByteArray &bytes) {
    const QJsonObject loaded = readAsTheStoreDoes(bytes);
    requireSavedReadsBack(loaded);
    if (throughFiles(bytes)) {
        requireFileRoundTrip(
            QStringLiteral("global.json"), bytes, loaded,
            [](ConfigurationManager &store) { return store.AppConfigJsonObj(); },
            [](ConfigurationManager &store) { store.saveGlobalValues(); });
    }

    ConfigurationManager *store = ConfigurationManager::instance();
    store->AppConfigJsonObj() = loaded;
    for (const char *path : kGlobalPaths) {
        store->globalValue(QString::fromLatin1(path));
    }
    driveController();
    static EffectsManager *effects = new EffectsManager;
    const QStringList controllers = loaded.value("lastBinding").toObject().keys();
    for (const QString &id : controllers) {
        for (const QString &group : effects->groupIds()) {
            effects->lastEffect(id, group);
        }
    }
}
#elif GLIMORA_FUZZ_FILE == 1
void exercise(const QByteArray &bytes) {
    const QJsonObject loaded = readAsTheStoreDoes(bytes);
    requireSavedReadsBack(loaded);
    if (throughFiles(bytes)) {
        requireFileRoundTrip(
            kControllerFile, bytes, loaded,
            [](ConfigurationManager &store) { return store.controllerJsonObj(kControllerId); },
            [](ConfigurationManager &store) { store.saveControllerJsonObj(kControllerId); });
    }

    ConfigurationManager::instance()->controllerJsonObj(kControllerId) = loaded;
    driveController();
}
#else
// The effects whose settings live in effect files and need no screen or sound to load.
const char *const kEffectIds[] = {
    "com.glimora.singleColor.singleColor1", "com.glimora.colorful.flowingEffect",
    "com.glimora.colorful.ColorMap_3", "com.glimora.colorful.moodShadow"};

ControlOptions stripOptions() {
    ControlOptions options;
    options.id = kControllerId;
    options.model = QStringLiteral("GM5100");
    options.nbLeds = 60;
    options.lines = {30, 30};
    return options;
}

void exercise(const QByteArray &bytes) {
    static InternalEffectFactory *factory = new InternalEffectFactory;
    const QJsonObject loaded = readAsTheStoreDoes(bytes);
    requireSavedReadsBack(loaded);
    const bool files = throughFiles(bytes);
    ConfigurationManager *store = ConfigurationManager::instance();
    for (const char *effectId : kEffectIds) {
        const QString id = QString::fromLatin1(effectId);
        if (files) {
            requireFileRoundTrip(
                "effects/" + QString(id).replace('.', '_') + ".json", bytes, loaded,
                [&id](ConfigurationManager &s) { return s.effectJsonObj(id); },
                [&id](ConfigurationManager &s) { s.saveEffectJsonObj(id); });
        }
        store->effectJsonObj(id) = loaded;
        std::unique_ptr<IEffectWorker> worker(factory->createWorker(id));
        require(worker != nullptr, "the effect is created");
        worker->load(stripOptions());
        if (auto *animated = dynamic_cast<AbsAnimatedEffect *>(worker.get())) {
            animated->stop();
            animated->tick(0.033);
            animated->tick(1.0);
        }
        worker->unload();
    }
}
#endif
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    exercise(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}
