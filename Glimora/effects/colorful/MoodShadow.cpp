/*
 * Moves a colour gradient along the LEDs and manages the list of gradients the user can choose
 * from. load merges a list shared by all controllers with this controller's own speed and range
 * per gradient, matched by uuid. The setters change the gradient in memory first and then store
 * it, setKeyColor excepted, which leaves storing to a later write of the whole list. On each tick
 * nextFrame advances the phase and reads the LED colours from a one-pixel-high strip, which is
 * redrawn only when stripDirty is set or its width changes.
 */
#include "MoodShadow.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"

#include <QDebug>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {
const QString kDefaultListFile = QStringLiteral("effects/colorStraps.json");
const QString kName = QStringLiteral("name");
const QString kUuid = QStringLiteral("uuid");
const QString kSpeed = QStringLiteral("speed");
const QString kRange = QStringLiteral("range");
const QString kEndsColor = QStringLiteral("endsColor");
const QString kKeyColors = QStringLiteral("keyColors");
const QString kKey = QStringLiteral("key");
const QString kColor = QStringLiteral("color");
// Used for stored gradients without a range and for the fallback in load. With 100 LEDs it gives a
// strip of 100 columns, one per LED.
constexpr double kStoredRangeDefault = 0.5;
// Gradients added by the user start with the widest strip, two columns per LED.
constexpr double kAddedRange = 1.0;
constexpr double kNewKeyPosition = 0.5;

QString colorStrapsId() {
    return QString::fromLatin1(ConfigKeys::Effect::colorStrapsEffectId);
}

QString allControllers() {
    return QString::fromLatin1(ConfigKeys::Effect::allControllers);
}

// Colours come from a file anyone can edit: components are brought into 0..255 so that a stored
// 300 is full intensity rather than an invalid colour.
int component(const QJsonValue &value) {
    const double d = value.toDouble(0.0);
    if (!std::isfinite(d)) {
        return 0;
    }
    // Clamped while still a double, because converting an out-of-range double to int is undefined.
    // Fractions are cut off: 127.9 becomes 127.
    return int(std::clamp(d, 0.0, 255.0));
}

QColor colorOf(const QJsonValue &value, const QColor &fallback) {
    const QJsonArray rgb = value.toArray();
    // Exactly three components are needed; a list of any other length gives the fallback colour,
    // not a partly filled one.
    if (!value.isArray() || rgb.size() != 3) {
        return fallback;
    }
    return QColor(component(rgb.at(0)), component(rgb.at(1)), component(rgb.at(2)), 255);
}

QJsonArray rgbArray(const QColor &color) {
    return QJsonArray{color.red(), color.green(), color.blue()};
}

// Uuids are compared as text and used as JSON keys, so the written form, with braces, matters.
QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithBraces);
}

ColorStrap newStrap(const QString &name, double speed, double range) {
    ColorStrap strap;
    strap.name = name;
    strap.uuid = newUuid();
    strap.speed = speed;
    strap.range = range;
    strap.keyColors.append(QGradientStop(kNewKeyPosition, QColor(255, 0, 0, 255)));
    strap.endsColor = QColor(255, 255, 255, 255);
    return strap;
}

QJsonObject strapObject(const ColorStrap &strap) {
    QJsonArray keys;
    for (const QGradientStop &stop : strap.keyColors) {
        keys.append(QJsonObject{{kKey, stop.first}, {kColor, rgbArray(stop.second)}});
    }
    return QJsonObject{{kKeyColors, keys},    {kEndsColor, rgbArray(strap.endsColor)},
                       {kSpeed, strap.speed}, {kRange, strap.range},
                       {kName, strap.name},   {kUuid, strap.uuid}};
}

int indexOfUuid(const QJsonArray &list, const QString &uuid) {
    // An entry without a uuid reads as an empty string, so an empty search would match it by
    // mistake.
    if (uuid.isEmpty()) {
        return -1;
    }
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).toObject().value(kUuid).toString() == uuid) {
            return i;
        }
    }
    return -1;
}
} // namespace

