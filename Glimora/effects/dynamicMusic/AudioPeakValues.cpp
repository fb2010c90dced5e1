/*
 * Turns peak levels of the played audio into LED frames: bars that grow inside segments of the
 * line, or a whole line in one slowly fading colour. Loading settles the geometry first, from a
 * JSON layout or else from the controller's LED count, and the drawing relies on it afterwards. A
 * usable peak set then starts a frame from black, paints it by the variant taken from the effect's
 * id, dims it by the level and emits it. The fading colour is kept between peak sets, so its speed
 * follows their rate and not a clock.
 */
#include "AudioPeakValues.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QStandardPaths>

#include <json/json.h>

#include <cmath>
#include <memory>
#include <sstream>

namespace {
const QString kLayoutFolder = QStringLiteral("/controler_config/");
const QString kJsonSuffix = QStringLiteral(".json");
constexpr int kFadeStep = 5;
constexpr int kFadeTop = 255;
constexpr int kBlueTop = 200;
constexpr int kBlueBottom = 150;
constexpr double kMinBrightness = 0.4;
constexpr int kFirstVariant = 1;
constexpr int kLastVariant = 8;

// An integer member of a layout object; missing or of another type reads as 0.
int intMember(const Json::Value &object, const char *key) {
    // The type is tested first because asInt() fails on values it cannot convert, such as the text
    // "12".
    const Json::Value &v = object[key];
    return v.isInt() ? v.asInt() : 0;
}

// Never below 40 % of the colour: a lit LED stays visible in quiet passages.
double brightnessFactor(int percent) {
    // 25 percent gives 0.4 and 70 percent gives 0.7.
    return std::max(kMinBrightness, percent / 100.0);
}

int scaled(int v, double factor) {
    // Capped before the cast so that the result fits a colour byte: 200 at 0.4 becomes 80, and 255
    // at 0.5 is floored to 127.
    return int(std::floor(std::min(255.0, v * factor)));
}

GM_RGB rgbOf(const QColor &c) {
    return GM_RGB{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
}
} // namespace

AudioPeakValues::AudioPeakValues(EffectWorkerOptions opt, QObject *parent)
    : AbsMusicEffect(parent)
    , m_options(std::move(opt)) {
    bool ok = false;
    // The variant is the number after the last underscore: an id ending in "_7" gives 7. Without
    // an underscore lastIndexOf() returns -1, so the whole id is parsed. The id is read from
    // m_options because opt has already been moved from.
    const int v = m_options.id.mid(m_options.id.lastIndexOf(QLatin1Char('_')) + 1).toInt(&ok);
    m_variant = ok ? v : 0;
}

AudioPeakValues::~AudioPeakValues() = default;

EffectWorkerOptions AudioPeakValues::options() {
    return m_options;
}

int AudioPeakValues::load(const ControlOptions &options) {
    const int result = AbsMusicEffect::load(options);
    if (result != 0) {
        return result;
    }
    // Needs the base class's load to have succeeded, since model and id come from the inherited
    // ctlOptions and not from the parameter.
    readJson(ctlOptions.model, ctlOptions.id);
    // On a fresh worker m_keyNum is still 0 unless a layout supplied a valid key_num, so the
    // controller's own LED count steps in here.
    if (m_ledCount == 0 || m_keyNum == 0) {
        m_ledCount = int(ctlOptions.nbLeds);
        m_keyNum = m_ledCount;
    }
    // Runs once the LED count is final, and before the emptiness test, so that a layout whose
    // segments all lie outside also gets the two halves.
    dropOutsideSegments();
    if (m_segments.isEmpty()) {
        const int n = m_ledCount;
        // With 10 LEDs the halves are 1 to 5, growing down from 5, and 6 to 10, growing up from 6:
        // both bars start in the middle and move outwards.
        const int h = n / 2;
        m_segments.append(Segment{1, 1, h, 0});
        m_segments.append(Segment{2, h + 1, n, 1});
    }
    return 0;
}

void AudioPeakValues::unload() {
    AbsMusicEffect::unload();
}

void AudioPeakValues::dropOutsideSegments() {
    int dropped = 0;
    // Goes backwards so that a removal does not shift the entries still to be visited.
    for (int i = m_segments.size() - 1; i >= 0; --i) {
        const Segment &s = m_segments.at(i);
        if (s.start < 1 || s.start > m_ledCount || s.stop < 1 || s.stop > m_ledCount) {
            m_segments.removeAt(i);
            ++dropped;
        }
    }
    if (dropped > 0) {
        qWarning() << "[AudioPeakValues]:" << dropped << "segments lie outside the line of"
                   << m_ledCount << "LEDs and are left out, controller:" << ctlOptions.id;
    }
}

void AudioPeakValues::readJson(QString model, QString ctlId) {
    qDebug() << "QIndependentObject::readJson " << model << " " << ctlId;
    QString name = ctlId;
    // A colon would fail the plain-name test, so an id such as "a:1" is looked up as "a_1".
    name.replace(QLatin1Char(':'), QLatin1Char('_'));
    if (ctlId.isEmpty()) {
        name = model;
    }
    const QString appDir = QCoreApplication::applicationDirPath();
    QStringList candidates;
    // Only a plain name becomes part of a path, so no id can point outside the folders.
    if (isPlainFileName(name)) {
        // The order matters: the first existing file wins, so a layout in the user's data folder
        // overrides the one shipped beside the application.
        candidates << QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                          kLayoutFolder + name + kJsonSuffix
                   << appDir + kLayoutFolder + name + kJsonSuffix;
    } else {
        qWarning() << "[AudioPeakValues]: No layout file is looked for under the name" << name;
    }
    QString path;
    for (const QString &candidate : qAsConst(candidates)) {
        if (QFile::exists(candidate)) {
            path = candidate;
            break;
        }
        qDebug() << "QIndependentObject::readJson json file fullname " << candidate
                 << " File not exists!";
    }
    // The model's layout is tried when the controller has none of its own; whether it exists shows
    // when it is opened.
    if (path.isEmpty() && isPlainFileName(model)) {
        path = appDir + kLayoutFolder + model + kJsonSuffix;
    }

    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << "QIndependentObject::readJson readJson error:" << path;
        return;
    }
    qDebug() << "QIndependentObject::readJson json file fullname " << path;
    // The round trip through QString replaces malformed UTF-8 before the parser sees it.
    const std::string text = QString::fromUtf8(file.readAll()).toUtf8().toStdString();
    // Cleared once a file is open, so a repeated load does not add its segments twice. If parsing
    // then fails the list stays empty and load() halves the line.
    m_segments.clear();

    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    const bool parsed =
        reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject();
    if (!parsed) {
        qDebug() << "***QIndependentObject::readJson 解析json error:" << path;
    } else {
        m_width_size = intMember(root, "screenWidth");
        m_height_size = intMember(root, "screenHeight");
        const int keyNum = intMember(root, "key_num");
        // A rejected count leaves both members as they were. This has to come before the key check
        // below, which compares ids with m_keyNum.
        if (keyNum >= 1 && keyNum <= kMaxKeyNum) {
            m_keyNum = keyNum;
            m_ledCount = keyNum;
        } else {
            qWarning() << model << ":QIndependentObject::readJson key_num" << keyNum
                       << "is outside 1 to" << kMaxKeyNum << "and is not used";
        }
        // The keys are checked and logged, not stored: a bad position changes nothing in the
        // drawing.
        const Json::Value &keys = root["key_array"];
        if (keys.isArray()) {
            for (const Json::Value &key : keys) {
                if (!key.isObject()) {
                    continue;
                }
                const int id = intMember(key, "id");
                const int x = intMember(key, "x");
                const int y = intMember(key, "y");
                if (!(x < m_width_size && y < m_height_size && id <= m_keyNum)) {
                    qWarning().noquote()
                        << model +
                               QStringLiteral(
                                   ":QIndependentObject::readJson %1 < %2 && %3 < %4 && %5 <= %6")
                                   .arg(x)
                                   .arg(m_width_size)
                                   .arg(y)
                                   .arg(m_height_size)
                                   .arg(id)
                                   .arg(m_keyNum);
                } else if (x < 0 || y < 0) {
                    qWarning().noquote()
                        << model +
                               QStringLiteral(
                                   ":QIndependentObject::readJson x >= 0&&y >= 0: x = %1 ;y=%2; ")
                                   .arg(x)
                                   .arg(y);
                }
            }
        }
        const Json::Value &music = root["key_music"];
        if (music.isArray()) {
            for (const Json::Value &entry : music) {
                // Looking up a member by name in something that is neither an object nor null is
                // an error in JsonCpp, so other entries are skipped.
                if (!entry.isObject()) {
                    continue;
                }
                m_segments.append(Segment{intMember(entry, "id"), intMember(entry, "start"),
                                          intMember(entry, "stop"), intMember(entry, "direction")});
            }
        }
    }
    qDebug() << "QIndependentObject::readJson 解析json 完成:" << path
             << " m_width_size:" << m_width_size << " m_height_size:" << m_height_size;
}

