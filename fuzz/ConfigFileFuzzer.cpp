// One file of the configuration folder as anyone may have edited it: the global file, a
// controller's file or an effect's file (GLIMORA_FUZZ_FILE). The store loads it, writes back
// exactly what it read, and the code that reads it gets values it can work with.
#include "AbsAnimatedEffect.h"
#include "ConfigurationManager.h"
#include "EffectsManager.h"
#include "FuzzSupport.h"
#include "InternalEffectFactory.h"

#include <QDir>
#include <QJsonArray>

#include <memory>

namespace {
using FuzzSupport::require;

const QString kControllerId = QStringLiteral("GM5100:F022");
const QString kControllerFile = QStringLiteral("controllers/GM5100_F022.json");

QString freshFolder() {
    const QString folder = FuzzSupport::scratchFolder() + "/store";
    QDir(folder).removeRecursively();
    return folder;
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
    const QString folder = freshFolder();
    QJsonObject loaded;
    {
        ConfigurationManager store(folder);
        FuzzSupport::writeFile(folder + "/global.json", bytes);
        loaded = store.AppConfigJsonObj();
        for (const char *path : kGlobalPaths) {
            store.globalValue(QString::fromLatin1(path));
        }
        store.saveGlobalValues();
    }
    ConfigurationManager again(folder);
    require(FuzzSupport::sameJson(again.AppConfigJsonObj(), loaded),
            "a saved global file reads back unchanged");

    ConfigurationManager::instance()->AppConfigJsonObj() = loaded;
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
    const QString folder = freshFolder();
    QJsonObject loaded;
    {
        ConfigurationManager store(folder);
        FuzzSupport::writeFile(folder + "/" + kControllerFile, bytes);
        loaded = store.controllerJsonObj(kControllerId);
        store.saveControllerJsonObj(kControllerId);
    }
    ConfigurationManager again(folder);
    require(FuzzSupport::sameJson(again.controllerJsonObj(kControllerId), loaded),
            "a saved controller file reads back unchanged");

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
    ConfigurationManager *store = ConfigurationManager::instance();
    for (const char *effectId : kEffectIds) {
        const QString id = QString::fromLatin1(effectId);
        const QString file = "/effects/" + QString(id).replace('.', '_') + ".json";
        const QString folder = freshFolder();
        {
            ConfigurationManager fresh(folder);
            FuzzSupport::writeFile(folder + file, bytes);
            const QJsonObject loaded = fresh.effectJsonObj(id);
            fresh.saveEffectJsonObj(id);
            ConfigurationManager again(folder);
            require(FuzzSupport::sameJson(again.effectJsonObj(id), loaded),
                    "a saved effect file reads back unchanged");
            store->effectJsonObj(id) = loaded;
        }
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
