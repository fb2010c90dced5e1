/*
 * Turns each block of channel spectra into one flat frame for the strip. Loading fills the
 * fragment table from the controller's settings, the model's defaults or a generated layout, in
 * that order. For every block a level is computed per fragment, smoothed, and handed by
 * composeFrame to the virtual renderFragment, where subclasses put their own drawing; the finished
 * frame is reversed if the installation asks for it and emitted. The setters change the table or
 * strength in memory and in the configuration, and unloading writes both once more.
 */
#include "MusicMode1.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"

#include <QColor>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {
const QString kDefaultsFolder = QStringLiteral("effects/dynamicMusic/");
const QString kJsonSuffix = QStringLiteral(".json");
constexpr double kMinBandWidth = 10.0;
// The strength slider ends at 4; a stored value is only kept finite and non-negative.
constexpr double kStrengthLimit = 100.0;
constexpr double kDefaultDbEnhance = 1.0;
constexpr double kDefaultMaxFrequency = 200.0;

QString fragmentsKey() {
    return QString::fromLatin1(ConfigKeys::Effect::fragments);
}

QString strengthKey() {
    return QString::fromLatin1(ConfigKeys::Effect::strength);
}

// NaN fails the first comparison and becomes 0, like a negative strength.
double saneStrength(double s) {
    return s > 0.0 ? (s < kStrengthLimit ? s : kStrengthLimit) : 0.0;
}

Fragment defaultFragment(int begin, int end, int dir) {
    Fragment f;
    f.beginIndex = begin;
    f.endIndex = end;
    f.dir = dir;
    f.dbEnhance = kDefaultDbEnhance;
    f.mulEnhance = 1.0;
    f.minFrequency = 0.0;
    f.maxFrequency = kDefaultMaxFrequency;
    f.soundChannel = 0;
    return f;
}
} // namespace

MusicMode1::MusicMode1(EffectWorkerOptions options, QObject *parent)
    : AbsMusicEffect(parent)
    , m_options(std::move(options)) {}

MusicMode1::~MusicMode1() = default;

EffectWorkerOptions MusicMode1::options() {
    return m_options;
}

int MusicMode1::load(const ControlOptions &options) {
    // The steps below read the line sizes, LED count, ids and direction from ctlOptions, so the
    // base class has to load first.
    AbsMusicEffect::load(options);
    resizeLines();
    loadFragments();
    installDirection = int(ctlOptions.installDirection);
    return 0;
}

void MusicMode1::resizeLines() {
    // These per-line rows serve clearColors; the spectrum frames are flat and use a buffer of
    // their own.
    colors.resize(ctlOptions.lines.size());
    for (int i = 0; i < ctlOptions.lines.size(); ++i) {
        colors[i].fill(GM_RGB{}, int(ctlOptions.lines.at(i)));
    }
}

// Cuts the record in place: on 60 LEDs, 50 to 70 becomes 50 to 60, while 60 to 70 is left without
// LEDs and refused. A range already inside the strip is accepted without a look at its length,
// which is why loadFragments checks that beforehand.
bool MusicMode1::fitToStrip(const QString &name, Fragment &fragment) const {
    const int n = int(ctlOptions.nbLeds);
    if (fragment.beginIndex >= 0 && fragment.endIndex <= n) {
        return true;
    }
    fragment.beginIndex = std::max(fragment.beginIndex, 0);
    fragment.endIndex = std::min(fragment.endIndex, n);
    if (fragment.ledCount() <= 0) {
        qWarning() << "[MusicMode1]: The fragment" << name << "lies outside the strip of" << n
                   << "LEDs and is left out";
        return false;
    }
    qWarning() << "[MusicMode1]: The fragment" << name << "reaches past the strip of" << n
               << "LEDs and is cut to it";
    return true;
}

