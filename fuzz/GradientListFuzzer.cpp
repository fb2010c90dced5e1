// The shared gradient list of the mood-shadow effect, as anyone may have edited it: whatever
// its entries hold, the effect loads, draws frames for the strip and stores the list again.
#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "FuzzSupport.h"
#include "MoodShadow.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
using FuzzSupport::require;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (!document.isArray()) {
        return 0;
    }
    ConfigurationManager *store = ConfigurationManager::instance();
    const QString listOwner = QString::fromLatin1(ConfigKeys::Effect::colorStrapsEffectId);
    store->setEffectJsonValue(listOwner, QString::fromLatin1(ConfigKeys::Effect::allControllers),
                              QString::fromLatin1(ConfigKeys::Effect::colorStrapList),
                              document.array());

    ControlOptions options;
    options.id = QStringLiteral("GM5100:F022");
    options.nbLeds = 60;
    options.lines = {20, 40};
    EffectWorkerOptions record;
    record.id = QStringLiteral("com.glimora.colorful.moodShadow");
    MoodShadow effect(record);
    effect.stop();
    effect.load(options);
    require(effect.strapCount() >= 1, "there is always a gradient to show");
    for (int i = 0; i < effect.strapCount() && i < 8; ++i) {
        effect.setCurrentStrap(i);
        const QVector<QVector<GM_RGB>> &frame = effect.nextFrame(0.5);
        require(frame.size() == 2 && frame.at(0).size() == 20 && frame.at(1).size() == 40,
                "a frame has the strip's lines");
    }
    effect.unload();
    return 0;
}
