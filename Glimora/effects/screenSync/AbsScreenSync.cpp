#include "AbsScreenSync.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "DeskDuplManager.h"
#include "IDeskCapture.h"
#include "LogManager.h"
#include "PrivateFiles.h"
#include "ThreadStart.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QJsonValue>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace {
const QString kScreenshotFolder = QStringLiteral("capturerScreenshot");
const QString kScreenshotTime = QStringLiteral("MM_dd_hh_mm_ss");

// The one screen-sync thread and the number of workers on it. The lock makes the first
// construction and the last destruction exclusive, so a worker made while the last one goes
// gets a new thread instead of one that is quitting.
QMutex gThreadMutex;
QThread *gThread = nullptr;
int gInstances = 0;
// The threads the last worker told to end through the main thread's loop, until they have ended
// (more than one when workers came and went again before that loop ran).
QList<QThread *> gEnding;
QWaitCondition gLastWorkerGone;

// The thread has ended: its object goes on the main thread, where it lives.
void forgetEndedThread(QThread *ended) {
    {
        QMutexLocker lock(&gThreadMutex);
        gEnding.removeOne(ended);
    }
    ended->deleteLater();
}

// A stored number, or the default when it is absent or not a finite number.
double storedNumber(const QJsonValue &value, double fallback) {
    const double v = value.toDouble(fallback);
    return value.isDouble() && std::isfinite(v) ? v : fallback;
}

double clampedBlur(double strength) {
    return std::isfinite(strength) ? std::clamp(strength, 0.0, 1.0) : AbsScreenSync::kDefaultBlur;
}

// A monitor id is a positive int; anything else is no choice of monitor.
bool isMonitorId(qintptr idx) {
    return idx >= 0 && idx <= INT_MAX;
}

cv::Mat matOf(const QImage &image) {
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar *>(image.constBits()),
                   size_t(image.bytesPerLine()));
}

// Keeps the image's buffer when the size fits, so the per-frame images are made once.
void ensureImage(QImage &image, QSize size) {
    if (image.size() != size || image.format() != QImage::Format_RGBA8888) {
        image = QImage(size, QImage::Format_RGBA8888);
    }
}
} // namespace

AbsScreenSync::AbsScreenSync(EffectWorkerOptions options, QObject *parent)
    : IEffectWorker(nullptr)
    , m_options(std::move(options))
    , m_config(ConfigurationManager::instance()) {
    // The worker never has a parent: it moves to the screen-sync thread at once.
    Q_UNUSED(parent);
    qRegisterMetaType<ColorFrame>("QVector<QVector<GM_RGB>>");
    qRegisterMetaType<uint32_t>("uint32_t");
    qRegisterMetaType<qintptr>("qintptr");

    int count = 0;
    {
        QMutexLocker lock(&gThreadMutex);
        if (gThread == nullptr) {
            gThread = new QThread;
            gThread->setObjectName(QStringLiteral("ScreenSync"));
            // The thread object lives on the main thread, which ends the thread (see the
            // destructor), and outlives its last worker until its thread has really ended.
            if (QCoreApplication::instance() != nullptr) {
                gThread->moveToThread(QCoreApplication::instance()->thread());
            }
            QThread *made = gThread;
            connect(gThread, &QThread::finished, gThread, [made] { forgetEndedThread(made); });
            ThreadStart::start(*gThread);
            // The frames are tiny: OpenCV's worker threads would cost more in wake-ups than they
            // save, so everything runs on the calling thread.
            cv::setNumThreads(0);
            qDebug() << "The screen sync work thread has been started";
        }
        moveToThread(gThread);
        count = ++gInstances;
    }
    qDebug() << "There are " << count << "screen sync worker instances currently";

    bool screenshots = false;
    if (QCoreApplication::instance() != nullptr) {
        screenshots = qApp->property("isScreenshot").toBool();
    }
    screenshots = screenshots ||
                  m_config->appConfig(QLatin1String(ConfigKeys::runtimeScreenshotEnable)).toBool();
    if (screenshots) {
        m_screenshotFolder = m_config->configPath() + QLatin1Char('/') + kScreenshotFolder;
        PrivateFiles::makeFolder(m_screenshotFolder);
        m_screenshotTimer.start();
    }
    m_frameTimer.start();
}