QColor AudioPeakValues::paletteColor(int variant, int index) {
    if (palettes.isEmpty()) {
        palettes.insert(1, {QColor(41, 255, 217), QColor(43, 254, 89), QColor(174, 254, 41),
                            QColor(250, 255, 38), QColor(255, 184, 38), QColor(255, 100, 43),
                            QColor(253, 62, 43), QColor(255, 42, 109), QColor(251, 34, 176),
                            QColor(176, 32, 252)});
        palettes.insert(2, {QColor(11, 221, 10), QColor(11, 221, 10), QColor(136, 219, 39),
                            QColor(136, 219, 39), QColor(136, 219, 39), QColor(237, 200, 0),
                            QColor(237, 200, 0), QColor(237, 200, 0), QColor(255, 0, 0),
                            QColor(255, 0, 0)});
        palettes.insert(3, {QColor(252, 0, 64), QColor(197, 29, 253), QColor(28, 119, 253),
                            QColor(4, 179, 252), QColor(9, 245, 253), QColor(7, 253, 138),
                            QColor(8, 251, 4), QColor(138, 252, 3), QColor(254, 248, 2),
                            QColor(253, 105, 5)});
    }
    int palette = variant;
    if (variant >= 5 && variant <= 7) {
        palette = variant - 4;
        // Variants 5 to 7 borrow palettes 1 to 3. Subtracting the index moves the pattern one
        // position up the bar per second, and the double modulo keeps the result in 0 to 9 even
        // for a negative difference: -2 becomes 8.
        const qint64 shifted = QDateTime::currentSecsSinceEpoch() - index;
        index = int(((shifted % kPaletteSize) + kPaletteSize) % kPaletteSize);
    }
    const auto it = palettes.constFind(palette);
    // Variants without a palette and positions outside it give black.
    if (it == palettes.constEnd() || index < 0 || index >= it->size()) {
        return QColor(0, 0, 0);
    }
    return it->at(index);
}

