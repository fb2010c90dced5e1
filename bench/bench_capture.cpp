// Per-frame cost of the three capture modes against what a simple program would do
// (QScreen::grabWindow, then QImage::scaled), at 1920x1080 and 3840x2160, scaled to 120 pixels
// wide. The benchmark starts its own Xvfb with one screen of each size, so the figures of one run
// compare like with like; the ratios at the end are what matters, not the absolute times.

#include "CaptureContext.h"
#include "FrameResizer.h"
#include "Utils.h"
#include "XDamageCapturer.h"
#include "XGetImageCapturer.h"
#include "XShmCapturer.h"
#include "XcbDisplay.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QMap>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The index is at once the X screen number, the place in kScreenNames and the place in Qt's screen
// list that runBaseline() looks up, so both arrays must keep the same order and length.
const QSize kScreens[] = {QSize(1920, 1080), QSize(3840, 2160)};
const char *const kScreenNames[] = {"1920x1080", "3840x2160"};
constexpr int kSyncWidth = 120;

// The private X server: one screen per size, display number chosen by the server itself.
class BenchServer {
public:
    // Starts the server and waits for the display number, which -displayfd 1 makes it write to
    // standard output, ended by a newline, once it takes connections. Returns false when the
    // process ends, or cannot be started, before that line is in.
    bool start() {
        QStringList args = {QStringLiteral("-displayfd"), QStringLiteral("1"),
                            QStringLiteral("-nolisten"),  QStringLiteral("tcp"),
                            QStringLiteral("+extension"), QStringLiteral("RANDR")};
        for (int i = 0; i < 2; ++i) {
            args << QStringLiteral("-screen") << QString::number(i)
                 << QStringLiteral("%1x%2x24").arg(kScreens[i].width()).arg(kScreens[i].height());
        }
        m_process.start(QStringLiteral("Xvfb"), args);
        QByteArray out;
        while (!out.contains('\n')) {
            if (m_process.state() == QProcess::NotRunning) {
                return false;
            }
            m_process.waitForReadyRead(100);
            out += m_process.readAllStandardOutput();
        }
        // The line "7\n" becomes ":7"; the screen is added later, as in ":7.1".
        m_display = QStringLiteral(":%1").arg(out.trimmed().toInt());
        return true;
    }
    ~BenchServer() {
        // Ask the server to end and give it up to ten seconds, so that the process is normally
        // gone before QProcess is destroyed.
        m_process.terminate();
        m_process.waitForFinished(10000);
    }
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

// A full-screen window whose colour changes on every call, so that the whole screen is new.
class ScreenChanger {
public:
    // The display text carries the screen: for ":7.1" xcb_connect() sets screenNumber to 1 and the
    // loop steps once from the first root to the second. The window covers that root only.
    explicit ScreenChanger(const QString &display) {
        int screenNumber = 0;
        m_c = xcb_connect(display.toLocal8Bit().constData(), &screenNumber);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_c));
        for (int i = 0; i < screenNumber; ++i) {
            xcb_screen_next(&it);
        }
        // The values must stand in the order of their mask bits: the back pixel first, then
        // override-redirect, which keeps a window manager from placing or framing the window.
        const std::uint32_t values[] = {0x000000, 1};
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, it.data->root, 0, 0,
                          it.data->width_in_pixels, it.data->height_in_pixels, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_c, m_window);
        sync();
    }
    ~ScreenChanger() { xcb_disconnect(m_c); }
    void change() {
        // The step is not zero modulo 2^24, so two colours in a row always differ: 0x000000,
        // 0x102030, 0x204060 and so on.
        m_color = (m_color + 0x102030) & 0xFFFFFF;
        xcb_change_window_attributes(m_c, m_window, XCB_CW_BACK_PIXEL, &m_color);
        // A new back pixel alone repaints nothing; clearing does. Width and height 0 mean up to
        // the window's far edges.
        xcb_clear_area(m_c, 0, m_window, 0, 0, 0, 0);
        sync();
    }

private:
    // A round trip: the reply comes after the server has handled the earlier requests of this
    // connection, so the new colour is drawn before a capturer on another connection looks. The
    // reply is allocated by xcb and freed here.
    void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_window = 0;
    std::uint32_t m_color = 0;
};

// The capturers' tick, reachable from here; the capturers stay on this thread, so their own
// timers only run when this program lets the event loop run.
struct ShmTicker : XShmCapturer {
    using XShmCapturer::onFrameTimer;
};
struct DamageTicker : XDamageCapturer {
    using XDamageCapturer::onFrameTimer;
};
struct GetImageTicker : XGetImageCapturer {
    using XGetImageCapturer::onFrameTimer;
};