MoodShadow::MoodShadow(EffectWorkerOptions opts, QObject *parent)
    : AbsAnimatedEffect(parent)
    , opts(opts)
    , effectId(opts.id) {
    qRegisterMetaType<QList<QGradientStop>>("QList<QGradientStop>");
}

MoodShadow::~MoodShadow() = default;

EffectWorkerOptions MoodShadow::options() {
    return opts;
}

// Gives the drawing code a gradient to read even when none is current. The empty one is static, so
// the returned reference stays valid.
const ColorStrap &MoodShadow::currentOrEmpty() const {
    static const ColorStrap empty;
    return hasCurrent() ? straps.at(current) : empty;
}

QStringList MoodShadow::strapNames() const {
    QStringList names;
    for (const ColorStrap &strap : straps) {
        names.append(strap.name);
    }
    return names;
}

int MoodShadow::load(const ControlOptions &ctlOpts) {
    ctlOptions = ctlOpts;
    ConfigurationManager *config = ConfigurationManager::instance();
    const QJsonArray list =
        config
            ->effectJsonValue(colorStrapsId(), allControllers(),
                              QString::fromLatin1(ConfigKeys::Effect::colorStrapList),
                              kDefaultListFile)
            .toArray();
    const QJsonObject configs =
        config
            ->effectJsonValue(effectId, ctlOptions.id,
                              QString::fromLatin1(ConfigKeys::Effect::strapConfigs))
            .toObject();

    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject obj = list.at(i).toObject();
        ColorStrap strap;
        // A nameless gradient is called by its place, counted from 1: the first is "( 1 )".
        strap.name = obj.value(kName).toString(QStringLiteral("( %1 )").arg(i + 1));
        strap.speed = obj.value(kSpeed).toDouble(0.0);
        strap.range = obj.value(kRange).toDouble(kStoredRangeDefault);
        strap.endsColor = colorOf(obj.value(kEndsColor), QColor(0, 0, 0, 255));
        const QJsonArray keys = obj.value(kKeyColors).toArray();
        for (int j = 0; j < keys.size(); ++j) {
            const QJsonObject key = keys.at(j).toObject();
            const QColor color = colorOf(key.value(kColor), QColor(255, 255, 255, 255));
            // Keys without a position are spread evenly by index: of four, the third gets 2 / 4 =
            // 0.5. The cast avoids an integer division, which would give 0 for all of them.
            const double position = key.value(kKey).toDouble(double(j) / keys.size());
            strap.keyColors.append(QGradientStop(position, color));
        }
        strap.uuid = obj.value(kUuid).toString();
        // A missing or malformed uuid is replaced, since the per-controller settings below are
        // looked up by it. The new one is not in the stored list, so the next saveStrapList for
        // this gradient writes the whole list.
        if (QUuid(strap.uuid).isNull()) {
            strap.uuid = newUuid();
        }
        // This controller's own range and speed win over those in the shared list; a value missing
        // here leaves the shared one in place.
        const QJsonObject override = configs.value(strap.uuid).toObject();
        strap.range = override.value(kRange).toDouble(strap.range);
        strap.speed = override.value(kSpeed).toDouble(strap.speed);
        straps.append(strap);
    }
    if (straps.isEmpty()) {
        // Not stored by load; it gets an identity of its own so that its settings, once the user
        // changes them, are kept apart from every other gradient's.
        ColorStrap fallback = newStrap(QStringLiteral("( 1 )"), 1.0, kStoredRangeDefault);
        straps.append(fallback);
    }

    const int stored = config
                           ->effectJsonValue(effectId, ctlOptions.id,
                                             QString::fromLatin1(ConfigKeys::Effect::currentStrap))
                           .toInt(0);
    // The fallback above ensures at least one gradient, so the upper bound is not below the lower
    // one, which std::clamp requires.
    current = std::clamp(stored, 0, straps.size() - 1);
    stripDirty = true;
    return 0;
}

