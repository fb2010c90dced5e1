#pragma once

#include "IEffectWorker.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QRect>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <vector>

class ConfigurationManager;
class IDeskCapture;
class QThread;

// Base of the screen-sync effects: takes one monitor's frames from the screen-capture manager,
// blurs them, mirrors them for a reversed strip, lets the mode sample one colour per LED, raises
// the saturation and emits the colours per LED line. Every worker lives on one screen-sync
// thread shared by the whole process; the first worker starts it and the last one ends it.
//
// Threads: construction, load and unload run on the main thread, frames and the panel's setters
// on the screen-sync thread. The configuration store belongs to the main thread, so every save
// made on the screen-sync thread is posted there.
class AbsScreenSync : public IEffectWorker {
    Q_OBJECT
public:
    using ColorFrame = QVector<QVector<GM_RGB>>;

    static constexpr int kFrameWidth = 120;
    static constexpr double kDefaultBlur = 0.5;
    static constexpr double kDefaultSaturation = 1.0;
    static constexpr int kLargestKernel = 47;
    static constexpr int kNoSource = -1;
    static constexpr int kScreenshotIntervalMs = 5000;
    static constexpr int kStatisticsFrames = 90;

    AbsScreenSync(EffectWorkerOptions options, QObject *parent = nullptr);
    ~AbsScreenSync() override;

    int load(const ControlOptions &ctlOptions) override;
    EffectWorkerOptions options() override;
    void unload() override;

    // Read by the options panel on the main thread: the monitor captured now.
    int inputSourceIdx() const { return m_sourceIndex.load(); }
    // The monitor the user chose for the strip (kept in the effect's settings); kNoSource when
    // there is no choice.
    // While it is not on the screen the primary monitor stands in for it.
    int chosenSourceIdx() const { return m_chosenIndex.load(); }
    double blurStrength() const { return m_blurStrength.load(); }
    double saturationStrength() const { return m_saturationStrength.load(); }
    uint32_t installDirection() const { return m_installDirection.load(); }
    bool hasCapturer() const;

    // The side of the square blur kernel for a strength: the strength is taken as 0..1, the
    // side is odd and at least 1 (no blur).
    static int blurKernelSize(double strength);
    // Adds the strength to the colour's saturation; black, white and grey stay as they are.
    static GM_RGB adjustColor(GM_RGB color, double saturationStrength);
    // The frame height for 120 columns of a monitor of that size, its aspect kept.
    static int frameHeightFor(QSize monitor);
    // The source pixel that nearest-pixel scaling from srcSize to dstSize shows at dst, the way
    // Qt's fast transformation picks it.
    static int nearestSource(int dst, int dstSize, int srcSize);

    // The shared thread, null while no worker exists.
    static QThread *screenSyncThread();
    static int instanceCount();
    // The program's end, on the main thread once its event loop has stopped: waits for the
    // workers being deleted on the shared thread, then ends the thread, which the main thread's
    // loop can no longer do. Each wait is bounded by timeoutMs; false (and a log line) when the
    // thread was still running at the end of it.
    static bool endThreadAtExit(int timeoutMs);

Q_SIGNALS:
    // The worker captures another monitor now (the chosen one, or the primary in its stead).
    void inputSourceChanged(qintptr sourceIdx);

public Q_SLOTS:
    void frameInput(QImage frame);
    // The user chose the monitor for the strip (kept in the effect's settings): captured when it
    // is on the screen, else the primary monitor until it is. No monitor id means the primary
    // monitor, whichever it is at the time.
    void setInputSourceIdx(qintptr sourceIdx);
    void setBlurStrength(float strength);
    void setSaturationStrength(float strength);

    void onCtlDirChanged(uint32_t dir) override;
    void onCtlBrightnessChanged(float brightness) override;
    void onCtlKindNameChanged(QString kindName) override;
    void onCtlEnableChanged(bool enable) override;

protected:
    // Fills one colour per LED into colors, which has one vector per LED line, from the prepared
    // (blurred and, for direction 1, mirrored) frame. Screen-sync thread.
    virtual void processFrame(const QImage &frame, ColorFrame &colors) = 0;
    // The part of a prepared frame of that size that processFrame reads; only that part is
    // blurred. The whole frame unless a mode says less.
    virtual QRect sampledRegion(QSize frame) const { return QRect(QPoint(0, 0), frame); }