AbsScreenSync::~AbsScreenSync() {
    // A worker that was never unloaded still gives its capturer back.
    QSharedPointer<IDeskCapture> capturer;
    {
        QMutexLocker lock(&m_capturerMutex);
        capturer.swap(m_capturer);
    }
    if (capturer) {
        releaseCapturer(capturer, m_sourceIndex.load());
    }

    int count = 0;
    {
        QMutexLocker lock(&gThreadMutex);
        count = --gInstances;
        qDebug() << "There are " << count << "screen sync worker instances currently";
        if (count == 0 && gThread != nullptr) {
            // This runs on the thread itself, on a deletion posted by the main thread. The poster
            // wakes the thread only after the event is queued, so a thread ended from here could
            // free its dispatcher while the main thread still wakes it. The quit goes through the
            // main thread instead and comes after that post has returned. It is never waited for.
            QThread *ending = std::exchange(gThread, nullptr);
            gEnding.append(ending);
            gLastWorkerGone.wakeAll();
            if (ending->thread() != QThread::currentThread()) {
                QMetaObject::invokeMethod(ending, &QThread::quit, Qt::QueuedConnection);
            } else {
                ending->quit();
            }
            qDebug() << "The screen sync work thread has been deleted";
        }
    }
    qDebug().noquote() << "[AbsScreenSync]: " + m_options.id << "used to " << m_ctlOptions.id
                       << " has been destructed";
}

QThread *AbsScreenSync::screenSyncThread() {
    QMutexLocker lock(&gThreadMutex);
    return gThread;
}

int AbsScreenSync::instanceCount() {
    QMutexLocker lock(&gThreadMutex);
    return gInstances;
}

bool AbsScreenSync::endThreadAtExit(int timeoutMs) {
    QList<QThread *> ending;
    {
        QMutexLocker lock(&gThreadMutex);
        // The workers let go at the end are deleted on the thread, each on its own event.
        QDeadlineTimer deadline(timeoutMs);
        while (gInstances > 0 && gLastWorkerGone.wait(&gThreadMutex, deadline)) {
        }
        if (gInstances > 0) {
            qWarning() << "[AbsScreenSync]: The program ends with" << gInstances
                       << "screen sync workers not yet deleted: their thread is left running";
            return false;
        }
        ending.swap(gEnding);
    }
    // The main thread posts nothing to them any more, so they may end at once.
    const QDeadlineTimer deadline(timeoutMs);
    bool ended = true;
    for (QThread *thread : qAsConst(ending)) {
        thread->quit();
        if (!thread->wait(deadline)) {
            qWarning() << "[AbsScreenSync]: The screen sync work thread did not end within"
                       << timeoutMs << "ms";
            ended = false;
            continue;
        }
        // Its deletion, queued to the main thread's loop that no longer runs, goes with it.
        delete thread;
        qDebug() << "The screen sync work thread has ended";
    }
    return ended;
}

EffectWorkerOptions AbsScreenSync::options() {
    return m_options;
}

bool AbsScreenSync::hasCapturer() const {
    QMutexLocker lock(&m_capturerMutex);
    return !m_capturer.isNull();
}

void AbsScreenSync::onMainThread(std::function<void(ConfigurationManager *)> job) const {
    ConfigurationManager *config = m_config;
    if (QThread::currentThread() == config->thread()) {
        job(config);
        return;
    }
    QMetaObject::invokeMethod(
        config, [config, job = std::move(job)] { job(config); }, Qt::QueuedConnection);
}

void AbsScreenSync::saveSetting(const char *key, const QJsonValue &value) const {
    const QString effectId = m_options.id;
    const QString ctlId = m_ctlOptions.id;
    const QString name = QString::fromLatin1(key);
    onMainThread([effectId, ctlId, name, value](ConfigurationManager *config) {
        config->setEffectJsonValue(effectId, ctlId, name, value);
        config->saveEffectJsonObj(effectId);
    });
}

void AbsScreenSync::setControlOptions(const ControlOptions &ctlOptions) {
    for (ColorFrame &colors : m_colors) {
        colors.resize(ctlOptions.lines.size());
        for (int i = 0; i < ctlOptions.lines.size(); ++i) {
            colors[i].fill(GM_RGB{}, int(ctlOptions.lines.at(i)));
        }
    }
    m_installDirection = ctlOptions.installDirection;
    m_ctlOptions = ctlOptions;
    m_hasLastColors = false;
}