QJsonArray MoodShadow::serializedList() const {
    QJsonArray list;
    for (const ColorStrap &strap : straps) {
        list.append(strapObject(strap));
    }
    return list;
}

void MoodShadow::unload() {
    // Built afresh from the gradients in memory, so settings of gradients removed since load drop
    // out of the stored object.
    QJsonObject configs;
    for (const ColorStrap &strap : straps) {
        configs.insert(strap.uuid, QJsonObject{{kSpeed, strap.speed}, {kRange, strap.range}});
    }
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setEffectJsonValue(colorStrapsId(), allControllers(),
                               QString::fromLatin1(ConfigKeys::Effect::colorStrapList),
                               serializedList());
    config->setEffectJsonValue(effectId, ctlOptions.id,
                               QString::fromLatin1(ConfigKeys::Effect::currentStrap), current);
    config->setEffectJsonValue(effectId, ctlOptions.id,
                               QString::fromLatin1(ConfigKeys::Effect::strapConfigs), configs);
    config->saveEffectJsonObj(effectId);
    config->saveEffectJsonObj(colorStrapsId());
}

QJsonArray MoodShadow::storedList() const {
    return ConfigurationManager::instance()
        ->effectJsonValue(colorStrapsId(), allControllers(),
                          QString::fromLatin1(ConfigKeys::Effect::colorStrapList))
        .toArray();
}

void MoodShadow::storeList(const QJsonArray &list) {
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setEffectJsonValue(colorStrapsId(), allControllers(),
                               QString::fromLatin1(ConfigKeys::Effect::colorStrapList), list);
    config->saveEffectJsonObj(colorStrapsId());
}

// The stored list is shared with the workers of other controllers, which add and remove
// gradients of their own: the entry to change is found by its uuid, never by position. A
// gradient the stored list does not hold (never stored yet, or removed elsewhere) is kept by
// writing this worker's whole list.
void MoodShadow::saveStrapList(const QString &key, const QJsonValue &value) {
    QJsonArray list = storedList();
    const int index = indexOfUuid(list, currentOrEmpty().uuid);
    if (index < 0) {
        storeList(serializedList());
        return;
    }
    // JSON values are copies, so the changed entry has to be put back with replace. Only the one
    // key is touched; the entry's other fields stay as stored.
    QJsonObject entry = list.at(index).toObject();
    entry.insert(key, value);
    list.replace(index, entry);
    storeList(list);
}

// Stores one setting of one gradient for this controller only, reading the stored object first so
// that the other gradients' settings are kept.
void MoodShadow::saveStrapConfig(int index, const QString &key, const QJsonValue &value) {
    if (index < 0 || index >= straps.size()) {
        return;
    }
    ConfigurationManager *config = ConfigurationManager::instance();
    const QString configsKey = QString::fromLatin1(ConfigKeys::Effect::strapConfigs);
    QJsonObject configs = config->effectJsonValue(effectId, ctlOptions.id, configsKey).toObject();
    const QString uuid = straps.at(index).uuid;
    QJsonObject entry = configs.value(uuid).toObject();
    entry.insert(key, value);
    configs.insert(uuid, entry);
    config->setEffectJsonValue(effectId, ctlOptions.id, configsKey, configs);
    config->saveEffectJsonObj(effectId);
}

