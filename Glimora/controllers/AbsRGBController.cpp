#include "AbsRGBController.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {
constexpr int64_t kStatisticsPeriodMs = 3000;
const char *const kRefreshWarning = ": The automatic refresh of the controller is triggered";

// Byte for byte: a colour is three bytes with nothing between them.
bool sameFrame(const QVector<QVector<GM_RGB>> &a, const QVector<QVector<GM_RGB>> &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (int line = 0; line < a.size(); ++line) {
        const QVector<GM_RGB> &x = a.at(line);
        const QVector<GM_RGB> &y = b.at(line);
        if (x.size() != y.size() ||
            std::memcmp(x.constData(), y.constData(), size_t(x.size()) * sizeof(GM_RGB)) != 0) {
            return false;
        }
    }
    return true;
}
} // namespace

bool ControlOptions::hasConsistentStrip() const {
    if (nbLeds == 0 || lines.isEmpty()) {
        return false;
    }
    quint64 sum = 0;
    for (uint32_t n : lines) {
        sum += n;
    }
    return sum == nbLeds;
}

const ControlOptions &ControlOptions::defaults() {
    static const ControlOptions record;
    return record;
}

AbsRGBController::AbsRGBController(QObject *parent)
    : QObject(parent) {
    qRegisterMetaType<QVector<QVector<GM_RGB>>>("QVector<QVector<GM_RGB>>");
    qRegisterMetaType<QVector<GM_RGB>>("QVector<GM_RGB>");
    qRegisterMetaType<uint32_t>("uint32_t");

    // A coarse timer may fire a little early, and a refresh is recognised by its 800 ms.
    m_refreshTimer.setTimerType(Qt::PreciseTimer);
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &AbsRGBController::onRefreshTimer);
    m_refreshTimer.start(kRefreshIntervalMs);
    m_intervalClock.start();
}

AbsRGBController::~AbsRGBController() {
    qDebug().noquote() << m_options.id << "destructed";
}

float AbsRGBController::boundedBrightness(double brightness) {
    if (std::isnan(brightness)) {
        return float(ConfigKeys::Controller::brightnessDefault);
    }
    return float(std::clamp(brightness, 0.0, 1.0));
}

float AbsRGBController::usableGama(double gama) {
    // Compared as a double first: converting a double beyond a float's range is undefined.
    if (!(gama > 0) || !(gama <= double(std::numeric_limits<float>::max())) || !(float(gama) > 0)) {
        return float(ConfigKeys::runtimeGamaDefault);
    }
    return float(gama);
}

uint32_t AbsRGBController::boundedLedCount(qint64 nbLeds) {
    return uint32_t(std::clamp<qint64>(nbLeds, 0, kMaxStripLeds));
}

QVector<uint32_t> AbsRGBController::boundedLines(QVector<uint32_t> lines) {
    uint32_t left = kMaxStripLeds;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i) > left) {
            lines[i] = left;
            // A line with no LEDs left is no line.
            lines.resize(left > 0 ? i + 1 : i);
            break;
        }
        left -= lines.at(i);
    }
    return lines;
}

uint32_t AbsRGBController::storedLedCount(const QJsonValue &value) {
    const double count = value.toDouble(0);
    // Checked while still a double: converting a number beyond the integers' range is
    // undefined. NaN fails every comparison and counts as none.
    if (!(count >= 1 && count <= kMaxStripLeds) || count != std::floor(count)) {
        return 0;
    }
    return uint32_t(count);
}

uint32_t AbsRGBController::storedDirection(const QJsonValue &value) {
    const double direction = value.toDouble(0);
    return direction == 1 ? 1 : 0;
}

void AbsRGBController::update(QVector<GM_RGB> colors) {
    m_frame = QVector<QVector<GM_RGB>>{std::move(colors)};
    internalUpdate();
}

void AbsRGBController::update(QVector<QVector<GM_RGB>> colors) {
    m_frame = std::move(colors);
    internalUpdate();
}