QJsonObject MusicMode1::modelDefaults() const {
    // The model names a data file: only a plain name may become part of the path.
    if (!isPlainFileName(ctlOptions.model)) {
        return QJsonObject();
    }
    // The path is relative, so it is looked up from the working directory. A file that cannot be
    // opened or parsed gives an empty object, and loading goes on to the generated layout.
    QFile file(kDefaultsFolder + ctlOptions.model + kJsonSuffix);
    if (!file.open(QIODevice::ReadOnly)) {
        return QJsonObject();
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

void MusicMode1::loadFragments() {
    ConfigurationManager *config = ConfigurationManager::instance();
    const QString effectId = m_options.id;
    // The audio source is stored before the fragments are read, so the controller's settings
    // exist from the first start on: the model's defaults serve until it has fragments of its
    // own.
    const QJsonObject settings =
        config->effectJsonValue(effectId, ctlOptions.id, QString()).toObject();
    // The model's file is read only when the controller has no fragments key. Settings with
    // fragments but no strength therefore get the built-in default strength, not the model's.
    const QJsonObject defaults =
        settings.contains(fragmentsKey()) ? QJsonObject() : modelDefaults();
    const QJsonObject table =
        (settings.contains(fragmentsKey()) ? settings : defaults).value(fragmentsKey()).toObject();

    QHash<QString, Fragment> loaded;
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        Fragment f = Fragment::fromJson(it.value().toObject());
        if (f.endIndex - f.beginIndex <= 0) {
            qWarning() << "音乐模式1的配置文件" << it.key()
                       << "不合规，endIndex与beginIndex至少相隔一个灯珠";
            continue;
        }
        // The width must exceed 10: a band from 20 to 30 is refused, one from 20 to 31 is kept.
        if (!(f.maxFrequency - f.minFrequency > kMinBandWidth)) {
            qWarning() << "音乐模式1的配置文件" << it.key()
                       << "不合规，minFrequency与maxFreqnency至少相隔10Hz";
            continue;
        }
        if (!fitToStrip(it.key(), f)) {
            continue;
        }
        loaded.insert(it.key(), f);
    }
    const QJsonValue strength = settings.contains(strengthKey()) ? settings.value(strengthKey())
                                                                 : defaults.value(strengthKey());
    m_strength = saneStrength(strength.toDouble(ConfigKeys::Effect::strengthDefault));

    if (loaded.isEmpty()) {
        qWarning() << "没有为" << ctlOptions.id << "读取到任何配置。";
        // Also reached when every record was refused. With 61 LEDs, left covers 0 to 29, mid is
        // LED 30 and right covers 31 to 60; left grows from its last LED and right from its first,
        // so both bars spread outwards from the middle.
        const int n = int(ctlOptions.nbLeds);
        const int half = n / 2;
        loaded.insert(QStringLiteral("left"), defaultFragment(0, half, 1));
        int rightBegin = half;
        if (n % 2 == 1) {
            loaded.insert(QStringLiteral("mid"), defaultFragment(half, half + 1, 0));
            rightBegin = half + 1;
        }
        loaded.insert(QStringLiteral("right"), defaultFragment(rightBegin, n, 0));
        qInfo() << "为" << ctlOptions.id << "生成了默认配置";
    }
    setFragmentTable(loaded);
}

// Table and draw order have to change together: composeFrame walks the order, so a name missing
// there would not be drawn.
void MusicMode1::setFragmentTable(const QHash<QString, Fragment> &table) {
    m_fragments = table;
    orderFragments();
}

void MusicMode1::orderFragments() {
    drawOrder = m_fragments.keys();
    // Names compare as text, so "10" is drawn before "2"; where fragments overlap, the later name
    // wins.
    std::sort(drawOrder.begin(), drawOrder.end());
}

void MusicMode1::storeTable() {
    QJsonObject table;
    for (auto it = m_fragments.constBegin(); it != m_fragments.constEnd(); ++it) {
        table.insert(it.key(), it->toJson());
    }
    ConfigurationManager *config = ConfigurationManager::instance();
    // Replaces the whole stored table, so records refused while loading disappear from the
    // settings here.
    config->setEffectJsonValue(m_options.id, ctlOptions.id, fragmentsKey(), table);
    config->setEffectJsonValue(m_options.id, ctlOptions.id, strengthKey(), m_strength);
}

void MusicMode1::unload() {
    storeTable();
    ConfigurationManager::instance()->saveEffectJsonObj(m_options.id);
    AbsMusicEffect::unload();
}

void MusicMode1::setFragment(const QString &name, const Fragment &fragment) {
    // Works on a copy, so the caller's record keeps its range; a refused one changes neither the
    // table nor the settings.
    Fragment f = fragment;
    if (!fitToStrip(name, f)) {
        return;
    }
    const bool added = !m_fragments.contains(name);
    // An existing record is replaced together with its level history, so smoothing goes on from
    // whatever levels the new one carries.
    m_fragments.insert(name, f);
    if (added) {
        orderFragments();
    }
    ConfigurationManager *config = ConfigurationManager::instance();
    QJsonObject table =
        config->effectJsonValue(m_options.id, ctlOptions.id, fragmentsKey()).toObject();
    // Only this entry of the stored table is replaced; the others stay as they were stored.
    table.insert(name, f.toJson());
    config->setEffectJsonValue(m_options.id, ctlOptions.id, fragmentsKey(), table);
    config->saveEffectJsonObj(m_options.id);
}

// Changes only the stored strength. The bars follow each fragment's mulEnhance, which
// applyStrength sets.
void MusicMode1::setStrength(double strength) {
    m_strength = saneStrength(strength);
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setEffectJsonValue(m_options.id, ctlOptions.id, strengthKey(), m_strength);
    config->saveEffectJsonObj(m_options.id);
}

void MusicMode1::applyStrength(double strength) {
    const double s = saneStrength(strength);
    ConfigurationManager *config = ConfigurationManager::instance();
    QJsonObject table =
        config->effectJsonValue(m_options.id, ctlOptions.id, fragmentsKey()).toObject();
    for (auto it = m_fragments.begin(); it != m_fragments.end(); ++it) {
        // Factors set for single fragments are lost here: afterwards they all share the slider's
        // strength.
        it->mulEnhance = s;
        table.insert(it.key(), it->toJson());
    }
    m_strength = s;
    config->setEffectJsonValue(m_options.id, ctlOptions.id, fragmentsKey(), table);
    config->setEffectJsonValue(m_options.id, ctlOptions.id, strengthKey(), m_strength);
    config->saveEffectJsonObj(m_options.id);
}

// Needs a count above 0. The first LED is pure green; halfway, x is about 0.41 and the hue about
// 0.2, a yellow-green; from about two thirds of the bar on, x is capped at 1 and the colour stays
// red.
GM_RGB MusicMode1::levelColor(int i, int count) {
    const double t = double(i) / count;
    const double x = 10.0 * std::sin(t / 3.0) * t * t;
    const double hue = 1.0 / 3.0 - std::min(x, 1.0) / 3.0;
    const QColor c = QColor::fromHsvF(hue, 1.0, 1.0, 1.0);
    return GM_RGB{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
}

QVector<GM_RGB> MusicMode1::renderFragment(const QString &, const Fragment &fragment,
                                           double level) {
    const int n = fragment.ledCount();
    if (n <= 0) {
        return {};
    }
    bar.fill(GM_RGB{}, n);
    const double clamped = MusicLevel::clamp(level);
    // Rounds down: 20 LEDs at level 50 give 12.5, so 12 are lit. The clamped level keeps the count
    // from exceeding n, which the index below relies on.
    int count = int(n * clamped / MusicLevel::kMax);
    // A single LED shows any sound at all.
    if (n == 1 && clamped > 0.0) {
        count = 1;
    }
    // The dark bar still has the fragment's full length, so composeFrame accepts it and it blacks
    // out earlier fragments beneath it.
    if (count <= 0 || (fragment.dir != 0 && fragment.dir != 1)) {
        return bar;
    }
    // The key is the number of lit LEDs, not the bar's length, so fragments of different lengths
    // and directions share a ramp.
    auto ramp = ramps.find(count);
    if (ramp == ramps.end()) {
        QVector<GM_RGB> colors(count);
        for (int i = 0; i < count; ++i) {
            colors[i] = levelColor(i, count);
        }
        ramp = ramps.insert(count, colors);
    }
    const GM_RGB *c = ramp->constData();
    for (int i = 0; i < count; ++i) {
        // With 10 LEDs and 3 lit, direction 0 lights 0, 1, 2 and direction 1 lights 9, 8, 7, green
        // at the starting end both times.
        bar[fragment.dir == 0 ? i : n - 1 - i] = c[i];
    }
    return bar;
}

void MusicMode1::spectrumUpdate(QVector<Spectrum>) {}

void MusicMode1::spectrumUpdate(QVector<SoundChannel> channels) {
    // A block with one channel or none reads the missing ones as silence.
    const auto channelLevel = [&](int c, const Fragment &f) {
        if (c >= channels.size()) {
            return 0.0;
        }
        const double db = bandMax(channels.at(c).spectrums, f.minFrequency, f.maxFrequency);
        // The offset is added before the factor: 30 dB with offset 1 and factor 2 gives 62.
        // Clamping here keeps an infinity or NaN out of the history, where it would spoil the mean
        // for ten frames.
        return MusicLevel::clamp((db + f.dbEnhance) * f.mulEnhance);
    };
    // The fragment is taken by reference because smoothing appends to its own history; a copy
    // would forget it after each frame.
    composeFrame([&](Fragment &f) {
        double level;
        if (f.soundChannel == 1) {
            level = channelLevel(0, f);
        } else if (f.soundChannel == 2) {
            level = channelLevel(1, f);
        } else {
            level = std::max(channelLevel(0, f), channelLevel(1, f));
        }
        return MusicLevel::smooth(f.levels, level);
    });
    if (installDirection == 1) {
        // Reversing in place is fine because composeFrame clears and refills this buffer for the
        // next block.
        std::reverse(frame.begin(), frame.end());
    }
    Q_EMIT updateColors(frame);
}

void MusicMode1::clearColors() {
    for (QVector<GM_RGB> &line : colors) {
        line.fill(GM_RGB{});
    }
    Q_EMIT updateColors(colors);
}

void MusicMode1::onCtlDirChanged(uint32_t dir) {
    AbsMusicEffect::onCtlDirChanged(dir);
    // Takes effect with the next block; the table needs no reload.
    installDirection = int(dir);
}

void MusicMode1::onCtlBrightnessChanged(float) {}

void MusicMode1::onCtlKindNameChanged(QString) {}

void MusicMode1::onCtlEnableChanged(bool) {}