void MoodShadow::addStrap(QString name, double speed) {
    // The size is taken before the gradient is appended: with three present, the new one is named
    // "(3)".
    const QString strapName = name.isEmpty() ? QStringLiteral("(%1)").arg(straps.size()) : name;
    const ColorStrap strap = newStrap(strapName, speed, kAddedRange);
    straps.append(strap);

    // Appends to the list as stored now, not to this worker's copy, so gradients that other
    // workers have added are kept.
    QJsonArray list = storedList();
    list.append(QJsonObject{
        {kName, strap.name},
        {kSpeed, strap.speed},
        {kRange, strap.range},
        {kEndsColor, rgbArray(strap.endsColor)},
        {kUuid, strap.uuid},
        {kKeyColors,
         QJsonArray{QJsonObject{{kKey, kNewKeyPosition}, {kColor, rgbArray(QColor(255, 0, 0))}}}}});
    storeList(list);

    ConfigurationManager *config = ConfigurationManager::instance();
    const QString configsKey = QString::fromLatin1(ConfigKeys::Effect::strapConfigs);
    QJsonObject configs = config->effectJsonValue(effectId, ctlOptions.id, configsKey).toObject();
    configs.insert(strap.uuid, QJsonObject{{kSpeed, speed}, {kRange, kAddedRange}});
    config->setEffectJsonValue(effectId, ctlOptions.id, configsKey, configs);
    config->saveEffectJsonObj(effectId);

    // Comes after the append, because setCurrentStrap limits the index to the gradients present.
    setCurrentStrap(straps.size() - 1);
}

void MoodShadow::removeStrap(int i) {
    if (i < 0 || i >= straps.size()) {
        qCritical() << "[MoodShadow]: Strap index is out of range";
        return;
    }
    // Every frame and every accessor needs a current gradient.
    if (straps.size() == 1) {
        qCritical() << "[MoodShadow]: The last strap cannot be removed";
        return;
    }
    // Read before removal, as the stored list may have the gradient at another index.
    const QString uuid = straps.at(i).uuid;
    straps.removeAt(i);

    QJsonArray list = storedList();
    const int stored = indexOfUuid(list, uuid);
    if (stored >= 0) {
        list.removeAt(stored);
        storeList(list);
    }
    // The gradient that moved into the gap becomes current, or the new last one if the end was
    // removed. With three gradients, removing index 2 selects 1, and removing index 0 selects 0,
    // which was index 1 before.
    setCurrentStrap(i == straps.size() ? i - 1 : i);
}

void MoodShadow::setCurrentStrap(int i) {
    const int last = straps.size() - 1;
    current = i < 0 ? 0 : (i > last ? last : i);
    // Another gradient can give a strip of the same width, so the width check in nextFrame alone
    // would keep the old colours.
    stripDirty = true;
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setEffectJsonValue(effectId, ctlOptions.id,
                               QString::fromLatin1(ConfigKeys::Effect::currentStrap), current);
    config->saveEffectJsonObj(effectId);
}

void MoodShadow::setSpeed(double speed) {
    if (!hasCurrent()) {
        return;
    }
    // Written as a negated comparison so that NaN is caught along with zero and negative values.
    // The direction of movement comes from installDirection, not from the sign of the speed.
    if (!(speed > 0.0) || !std::isfinite(speed)) {
        speed = 0.0;
    }
    // Set in memory before saving, because saveStrapList may fall back to writing the whole list
    // from memory. The other setters that save keep this order too.
    straps[current].speed = speed;
    saveStrapList(kSpeed, speed);
    saveStrapConfig(current, kSpeed, speed);
}

void MoodShadow::setRange(double range) {
    if (!hasCurrent()) {
        return;
    }
    // std::clamp would pass NaN through, so it is tested first. stripDirty is not needed for a new
    // range: it affects the strip only through its width, which nextFrame compares.
    range = std::isnan(range) ? 0.0 : std::clamp(range, 0.0, 1.0);
    straps[current].range = range;
    saveStrapList(kRange, range);
    saveStrapConfig(current, kRange, range);
}

void MoodShadow::setEndsColor(QColor color) {
    if (!hasCurrent()) {
        return;
    }
    straps[current].endsColor = color;
    stripDirty = true;
    // Colours and names go to the shared list only; unlike speed and range they have no
    // per-controller value.
    saveStrapList(kEndsColor, rgbArray(color));
}

void MoodShadow::setStrapName(QString name) {
    if (!hasCurrent()) {
        return;
    }
    straps[current].name = name;
    saveStrapList(kName, name);
}