void AbsRGBController::correct(const QVector<QVector<GM_RGB>> &frame) {
    if (m_lutBrightness != m_options.brightness || m_lutGama != m_options.gama) {
        for (int i = 0; i < 256; ++i) {
            // Brightness first, then gamma, each truncated to a byte like the device expects.
            const auto v = uint8_t(int(float(i) * m_options.brightness));
            // Below 256 for any gamma above 0, but a gamma close to 0 rounds the power up to
            // exactly 1, and 256 would wrap to black.
            m_lut[i] = uint8_t(
                std::min(255, int(std::pow(v * 0.00390625, double(m_options.gama)) * 256.0)));
        }
        m_lutBrightness = m_options.brightness;
        m_lutGama = m_options.gama;
    }

    m_corrected.resize(frame.size());
    for (int line = 0; line < frame.size(); ++line) {
        const QVector<GM_RGB> &in = frame.at(line);
        QVector<GM_RGB> &out = m_corrected[line];
        out.resize(in.size());
        const GM_RGB *src = in.constData();
        GM_RGB *dst = out.data();
        for (int i = 0, n = in.size(); i < n; ++i) {
            dst[i].r = m_lut[src[i].r];
            dst[i].g = m_lut[src[i].g];
            dst[i].b = m_lut[src[i].b];
        }
    }
}

void AbsRGBController::internalUpdate() {
    send(false);
}

void AbsRGBController::send(bool keepAlive) {
    correct(m_frame);
    const QVector<QVector<GM_RGB>> &out = m_options.enable ? m_corrected : m_blackFrame;
    // The device still shows the last frame: the same bytes again would only cost the line and
    // the port thread (a music effect in silence sends the same black frame 23 times a second).
    // The keep-alive counts from the last frame written and sends it all the same.
    if (!keepAlive && m_written && sameFrame(out, m_lastWritten)) {
        return;
    }
    writeColors(out);
    m_written = true;
    m_lastWritten.resize(out.size());
    for (int line = 0; line < out.size(); ++line) {
        // Copied into the kept lines rather than shared, so that the next correction writes
        // into its own memory instead of detaching a shared copy per frame.
        QVector<GM_RGB> &kept = m_lastWritten[line];
        kept.resize(out.at(line).size());
        std::copy(out.at(line).cbegin(), out.at(line).cend(), kept.begin());
    }

    const int64_t elapsed = m_intervalClock.restart();
    if (elapsed >= kRefreshIntervalMs) {
        qWarning().noquote() << "[[loop]][Controller]: " + m_options.id + kRefreshWarning;
    }
    m_intervalSumMs += elapsed;
    ++m_intervalCount;
    if (m_intervalSumMs > kStatisticsPeriodMs) {
        QByteArray raw;
        for (const QVector<GM_RGB> &line : qAsConst(m_corrected)) {
            raw.append(reinterpret_cast<const char *>(line.constData()),
                       line.size() * int(sizeof(GM_RGB)));
        }
        qDebug().noquote() << "[[loop]][Controller]" + m_options.id + ", Avg update interval: " +
                                  QString::number(double(m_intervalSumMs) / m_intervalCount) +
                                  "ms, \r\n" + "  Current worker: " + m_options.subMode + "\r\n" +
                                  "  Current raw led data: \r\n" +
                                  QString::fromLatin1(raw.toHex()) + "\r\n \r\n";
        m_intervalSumMs = 0;
        m_intervalCount = 0;
    }
    // The keep-alive counts from this frame on. A running timer is left alone rather than
    // re-armed per frame: when it fires it waits out whatever is left of the 800 ms.
    if (!m_refreshTimer.isActive()) {
        m_refreshTimer.start(kRefreshIntervalMs);
    }
}

void AbsRGBController::resendNextFrame() {
    m_written = false;
}

void AbsRGBController::onRefreshTimer() {
    const qint64 quietMs = m_intervalClock.elapsed();
    if (quietMs < kRefreshIntervalMs) {
        m_refreshTimer.start(int(kRefreshIntervalMs - quietMs));
        return;
    }
    send(true);
}

void AbsRGBController::setBrightness(float brightness) {
    brightness = boundedBrightness(brightness);
    if (brightness == m_options.brightness) {
        return;
    }
    m_options.brightness = brightness;
    saveConfigValue(ConfigKeys::Controller::brightness, double(brightness));
    Q_EMIT brightnessChanged(brightness);
    internalUpdate();
}

void AbsRGBController::setEnable(bool enable) {
    if (enable == m_options.enable) {
        return;
    }
    m_options.enable = enable;
    m_blackFrame = QVector<QVector<GM_RGB>>{QVector<GM_RGB>(int(m_options.nbLeds))};
    internalUpdate();
    saveConfigValue(ConfigKeys::Controller::enable, enable);
    Q_EMIT enableChanged(enable);
}

void AbsRGBController::setInstallDirection(uint32_t dir) {
    if (dir == m_options.installDirection) {
        return;
    }
    m_options.installDirection = dir;
    saveConfigValue(ConfigKeys::Controller::installDirection, dir);
    Q_EMIT installDirectionChanged(dir);
}