int AbsScreenSync::load(const ControlOptions &ctlOptions) {
    setControlOptions(ctlOptions);

    const QString ctlId = ctlOptions.id;
    m_blurStrength = clampedBlur(
        storedNumber(m_config->effectJsonValue(m_options.id, ctlId,
                                               QLatin1String(ConfigKeys::Effect::blurStrength)),
                     kDefaultBlur));
    m_saturationStrength = storedNumber(
        m_config->effectJsonValue(m_options.id, ctlId,
                                  QLatin1String(ConfigKeys::Effect::saturationStrength)),
        kDefaultSaturation);

    DeskDuplManager *manager = DeskDuplManager::instance();
    connect(manager, &DeskDuplManager::capturerReady, this, &AbsScreenSync::onCapturerReady);
    connect(manager, &DeskDuplManager::monitorsChanged, this, &AbsScreenSync::onMonitorsChanged);

    const QList<int> monitors = manager->allCapturer();
    const QJsonValue stored = m_config->effectJsonValue(
        m_options.id, ctlId, QLatin1String(ConfigKeys::Effect::sourceIndex));
    // A stored monitor that is not on the screen today stays chosen: it is followed again when
    // it comes back.
    if (stored.isDouble() && std::isfinite(stored.toDouble()) &&
        isMonitorId(qintptr(stored.toDouble()))) {
        m_chosenIndex = int(stored.toDouble());
    }
    if (monitors.isEmpty()) {
        qWarning() << "[AbsScreenSync]: Cannot connect to any capture";
        // The strip is dark, as the window says, rather than keep the previous effect's colours
        // that the controller would otherwise repeat to keep the strip alive.
        Q_EMIT updateColors(m_colors[m_colorIndex]);
        return 0;
    }
    followChosenMonitor();
    return 0;
}

void AbsScreenSync::onCapturerReady(qintptr capIdx) {
    qInfo().noquote() << "[AbsScreenSync]: Capturer "
                      << DeskDuplManager::instance()->monitorText(int(capIdx)) << " is available.";
    onMonitorsChanged();
}

void AbsScreenSync::onMonitorsChanged() {
    if (m_unloaded) {
        return;
    }
    const QList<int> monitors = DeskDuplManager::instance()->allCapturer();
    if (monitors.isEmpty()) {
        return;
    }
    const int chosen = m_chosenIndex.load();
    const int source = m_sourceIndex.load();
    const bool held = hasCapturer();
    // The chosen monitor keeps its capturer while it is away: the strip keeps its last colours
    // and the capturer finds the monitor again when it is back.
    if (held && chosen != kNoSource && source == chosen) {
        return;
    }
    const int wanted = chosen != kNoSource && monitors.contains(chosen) ? chosen : monitors.first();
    if (held && wanted == source) {
        return;
    }
    if (held && chosen == kNoSource) {
        qInfo().noquote() << "[AbsScreenSync]: The primary monitor is now"
                          << DeskDuplManager::instance()->monitorText(wanted)
                          << ": the " + m_options.id << "of" << m_ctlOptions.id << "follows it";
    }
    followChosenMonitor();
}

void AbsScreenSync::unload() {
    m_unloaded = true;
    ConfigurationManager *config = m_config;
    const QString ctlId = m_ctlOptions.id;
    config->setEffectJsonValue(m_options.id, ctlId, QLatin1String(ConfigKeys::Effect::blurStrength),
                               m_blurStrength.load());
    config->setEffectJsonValue(m_options.id, ctlId,
                               QLatin1String(ConfigKeys::Effect::saturationStrength),
                               m_saturationStrength.load());
    // The choice is remembered, not the monitor standing in for it; without one the stored
    // value stays as it is.
    QSharedPointer<IDeskCapture> capturer;
    int index = kNoSource;
    {
        QMutexLocker lock(&m_capturerMutex);
        capturer.swap(m_capturer);
        index = m_sourceIndex;
    }
    const int chosen = m_chosenIndex.load();
    if (chosen != kNoSource) {
        config->setEffectJsonValue(m_options.id, ctlId,
                                   QLatin1String(ConfigKeys::Effect::sourceIndex), chosen);
    }
    config->saveEffectJsonObj(m_options.id);
    if (capturer) {
        releaseCapturer(capturer, index);
    }
}

void AbsScreenSync::releaseCapturer(QSharedPointer<IDeskCapture> capturer, int index) {
    disconnect(capturer.data(), nullptr, this, nullptr);
    capturer.reset();
    DeskDuplManager::instance()->releaseCapturer(index);
}

