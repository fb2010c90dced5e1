/*
 * Gives the music tests synthetic spectra to feed a worker, stored settings and load options to
 * start one with, and a recorder for the frames it emits. The helpers that set up a controller
 * write through the shared ConfigurationManager, so a setting stays under its effect and
 * controller id after the helper returns. Tests read results by passing a recorded flat frame to
 * the lit-LED helper.
 */
#include "MusicTestSupport.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "MusicMode1.h"

#include <QJsonObject>
#include <QObject>

namespace MusicTest {

namespace {
const QString kMeterEffect = QStringLiteral("com.glimora.dynamicMusic.mode_1");
} // namespace

SoundChannel channel(const QList<Band> &loud, float floor) {
    SoundChannel c;
    // Bins 0 to 800 at 25 Hz steps cover 0 to 20000 Hz with both ends included.
    for (int i = 0; i <= 800; ++i) {
        Spectrum bin;
        bin.frequency = float(i * 25);
        bin.decibel = floor;
        for (const Band &b : loud) {
            // Both edges count, so a band from 100 to 200 Hz raises bins 4 to 8; where bands
            // overlap, the later one in the list wins.
            if (bin.frequency >= b.from && bin.frequency <= b.to) {
                bin.decibel = b.decibel;
            }
        }
        c.spectrums.append(bin);
    }
    return c;
}

QVector<SoundChannel> block(const QList<Band> &left, const QList<Band> &right) {
    return {channel(left), channel(right)};
}

EffectWorkerOptions record(const QString &id) {
    EffectWorkerOptions r;
    r.id = id;
    return r;
}

ControlOptions unboundController(const QString &effectId, const QString &id,
                                 const QVector<uint32_t> &lines, uint32_t installDirection,
                                 const QString &model) {
    ControlOptions options;
    options.id = id;
    options.model = model;
    options.lines = lines;
    for (uint32_t n : lines) {
        options.nbLeds += n;
    }
    options.installDirection = installDirection;
    ConfigurationManager::instance()->setEffectJsonValue(
        effectId, id, QString::fromLatin1(ConfigKeys::Effect::audioSource),
        QStringLiteral("no.such.device"));
    return options;
}

// The context object is the receiver, so both connections end with the recorder and no lambda runs
// on a dead one.
FrameRecorder::FrameRecorder(IEffectWorker *worker) {
    QObject::connect(worker, qOverload<const QVector<GM_RGB> &>(&IEffectWorker::updateColors),
                     &context, [this](const QVector<GM_RGB> &f) { flat.append(f); });
    QObject::connect(worker,
                     qOverload<const QVector<QVector<GM_RGB>> &>(&IEffectWorker::updateColors),
                     &context, [this](const QVector<QVector<GM_RGB>> &f) { lines.append(f); });
}

IEffectWorkerPtr meterOn(const QString &controller, const QString &source) {
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setEffectJsonValue(kMeterEffect, controller, QString(), QJsonValue(QJsonValue::Null));
    if (!source.isEmpty()) {
        config->setEffectJsonValue(kMeterEffect, controller, "audioSource", source);
    }
    ControlOptions options;
    options.id = controller;
    options.nbLeds = 10;
    options.lines = {10};
    // One bar over the whole strip for every band the capturer hears.
    Fragment all;
    // Must match the LED count above for the bar to span the strip.
    all.endIndex = 10;
    all.minFrequency = 20.0;
    all.maxFrequency = 16000.0;
    config->setEffectJsonValue(kMeterEffect, controller, "fragments",
                               QJsonObject{{"all", all.toJson()}});
    auto *meter = new MusicMode1(record(kMeterEffect));
    // Loaded only after the settings are stored, as tests expect the worker on its source once
    // this returns.
    meter->load(options);
    return makeEffectWorkerPtr(meter);
}

// An empty frame gives an empty list, the same as a dark one.
QList<int> litLeds(const QVector<GM_RGB> &frame) {
    QList<int> lit;
    for (int i = 0; i < frame.size(); ++i) {
        if (frame.at(i) != GM_RGB{}) {
            lit.append(i);
        }
    }
    return lit;
}

GM_RGB rgb(int r, int g, int b) {
    // The casts keep the low eight bits: 256 becomes 0.
    return GM_RGB{uint8_t(r), uint8_t(g), uint8_t(b)};
}

} // namespace MusicTest
