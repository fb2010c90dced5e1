#pragma once

#include "ControlOptions.h"

#include <QElapsedTimer>
#include <QJsonValue>
#include <QObject>
#include <QSharedPointer>
#include <QTimer>
#include <QVariant>
#include <QVector>

#include <array>
#include <cstdint>

// One LED controller: keeps the last frame an effect delivered, corrects it with the
// controller's brightness and the global gamma, and hands it to the subclass that talks to the
// device. A frame the device already shows is not written again; the last frame is re-sent
// every 800 ms all the same, so a device never goes dark.
// Lives on the main thread; frames from other threads arrive through queued connections.
class AbsRGBController : public QObject {
    Q_OBJECT
public:
    // The frame header carries the LED count in 16 bits.
    static constexpr uint32_t kMaxLeds = 0xFFFF;
    // The most LEDs one controller's strips are given: the one bound of a count that is set,
    // saved, offered by the LED-count dialog and accepted from a file, so that a count the
    // program saves is the count it loads at the next start.
    static constexpr uint32_t kMaxStripLeds = 300;
    static_assert(kMaxStripLeds <= kMaxLeds, "every count a strip is given fits the header");
    static constexpr int kRefreshIntervalMs = 800;

    explicit AbsRGBController(QObject *parent = nullptr);
    ~AbsRGBController() override;

    const ControlOptions &controlOptions() const { return m_options; }

    void setBrightness(float brightness);
    void setEnable(bool enable);
    void setInstallDirection(uint32_t dir);
    void setKindName(QString name);
    void setSubMode(QString effectId);
    void setWorkMode(QString groupId);
    void setNbLeds(uint32_t nbLeds, QVector<uint32_t> lines);

    bool loadConfig();
    void saveConfig();
    void saveConfigValue(QString key, QVariant value);

    // Sends one corrected frame to the device.
    virtual void writeColors(const QVector<QVector<GM_RGB>> &colors) = 0;
    // Prepares the device for a changed nbLeds/lines.
    virtual void applyLedCount() = 0;

    // Values outside these ranges would wrap colours through the byte truncation of the
    // correction, or not fit the frame header; NaN falls back to the default.
    static float boundedBrightness(double brightness);
    static uint32_t boundedLedCount(qint64 nbLeds);
    // Lines cut at the end so that together they hold no more than kMaxStripLeds.
    static QVector<uint32_t> boundedLines(QVector<uint32_t> lines);
    // The gamma as stored, whatever its size; only one no correction can use (not a number,
    // infinite, zero or below, beyond a float) gives the default.
    static float usableGama(double gama);
    // A count read from a file: a whole number from 1 to kMaxStripLeds, else 0 (none stored).
    static uint32_t storedLedCount(const QJsonValue &value);
    // A direction read from a file: 0 or 1, anything else counts as none stored (0).
    static uint32_t storedDirection(const QJsonValue &value);

Q_SIGNALS:
    void statusChanged(uint32_t status, QString description);
    void kindNameChanged(QString kindName);
    void enableChanged(bool enable);
    void brightnessChanged(float brightness);
    void gamaChanged(float gama);
    void workModeChanged();
    void subModeChanged(QString subMode);
    void installDirectionChanged(uint32_t dir);

public Q_SLOTS:
    virtual void update(QVector<GM_RGB> colors);
    virtual void update(QVector<QVector<GM_RGB>> colors);

private Q_SLOTS:
    void internalUpdate();
    void onRefreshTimer();
    void onAppConfigChanged(const QString &key);

protected:
    // The device may not show the last frame written (its port was reset, or the frame header
    // changed): the next frame is written even when it is the same.
    void resendNextFrame();

    ControlOptions m_options;

private:
    // Corrects the current frame and writes it unless the device already shows it; the
    // keep-alive writes it in any case.
    void send(bool keepAlive);
    void readGama();
    // The display name as it is stored: empty while it is the port's, which is no name the
    // user chose and has to follow the device when it comes back on another port.
    QString storedKindName() const;
    void correct(const QVector<QVector<GM_RGB>> &frame);

    QTimer m_refreshTimer;
    QVector<QVector<GM_RGB>> m_frame;
    QVector<QVector<GM_RGB>> m_blackFrame;
    // Since the last frame written: the keep-alive and the update statistics count from it.
    QElapsedTimer m_intervalClock;
    int64_t m_intervalSumMs = 0;
    uint64_t m_intervalCount = 0;

    // The correction of every byte value for the brightness and gamma it was built with; the
    // corrected frame is kept so that a frame of the same shape reuses its memory.
    std::array<uint8_t, 256> m_lut{};
    float m_lutBrightness = -1.0f;
    float m_lutGama = -1.0f;
    QVector<QVector<GM_RGB>> m_corrected;

    // The frame the device was last given, to tell an unchanged one.
    QVector<QVector<GM_RGB>> m_lastWritten;
    bool m_written = false;
};

using AbsRGBControllerPtr = QSharedPointer<AbsRGBController>;