    GM_RGB adjustColor(GM_RGB color) const {
        return adjustColor(color, m_saturationStrength.load(std::memory_order_relaxed));
    }
    // Walks the LEDs line by line with one running index; LEDs at or past the controller's LED
    // count are black.
    void fillColors(ColorFrame &colors, const std::function<GM_RGB(int led)> &colorOf) const;
    // Fills every LED with black.
    static void fillBlack(ColorFrame &colors);
    // Samples a strip of the frame stretched to one pixel per LED along its long side: LED k
    // takes the strip's pixel k from the left (horizontal) or from the top (vertical), or from
    // the bottom when reversed. An empty strip gives black.
    void sampleStrip(const QImage &frame, const QRect &strip, Qt::Orientation orientation,
                     bool reversed, ColorFrame &colors) const;
    // The colour of one pixel of an RGBA8888 frame.
    static GM_RGB pixelAt(const QImage &frame, int x, int y) {
        const uchar *p = frame.constScanLine(y) + 4 * x;
        return GM_RGB{p[0], p[1], p[2]};
    }

    const ControlOptions &controlOptions() const { return m_ctlOptions; }
    // The first step of load: keeps the controller's record and sizes the colour frames to its
    // lines. Main thread, before any frame arrives.
    void setControlOptions(const ControlOptions &ctlOptions);
    // Something that changes the colours has changed: the next frame is computed in full even
    // when it is the same picture, and the capturer is asked for its newest picture again, since
    // a still screen sends none. Any thread.
    void invalidateLastFrame();
    // Runs on the main thread: at once when called there, else posted.
    void onMainThread(std::function<void(ConfigurationManager *)> job) const;

private:
    void saveSetting(const char *key, const QJsonValue &value) const;
    void releaseCapturer(QSharedPointer<IDeskCapture> capturer, int index);
    // Captures the chosen monitor, or the primary one while the chosen one is away.
    void followChosenMonitor();
    // The monitor's capturer when it makes frames; a failed one is given back at once.
    QSharedPointer<IDeskCapture> acquireWorking(int index);
    void onCapturerReady(qintptr capIdx);
    // Goes back to the chosen monitor when it is back, or to the primary one when it moved.
    void onMonitorsChanged();
    bool screenshotDue() const;
    void takeScreenshot(const QImage &blurred);
    void countFrame();
    const QImage &prepare(const QImage &frame);

    ColorFrame m_colors[2];
    int m_colorIndex = 0;
    std::atomic<uint32_t> m_installDirection{0};
    EffectWorkerOptions m_options;
    ControlOptions m_ctlOptions;

    std::atomic<int> m_sourceIndex{kNoSource};
    std::atomic<int> m_chosenIndex{kNoSource};
    mutable QMutex m_capturerMutex; // guards m_capturer against load/unload on the main thread
    QSharedPointer<IDeskCapture> m_capturer;
    std::atomic<bool> m_unloaded{false};

    std::atomic<double> m_saturationStrength{kDefaultSaturation};
    std::atomic<double> m_blurStrength{kDefaultBlur};

    ConfigurationManager *m_config;
    QString m_screenshotFolder; // empty: no screenshots
    QElapsedTimer m_screenshotTimer;
    QElapsedTimer m_frameTimer;
    qint64 m_frameTimeSum = 0;
    int m_frameCount = 0;

    // What the last frame was computed from: a resent picture with nothing else changed gives
    // the same colours again without blurring and sampling.
    std::atomic<quint64> m_generation{0};
    qint64 m_lastFrameKey = 0;
    quint64 m_lastGeneration = 0;
    bool m_hasLastColors = false;

    // Reused per frame, so a frame allocates nothing once the sizes are known.
    QImage m_converted;
    QImage m_blurred;
    QImage m_mirrored;
    int m_kernelSize = 0;
    std::vector<float> m_kernel; // the Gaussian weights of m_kernelSize taps
};