// Describes the first monitor of the display. When the display does not open or lists no monitor,
// the context carries the name alone and the capturer's init() has to decide.
CaptureContext contextFor(const QString &display) {
    XcbDisplay x;
    CaptureContext context;
    context.displayName = display;
    if (x.open(display) == HResult::Ok && !x.monitors().isEmpty()) {
        context.monitor = x.monitors().first().id;
        context.geometry = x.monitors().first().rect;
    }
    return context;
}

// Multiplies before dividing, since 120 / 1920 would be 0 in whole numbers. Both screens give the
// same size: 1080 * 120 / 1920 and 2160 * 120 / 3840 are 67.5, cut to 67, so 120x67.
QSize syncSize(QSize screen) {
    return QSize(kSyncWidth, screen.height() * kSyncWidth / screen.width());
}

// Times one tick of a capturer, called by hand instead of by its timer. With changing set, the
// screen is repainted before each tick with the clock stopped; with pumpEvents set, the event loop
// runs within the measured time, so the cost of taking in notifications counts as part of the
// frame.
template <typename Capturer>
void runCapturer(benchmark::State &state, const QString &display, QSize screen, bool changing,
                 bool pumpEvents) {
    ScreenChanger changer(display);
    Capturer capturer;
    if (!capturer.init(contextFor(display))) {
        state.SkipWithError("the capturer cannot capture this display");
        return;
    }
    QImage last;
    QObject::connect(&capturer, &IDeskCapture::frameTick, [&last](QImage f) { last = f; });
    capturer.setOutputSize(syncSize(screen));
    // One tick and one turn of the event loop go by unmeasured, so what a capturer does only for
    // its first frame stays out of the figures.
    capturer.onFrameTimer();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        if (changing) {
            state.PauseTiming();
            changer.change();
            state.ResumeTiming();
        }
        if (pumpEvents) {
            // The damage notification reaches the capturer through its socket notifier.
            QCoreApplication::processEvents();
        }
        capturer.onFrameTimer();
    }
    // A capturer that sends nothing for a static screen still passes, with the frame kept from the
    // tick before the loop; one that never delivered leaves a null image and is reported.
    if (last.size() != syncSize(screen)) {
        state.SkipWithError("no frame of the requested size");
    }
}

// The scaling alone, as every capture mode does it per frame: a whole screen in, the sync size
// out, with the previous frame still held by its consumer as the screen-sync thread holds it.
void runResizer(benchmark::State &state, QSize screen) {
    // Four bytes per pixel; the width is widened first so the product is computed as size_t. The
    // fill below varies from byte to byte, so the scaler does not average one flat colour.
    std::vector<uchar> picture(static_cast<size_t>(screen.width()) * screen.height() * 4);
    for (size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<uchar>(i * 7 / 3);
    }
    FrameResizer resizer;
    resizer.setOutputSize(syncSize(screen));
    QImage held;
    for (auto _ : state) {
        QImage frame = resizer.resizeToImage(picture.data(), screen.width(), screen.height(),
                                             screen.width() * 4);
        benchmark::DoNotOptimize(frame.constBits());
        // The previous frame is let go only here, after the new one is made, so the resizer finds
        // its last image still in use on each call.
        held = frame;
    }
    if (held.size() != syncSize(screen)) {
        state.SkipWithError("no frame of the requested size");
    }
}

// The simple program's way, measured through Qt's own connection. The repaint is kept out of the
// time, as in runCapturer(), so the figures can be divided by each other.
void runBaseline(benchmark::State &state, const QString &display, int screenIndex,
                 Qt::TransformationMode mode) {
    ScreenChanger changer(display);
    // value() gives null instead of failing when Qt lists fewer screens than the server has.
    QScreen *screen = QGuiApplication::screens().value(screenIndex);
    if (screen == nullptr) {
        state.SkipWithError("Qt does not see the screen");
        return;
    }
    const QSize size = syncSize(screen->size());
    for (auto _ : state) {
        state.PauseTiming();
        changer.change();
        state.ResumeTiming();
        // Keeping the aspect ratio could make the picture a pixel narrower than 120x67, as 67 is
        // already rounded down.
        QImage frame = screen->grabWindow(0).toImage().scaled(size, Qt::IgnoreAspectRatio, mode);
        benchmark::DoNotOptimize(frame.constBits());
    }
}