void AbsScreenSync::setInputSourceIdx(qintptr sourceIdx) {
    if (m_unloaded) {
        return;
    }
    // Only the user's own choice is stored: without one the strip follows whichever monitor is
    // the primary one, today and after every change.
    m_chosenIndex = isMonitorId(sourceIdx) ? int(sourceIdx) : kNoSource;
    if (m_chosenIndex != kNoSource) {
        saveSetting(ConfigKeys::Effect::sourceIndex, m_chosenIndex.load());
    }
    followChosenMonitor();
}

QSharedPointer<IDeskCapture> AbsScreenSync::acquireWorking(int index) {
    DeskDuplManager *manager = DeskDuplManager::instance();
    QSharedPointer<IDeskCapture> capturer = manager->acquireCapturer(index);
    // A capturer that could not be set up (its monitor left just now) makes no frames: the
    // monitor is taken again when the manager says it is back.
    if (capturer && capturer->originSize().width() <= 0) {
        qWarning().noquote() << "[AbsScreenSync]: The capturer of" << manager->monitorText(index)
                             << "makes no frames";
        releaseCapturer(capturer, index);
        capturer.reset();
    }
    return capturer;
}

void AbsScreenSync::followChosenMonitor() {
    if (m_unloaded) {
        return;
    }
    DeskDuplManager *manager = DeskDuplManager::instance();
    QSharedPointer<IDeskCapture> old;
    {
        QMutexLocker lock(&m_capturerMutex);
        old.swap(m_capturer);
    }
    if (old) {
        qInfo().noquote() << "[AbsScreenSync]: The " + m_options.id << "is disconnected from the "
                          << manager->monitorText(m_sourceIndex.load()) << "capturer.";
        releaseCapturer(old, m_sourceIndex.load());
    }

    const QList<int> monitors = manager->allCapturer();
    if (monitors.isEmpty()) {
        qWarning() << "[AbsScreenSync]: DeskDuplManager is empty.";
        return;
    }
    // No choice means the primary monitor, which the manager lists first; a chosen monitor that
    // is not on the screen stays chosen while the primary stands in for it.
    const int chosen = m_chosenIndex.load();
    int index = chosen != kNoSource && monitors.contains(chosen) ? chosen : monitors.first();
    QSharedPointer<IDeskCapture> capturer = acquireWorking(index);
    if (!capturer && index != monitors.first()) {
        index = monitors.first();
        capturer = acquireWorking(index);
    }
    if (chosen != kNoSource && index != chosen) {
        qInfo().noquote() << "[AbsScreenSync]: The chosen monitor" << manager->monitorText(chosen)
                          << "is not on the screen: the " + m_options.id
                          << "follows the primary monitor" << manager->monitorText(index)
                          << "until it is back";
    }
    if (!capturer) {
        // Seen when monitors change quickly; the manager's next report of them tries again.
        qWarning().noquote() << "[AbsScreenSync]: The list of capturer is not empty, but the "
                                "first capturer has not been acquired, capturer id: "
                             << manager->monitorText(index);
        return;
    }

    const QSize origin = capturer->originSize();
    if (origin.width() > 0 && origin.height() > 0) {
        const QSize wanted(kFrameWidth, frameHeightFor(origin));
        if (capturer->outputSize() != wanted) {
            capturer->setOutputSize(wanted);
        }
    }
    // The capturer's frames come from its capture thread straight to this thread.
    connect(capturer.data(), SIGNAL(frameTick(QImage)), this, SLOT(frameInput(QImage)),
            Qt::QueuedConnection);
    qInfo().noquote() << "[AbsScreenSync]: The " + m_options.id << "is connected from the "
                      << manager->monitorText(index) << "capturer"
                      << "\r\n outputSize: " << capturer->outputSize();

    QSharedPointer<IDeskCapture> replaced;
    int replacedIndex = kNoSource;
    bool refused = false;
    {
        QMutexLocker lock(&m_capturerMutex);
        // unload may have run meanwhile on the main thread: then the capturer goes straight back.
        refused = m_unloaded;
        if (!refused) {
            replaced.swap(m_capturer);
            replacedIndex = m_sourceIndex;
            m_capturer = capturer;
            m_sourceIndex = index;
        }
    }
    if (refused) {
        releaseCapturer(capturer, index);
        return;
    }
    if (replaced) {
        releaseCapturer(replaced, replacedIndex);
    }
    invalidateLastFrame();
    Q_EMIT inputSourceChanged(index);
}

void AbsScreenSync::invalidateLastFrame() {
    m_generation.fetch_add(1);
    QSharedPointer<IDeskCapture> capturer;
    {
        QMutexLocker lock(&m_capturerMutex);
        capturer = m_capturer;
    }
    if (capturer) {
        capturer->repeatLastFrame();
    }
}