void AbsRGBController::setKindName(QString name) {
    if (name == m_options.kindName) {
        return;
    }
    m_options.kindName = name;
    saveConfigValue(ConfigKeys::Controller::kindName, storedKindName());
    Q_EMIT kindNameChanged(name);
}

void AbsRGBController::setSubMode(QString effectId) {
    if (effectId == m_options.subMode) {
        return;
    }
    m_options.subMode = effectId;
    saveConfigValue(ConfigKeys::Controller::subMode, effectId);
    Q_EMIT subModeChanged(effectId);
}

void AbsRGBController::setWorkMode(QString groupId) {
    if (groupId == m_options.workMode) {
        return;
    }
    m_options.workMode = groupId;
    saveConfigValue(ConfigKeys::Controller::workMode, groupId);
    Q_EMIT workModeChanged();
}

void AbsRGBController::setNbLeds(uint32_t nbLeds, QVector<uint32_t> lines) {
    m_options.nbLeds = boundedLedCount(nbLeds);
    m_options.lines = boundedLines(std::move(lines));
    applyLedCount();
    // The frame header carries the count: the next frame is new to the device.
    resendNextFrame();
    saveConfig();
}

void AbsRGBController::readGama() {
    m_options.gama = usableGama(ConfigurationManager::instance()
                                    ->appConfig(ConfigKeys::runtimeGama)
                                    .toDouble(ConfigKeys::runtimeGamaDefault));
}

void AbsRGBController::onAppConfigChanged(const QString &key) {
    if (key == QLatin1String(ConfigKeys::runtimeGama)) {
        readGama();
    }
}

bool AbsRGBController::loadConfig() {
    namespace K = ConfigKeys::Controller;
    ConfigurationManager *store = ConfigurationManager::instance();

    // A controller seen for the first time follows the global gamma too, not only from the next
    // start on.
    readGama();
    connect(store, &ConfigurationManager::appConfigChanged, this,
            &AbsRGBController::onAppConfigChanged,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));

    const QJsonObject &obj = store->controllerJsonObj(m_options.id);
    if (obj.isEmpty()) {
        return false;
    }
    const QString kindName = obj.value(K::kindName).toString();
    m_options.kindName = kindName.isEmpty() ? m_options.portName : kindName;
    m_options.brightness =
        boundedBrightness(obj.value(K::brightness).toDouble(K::brightnessDefault));
    m_options.enable = obj.value(K::enable).toBool(true);
    m_options.installDirection = storedDirection(obj.value(K::installDirection));
    m_options.subMode = obj.value(K::subMode).toString();
    m_options.workMode = obj.value(K::workMode).toString();
    // A count that no strip can have is no count: the model's count and lines stay, instead
    // of asking the user again for a strip the program already knows.
    const uint32_t nbLeds = storedLedCount(obj.value(K::nbLeds));
    if (nbLeds == 0) {
        return true;
    }
    m_options.nbLeds = nbLeds;
    m_options.lines.clear();
    const QJsonArray lines = obj.value(K::lines).toArray();
    for (const QJsonValue &v : lines) {
        m_options.lines.append(uint32_t(std::max(0, v.toInt(0))));
    }
    return true;
}

void AbsRGBController::saveConfig() {
    namespace K = ConfigKeys::Controller;
    ConfigurationManager *store = ConfigurationManager::instance();
    QJsonObject &obj = store->controllerJsonObj(m_options.id);
    obj.insert(K::kindName, storedKindName());
    obj.insert(K::brightness, double(m_options.brightness));
    obj.insert(K::enable, m_options.enable);
    obj.insert(K::installDirection, qint64(m_options.installDirection));
    obj.insert(K::workMode, m_options.workMode);
    obj.insert(K::subMode, m_options.subMode);
    obj.insert(K::nbLeds, qint64(m_options.nbLeds));
    QJsonArray lines;
    for (uint32_t n : qAsConst(m_options.lines)) {
        lines.append(qint64(n));
    }
    obj.insert(K::lines, lines);
    store->saveControllerJsonObj(m_options.id);
}

QString AbsRGBController::storedKindName() const {
    return m_options.kindName == m_options.portName ? QString() : m_options.kindName;
}

void AbsRGBController::saveConfigValue(QString key, QVariant value) {
    ConfigurationManager *store = ConfigurationManager::instance();
    store->controllerJsonObj(m_options.id).insert(key, QJsonValue::fromVariant(value));
    store->saveControllerJsonObj(m_options.id);
}