// Keeps every run's real time per frame for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (!run.error_occurred) {
                // "<case>/<screen>" without the options Google Benchmark appends.
                QString name = QString::fromStdString(run.benchmark_name());
                // "mode0_shm_static/1920x1080/min_time:0.500/real_time" is cut to
                // "mode0_shm_static/1920x1080", the key printRatios() builds. A name without that
                // option is kept whole.
                name = name.left(name.indexOf(QStringLiteral("/min_time")));
                times[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Milliseconds per frame, the unit set at registration. Runs that ended in an error have no
    // entry.
    QMap<QString, double> times;
};

struct Row {
    const char *name;
    const char *label;
};
// The order is part of the code: main() registers the cases by index, and printRatios() divides by
// rows 0 and 1.
const Row kRows[] = {
    {"baseline_grab_scaled_smooth", "QScreen::grabWindow + QImage::scaled (smooth)"},
    {"baseline_grab_scaled_fast", "QScreen::grabWindow + QImage::scaled (fast)"},
    {"mode0_shm_changing", "mode 0, whole screen changed every frame"},
    {"mode0_shm_static", "mode 0, static screen"},
    {"mode1_damage_changing", "mode 1, whole screen changed every frame"},
    {"mode2_getimage", "mode 2, whole screen changed every frame"},
    {"mode2_getimage_static", "mode 2, static screen (copied, not sent)"},
};

void printRatios(const RatioReporter &reporter) {
    std::printf("\nPer-frame cost (real time, ms) and how many times cheaper than the baseline\n");
    std::printf("%-48s", "case");
    for (const char *screen : kScreenNames) {
        std::printf(" | %9s ms  x smooth  x fast", screen);
    }
    std::printf("\n");
    for (const Row &row : kRows) {
        std::printf("%-48s", row.label);
        for (const char *screen : kScreenNames) {
            auto time = [&](const char *name) {
                return reporter.times.value(QStringLiteral("%1/%2").arg(name, screen), -1.0);
            };
            const double t = time(row.name);
            const double smooth = time(kRows[0].name);
            const double fast = time(kRows[1].name);
            // A case that was filtered out or failed has no time, gets -1 and is printed as
            // dashes.
            if (t <= 0) {
                std::printf(" | %12s %8s %6s", "-", "-", "-");
                continue;
            }
            // A case of 2 ms against a smooth baseline of 10 ms shows 5.0: above 1 is cheaper than
            // the baseline.
            std::printf(" | %12.4f %8.1f %6.1f", t, smooth / t, fast / t);
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char **argv) {
    // Declared before the application object, so it is destroyed after it and the server outlives
    // Qt's connection.
    BenchServer server;
    if (!server.start()) {
        std::fprintf(stderr, "bench_capture: Xvfb did not start\n");
        return 1;
    }
    // Both variables must be set before QGuiApplication is constructed, which picks its platform
    // and connects there.
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    // The capturers' set-up lines would break up the table.
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false\ndefault.debug=false"));

    benchmark::Initialize(&argc, argv);
    for (int i = 0; i < 2; ++i) {
        const QString display = QStringLiteral("%1.%2").arg(server.display()).arg(i);
        const QSize screen = kScreens[i];
        const std::string suffix = std::string("/") + kScreenNames[i];
        // Used only within this turn of the loop, so it may capture by reference. The bodies
        // passed to it run later, from RunSpecifiedBenchmarks(), and therefore copy the display,
        // index and size. MinTime() also adds the name part that RatioReporter cuts off.
        auto add = [&](const char *name, std::function<void(benchmark::State &)> body) {
            benchmark::RegisterBenchmark((name + suffix).c_str(),
                                         [body](benchmark::State &state) { body(state); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(0.5);
        };
        add(kRows[0].name,
            [=](benchmark::State &s) { runBaseline(s, display, i, Qt::SmoothTransformation); });
        add(kRows[1].name,
            [=](benchmark::State &s) { runBaseline(s, display, i, Qt::FastTransformation); });
        add(kRows[2].name,
            [=](benchmark::State &s) { runCapturer<ShmTicker>(s, display, screen, true, false); });
        add(kRows[3].name,
            [=](benchmark::State &s) { runCapturer<ShmTicker>(s, display, screen, false, false); });
        // The one mode that needs events pumped: without them its damage notifications would not
        // be read between ticks.
        add(kRows[4].name, [=](benchmark::State &s) {
            runCapturer<DamageTicker>(s, display, screen, true, true);
        });
        add(kRows[5].name, [=](benchmark::State &s) {
            runCapturer<GetImageTicker>(s, display, screen, true, false);
        });
        add(kRows[6].name, [=](benchmark::State &s) {
            runCapturer<GetImageTicker>(s, display, screen, false, false);
        });
        // Has no row in kRows, so it shows in the benchmark's own table but not among the ratios.
        add("resizer_to_sync_size", [=](benchmark::State &s) { runResizer(s, screen); });
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