void AbsScreenSync::setBlurStrength(float strength) {
    m_blurStrength = clampedBlur(strength);
    invalidateLastFrame();
    saveSetting(ConfigKeys::Effect::blurStrength, m_blurStrength.load());
}

void AbsScreenSync::setSaturationStrength(float strength) {
    m_saturationStrength = std::isfinite(strength) ? double(strength) : kDefaultSaturation;
    invalidateLastFrame();
    saveSetting(ConfigKeys::Effect::saturationStrength, m_saturationStrength.load());
}

void AbsScreenSync::onCtlDirChanged(uint32_t dir) {
    m_installDirection = dir;
    invalidateLastFrame();
}

void AbsScreenSync::onCtlBrightnessChanged(float) {}

void AbsScreenSync::onCtlKindNameChanged(QString) {}

void AbsScreenSync::onCtlEnableChanged(bool) {}

int AbsScreenSync::blurKernelSize(double strength) {
    const int k = int(clampedBlur(strength) * double(kLargestKernel));
    return k % 2 == 0 ? k + 1 : k;
}

GM_RGB AbsScreenSync::adjustColor(GM_RGB color, double saturationStrength) {
    const int value = std::max({color.r, color.g, color.b});
    const int least = std::min({color.r, color.g, color.b});
    if (saturationStrength == 0.0 || value == least) {
        return color; // no change asked for, or a grey, which has no hue to saturate
    }
    // Hue and value stay: every channel keeps its place between the value and the least
    // channel, and that span grows or shrinks with the saturation. Straight from the bytes,
    // without a trip through another colour model per LED.
    const double saturation = double(value - least) / double(value);
    const double wanted = std::clamp(saturation + saturationStrength, 0.0, 1.0);
    const double scale = wanted * double(value) / double(value - least);
    const auto channel = [&](uint8_t c) {
        return uint8_t(std::lround(double(value) - double(value - c) * scale));
    };
    return GM_RGB{channel(color.r), channel(color.g), channel(color.b)};
}

int AbsScreenSync::frameHeightFor(QSize monitor) {
    if (monitor.width() <= 0 || monitor.height() <= 0) {
        return 0;
    }
    const double h = double(kFrameWidth) / (double(monitor.width()) / double(monitor.height()));
    return std::max(1, int(h));
}

int AbsScreenSync::nearestSource(int dst, int dstSize, int srcSize) {
    if (dstSize <= 0 || srcSize <= 0) {
        return 0;
    }
    // Qt's raster engine steps through the source in 16.16 fixed point from the first pixel's
    // centre; doing the same keeps each LED on the pixel a scaled copy of the strip would show.
    const double scale = double(dstSize) / double(srcSize);
    const qint64 step = qint64(65536.0 / scale);
    const qint64 src = (qint64(std::ceil(0.5 * double(step))) - 1 + qint64(dst) * step) >> 16;
    return int(std::clamp<qint64>(src, 0, srcSize - 1));
}

void AbsScreenSync::fillColors(ColorFrame &colors,
                               const std::function<GM_RGB(int led)> &colorOf) const {
    const int n = int(m_ctlOptions.nbLeds);
    int k = 0;
    for (QVector<GM_RGB> &line : colors) {
        GM_RGB *out = line.data();
        for (int j = 0, size = line.size(); j < size; ++j, ++k) {
            out[j] = k < n ? colorOf(k) : GM_RGB{};
        }
    }
}

void AbsScreenSync::fillBlack(ColorFrame &colors) {
    for (QVector<GM_RGB> &line : colors) {
        std::fill(line.begin(), line.end(), GM_RGB{});
    }
}

void AbsScreenSync::sampleStrip(const QImage &frame, const QRect &strip,
                                Qt::Orientation orientation, bool reversed,
                                ColorFrame &colors) const {
    const QRect area = strip & frame.rect();
    const int n = int(m_ctlOptions.nbLeds);
    if (area.isEmpty() || area != strip || n <= 0) {
        fillBlack(colors);
        return;
    }
    if (orientation == Qt::Horizontal) {
        const int y = area.y() + nearestSource(0, 1, area.height());
        fillColors(colors, [&](int k) {
            return adjustColor(pixelAt(frame, area.x() + nearestSource(k, n, area.width()), y));
        });
        return;
    }
    const int x = area.x() + nearestSource(0, 1, area.width());
    fillColors(colors, [&](int k) {
        const int along = reversed ? n - 1 - k : k;
        return adjustColor(pixelAt(frame, x, area.y() + nearestSource(along, n, area.height())));
    });
}