QColor AudioPeakValues::scaleColor(const QColor &color, int percent) {
    const double factor = brightnessFactor(percent);
    return QColor(scaled(color.red(), factor), scaled(color.green(), factor),
                  scaled(color.blue(), factor));
}

// Moves one channel by one step per call: red, then green, then blue, first up and then down. Blue
// starts at 0 but later swings between 150 and 200. The call that finds all three at their limit
// just reverses the direction. The limits are multiples of the step, so no channel leaves 0 to
// 255.
void AudioPeakValues::advanceFade() {
    if (fadeStep > 0) {
        if (fadeRed < kFadeTop) {
            fadeRed += kFadeStep;
        } else if (fadeGreen < kFadeTop) {
            fadeGreen += kFadeStep;
        } else if (fadeBlue < kBlueTop) {
            fadeBlue += kFadeStep;
        } else {
            fadeStep = -kFadeStep;
        }
    } else {
        if (fadeRed > 0) {
            fadeRed -= kFadeStep;
        } else if (fadeGreen > 0) {
            fadeGreen -= kFadeStep;
        } else if (fadeBlue > kBlueBottom) {
            fadeBlue -= kFadeStep;
        } else {
            fadeStep = kFadeStep;
        }
    }
}

void AudioPeakValues::peakValuesChanged(QVector<QVector<QString>> peaks) {
    if (peaks.isEmpty() || peaks.first().isEmpty()) {
        return;
    }
    // The meter's text is outside input: anything but a number in 0..1 is brought into it.
    const float raw = peaks.first().first().toFloat();
    // The comparisons are arranged so that NaN, which is not greater than 0, ends up as 0.
    const float level = raw > 0.0f ? (raw < 1.0f ? raw : 1.0f) : 0.0f;

    // Resizes and blackens in one go, so nothing of the previous frame remains.
    frame.fill(GM_RGB{}, std::max(m_ledCount, 0));
    const int leds = frame.size();
    const auto put = [&](int led, const GM_RGB &c) {
        if (led >= 1 && led <= leds) {
            frame[led - 1] = c;
        }
    };

    if (m_variant >= kFirstVariant && m_variant <= kLastVariant && m_variant != 4 &&
        m_variant != 8) {
        for (const Segment &s : qAsConst(m_segments)) {
            const int span = std::abs(s.start - s.stop);
            // Truncates: a span of 20 at level 0.37 lights 7 LEDs. A span of 0 lights none, so
            // colorAt() never divides by zero.
            const int lit = int(float(span) * level);
            const auto colorAt = [&](int k) {
                int l = 0;
                // Finds the tenth of the segment that k falls into: k = 5 of 20 is 0.25, below
                // 0.3, so index 2. The colour depends on the place in the segment and not on the
                // length of the lit part.
                while (l < kPaletteSize - 1 && !(double(k) / span < double(l + 1) / 10.0)) {
                    ++l;
                }
                return rgbOf(paletteColor(m_variant, l));
            };
            int k = 0;
            if (s.direction == 1) {
                for (int i = s.start; i < s.stop && k < lit; ++i, ++k) {
                    put(i, colorAt(k));
                }
            } else {
                for (int i = s.stop; i >= s.start && k < lit; --i, ++k) {
                    put(i, colorAt(k));
                }
            }
        }
    } else if (m_variant == 4 || m_variant == 8) {
        // Advances once per peak set, before drawing, even when the level is 0 and variant 4
        // lights nothing.
        advanceFade();
        const GM_RGB fade{uint8_t(fadeRed), uint8_t(fadeGreen), uint8_t(fadeBlue)};
        if (m_variant == 4) {
            for (const Segment &s : qAsConst(m_segments)) {
                const int span = std::abs(s.start - s.stop);
                const int lit = int(float(span) * level);
                int k = 0;
                if (s.direction == 1) {
                    for (int i = s.start; i <= s.stop && k < lit; ++i, ++k) {
                        put(i, fade);
                    }
                } else {
                    for (int i = s.stop; i >= s.start && k < lit; --i, ++k) {
                        put(i, fade);
                    }
                }
            }
        } else {
            for (int i = 1; i <= m_keyNum; ++i) {
                put(i, fade);
            }
        }
    }
    // Variants outside 1 to 8 stay black.

    const double factor = brightnessFactor(int(level * 100.0f));
    for (GM_RGB &c : frame) {
        c = GM_RGB{uint8_t(scaled(c.r, factor)), uint8_t(scaled(c.g, factor)),
                   uint8_t(scaled(c.b, factor))};
    }
    Q_EMIT updateColors(frame);
}

void AudioPeakValues::spectrumUpdate(QVector<SoundChannel>) {}

// Sends no frame, so a newly bound device shows nothing new until its first usable peak set.
void AudioPeakValues::clearColors() {}