// Updates the working copy and marks the strip for redrawing, but stores nothing. The stops are
// stored when the whole list is written, at the latest in unload.
void MoodShadow::setKeyColor(QList<QGradientStop> color) {
    if (!hasCurrent()) {
        return;
    }
    straps[current].keyColors = color;
    stripDirty = true;
}

// Takes effect with the next frame. The phase is kept, so the movement turns round without a jump.
void MoodShadow::onCtlDirChanged(uint32_t dir) {
    ctlOptions.installDirection = dir;
}

int MoodShadow::stripWidth(uint32_t n) const {
    const ColorStrap &strap = currentOrEmpty();
    const double whole = 2.0 * n;
    const double w = strap.range * 2.0 * n;
    // Compared as a double first: a huge stored range must not overflow the conversion, nor a
    // hugely negative one (the editor never stores one below 0) underflow it.
    if (!(w <= whole)) {
        return int(whole);
    }
    // Leaves at least one column for each key and for both ends: 4 LEDs, range 0 and one key give
    // 3.
    return std::max(int(std::max(w, 0.0)), strap.keyColors.size() + 2);
}

QImage MoodShadow::stripImage(int width) const {
    const ColorStrap &strap = currentOrEmpty();
    QImage image(width, 1, QImage::Format_RGB888);
    QLinearGradient gradient(0, 0, width, 0);
    for (const QGradientStop &stop : strap.keyColors) {
        gradient.setColorAt(stop.first, stop.second);
    }
    // Set after the keys, because a later stop at the same position replaces the earlier one. Both
    // ends having the same colour lets the strip repeat without a visible seam.
    gradient.setColorAt(0.0, strap.endsColor);
    gradient.setColorAt(1.0, strap.endsColor);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QBrush(gradient));
    return image;
}

// The two frames are filled in turn, so a returned reference keeps its contents through the next
// call and is overwritten by the one after that.
const QVector<QVector<GM_RGB>> &MoodShadow::nextFrame(double seconds) {
    QVector<QVector<GM_RGB>> &frame = frames[frameIndex];
    frameIndex ^= 1;
    const uint32_t n = ctlOptions.nbLeds;
    const int width = stripWidth(n);
    // Keeps a zero width out of the division and the modulo below.
    if (width <= 0) {
        frame.clear();
        return frame;
    }
    if (stripDirty || strip.width() != width) {
        strip = stripImage(width);
        stripDirty = false;
    }

    // Dividing by the width makes the movement in columns independent of the range: speed 1 shifts
    // the pattern by n columns per second. With n = 100, width 200 and half a second, the step is
    // 0.25, or 50 columns.
    const double step = double(n) / width * speed() * seconds;
    double phase = ctlOptions.installDirection == 1 ? m_phase - step : m_phase + step;
    // Wraps in both directions: 0.25 - 0.5 = -0.25 becomes 0.75. A tiny negative phase can round
    // to exactly 1.0 here, which the next check turns into 0.
    phase -= std::floor(phase);
    // A non-finite speed or step would make every column undefined: start over instead.
    if (!std::isfinite(phase) || phase >= 1.0 || phase < 0.0) {
        phase = 0.0;
    }

    const uchar *pixels = strip.constScanLine(0);
    const int base = int(width * phase);
    frame.resize(ctlOptions.lines.size());
    int64_t k = 0;
    for (int l = 0; l < ctlOptions.lines.size(); ++l) {
        QVector<GM_RGB> &line = frame[l];
        line.resize(int(ctlOptions.lines.at(l)));
        for (GM_RGB &led : line) {
            // Three bytes per pixel, as in Format_RGB888. k counts on across the lines, and the
            // modulo repeats the strip: with width 200 and base 150, LED 60 reads column 10.
            const uchar *p = pixels + 3 * ((base + k) % width);
            led = GM_RGB{p[0], p[1], p[2]};
            ++k;
        }
    }
    // Stored only now, after wrapping, so the next call starts from a finite value in 0..1.
    m_phase = phase;
    return frame;
}

void MoodShadow::tick(double seconds) {
    Q_EMIT updateColors(nextFrame(seconds));
}