const QImage &AbsScreenSync::prepare(const QImage &frame) {
    const QImage *source = &frame;
    if (frame.format() != QImage::Format_RGBA8888) {
        m_converted = frame.convertToFormat(QImage::Format_RGBA8888);
        source = &m_converted;
    }

    const bool mirror = m_installDirection.load(std::memory_order_relaxed) == 1;
    const bool screenshot = screenshotDue();
    const int k = blurKernelSize(m_blurStrength.load(std::memory_order_relaxed));
    if (k > 1) {
        if (k != m_kernelSize) {
            const cv::Mat weights = cv::getGaussianKernel(k, 0, CV_32F);
            m_kernel.assign(weights.ptr<float>(), weights.ptr<float>() + k);
            m_kernelSize = k;
        }
        // Only what the mode reads is blurred (the whole frame when a screenshot is due). The
        // filter reads the pixels around the region as it would for the whole frame, so the
        // region comes out as a whole-frame blur would give it.
        const QRect frameRect = source->rect();
        QRect region = screenshot ? frameRect : sampledRegion(source->size()) & frameRect;
        if (mirror) {
            region.moveLeft(frameRect.width() - region.x() - region.width());
        }
        ensureImage(m_blurred, source->size());
        if (!region.isEmpty()) {
            const cv::Rect roi(region.x(), region.y(), region.width(), region.height());
            const cv::Mat weights(k, 1, CV_32F, m_kernel.data());
            cv::Mat out = matOf(m_blurred)(roi);
            cv::sepFilter2D(matOf(*source)(roi), out, -1, weights, weights);
        }
        source = &m_blurred;
    }
    if (screenshot) {
        takeScreenshot(*source);
    }
    if (mirror) {
        ensureImage(m_mirrored, source->size());
        cv::Mat out = matOf(m_mirrored);
        cv::flip(matOf(*source), out, 1);
        source = &m_mirrored;
    }
    return *source;
}

void AbsScreenSync::frameInput(QImage frame) {
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0) {
        return;
    }
    ColorFrame *colors = &m_colors[m_colorIndex];
    const quint64 generation = m_generation.load();
    if (m_hasLastColors && frame.cacheKey() == m_lastFrameKey && generation == m_lastGeneration &&
        !screenshotDue()) {
        // The capturer sent the same picture again: so are the colours.
        Q_EMIT updateColors(*colors);
        countFrame();
        return;
    }
    m_colorIndex ^= 1;
    colors = &m_colors[m_colorIndex];
    processFrame(prepare(frame), *colors);
    m_lastFrameKey = frame.cacheKey();
    m_lastGeneration = generation;
    m_hasLastColors = true;
    Q_EMIT updateColors(*colors);
    countFrame();
}

void AbsScreenSync::countFrame() {
    m_frameTimeSum += m_frameTimer.restart();
    if (++m_frameCount > kStatisticsFrames) {
        qDebug().noquote() << "[[loop]][AbsScreenSync]: " + m_ctlOptions.id
                           << "avg frame time: " << double(m_frameTimeSum) / m_frameCount << "ms";
        m_frameTimeSum = 0;
        m_frameCount = 0;
    }
}

bool AbsScreenSync::screenshotDue() const {
    return !m_screenshotFolder.isEmpty() && m_screenshotTimer.elapsed() > kScreenshotIntervalMs;
}

void AbsScreenSync::takeScreenshot(const QImage &blurred) {
    m_screenshotTimer.restart();
    const QImage copy = blurred.copy();
    const QString path = m_screenshotFolder + QLatin1Char('/') + m_options.id +
                         QDateTime::currentDateTime().toString(kScreenshotTime) +
                         QStringLiteral(".png");
    // PNG encoding never runs on the screen-sync thread; a failed save changes nothing. The
    // folder keeps only the newest screenshots, or a long run would fill the disk.
    QThreadPool::globalInstance()->start([copy, path, folder = m_screenshotFolder] {
        // The picture of the user's screen is the user's alone: the encoder would make the file
        // by the umask.
        if (PrivateFiles::prepareFile(path)) {
            copy.save(path);
        }
        QDir screenshots(folder);
        LogManager::keepNewestFiles(screenshots, LogManager::kKeptScreenshots,
                                    QStringLiteral("*.png"));
    });
}
