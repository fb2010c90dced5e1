// A virtual LED strip: a pseudo-terminal that answers like an LED controller and shows the
// frames it receives, in a window or as one line per frame.
#include "DisplaySetting.h"
#include "GMHandshake.h"
#include "SessionBusCheck.h"
#include "StripView.h"
#include "VirtualStrip.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSerialPortInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signal handler writes to the second end and the event loop watches the first.
int gSignalPipe[2] = {-1, -1};

// A signal can interrupt any code, so the handler only calls write, which is allowed there.
// Quitting is left to the event loop.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// The prefix is compared in upper case, so "gm6120" passes too. The loop then limits the rest to
// ASCII letters and digits.
bool isModelCode(const QByteArray &model) {
    if (model.size() != 6 || !model.toUpper().startsWith("GM")) {
        return false;
    }
    for (char c : model) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// Returns the first port whose USB vendor and product numbers match, or an empty string when there
// is none.
QString ch340Port() {
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        if (info.vendorIdentifier() == 0x1a86 &&
            (info.productIdentifier() == 0x7523 || info.productIdentifier() == 0x5523)) {
            return info.portName();
        }
    }
    return QString();
}

// A missing file, broken JSON or an unknown model all end in an empty list rather than an error.
// StripView then spreads the LEDs over the four edges itself.
QVector<int> modelLines(const QByteArray &model) {
    QFile file(QCoreApplication::applicationDirPath() + "/controler_config/GMController.json");
    QVector<int> lines;
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonObject entry = QJsonDocument::fromJson(file.readAll())
                                      .object()
                                      .value(QString::fromLatin1(model))
                                      .toObject();
        for (const QJsonValue &v : entry.value("lines").toArray()) {
            lines.append(v.toInt());
        }
    }
    return lines;
}

// The program opens its window in the middle of the screen, after the strip: a strip window
// opened anywhere near the middle ends up behind it. The strip takes the lower right corner of
// the screen, small enough to lie beside the program's window on a desktop screen, and stays
// above other windows, since on a laptop screen the program's window covers every corner.
void placeInCorner(QWidget *view) {
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    constexpr int kMinWidth = 300;
    constexpr int kScreenShare = 6;
    // Room for the window manager's frame, which is known only once the window is shown.
    constexpr int kFrameRoom = 40;
    constexpr int kGap = 8;
    const QSize full = view->size();
    const QRect area = screen->availableGeometry();
    // A sixth of the screen width, but at least 300 and at most the view's own width: 1920 gives
    // 320, and the height follows as 210. The view must come in at least 300 wide, since clamp
    // needs its lower bound not to exceed the upper.
    const int width = std::clamp(area.width() / kScreenShare, kMinWidth, full.width());
    view->resize(width, width * full.height() / full.width());
    // Changing a window flag hides a window that is already shown, so this function belongs before
    // show().
    view->setWindowFlag(Qt::WindowStaysOnTopHint);
    // QRect::right() and bottom() name the last pixel inside, hence the + 1. On a free area of
    // 1920 x 1080 from the origin, a view of 320 x 210 goes to (1582, 822).
    view->move(area.right() + 1 - view->width() - kGap - kFrameRoom / 4,
               area.bottom() + 1 - view->height() - kGap - kFrameRoom);
}

// Messages go to stderr, so that stdout carries only the terminal path and the frame lines for a
// program reading them.
void say(const QString &text) {
    std::fprintf(stderr, "ledsim: %s\n", qPrintable(text));
}

} // namespace

int main(int argc, char **argv) {
    bool headless = false;
    // The arguments are searched by hand because the kind of application object depends on the
    // answer, and the parser runs only once that object exists.
    for (int i = 1; i < argc; ++i) {
        headless = headless || qstrcmp(argv[i], "--headless") == 0;
    }
    // Without a display a window cannot be made, but help and a wrong option still work.
    const bool windowless = headless || !hasDisplaySetting(argc, argv);
    // A window is drawn by a thread that would wait for ever on a bus that never answers.
    if (!windowless &&
        SessionBusCheck::run(SessionBusCheck::kDeadlineMs) == SessionBusCheck::Answer::Silent) {
        say(QStringLiteral("the session bus at %1 did not answer; the window goes without it")
                .arg(QString::fromLocal8Bit(SessionBusCheck::leftOutAddresses())));
    }
    // QApplication needs a display, so the windowless case uses the plain core application, which
    // still has the event loop that signals and queued calls need.
    std::unique_ptr<QCoreApplication> app(windowless ? new QCoreApplication(argc, argv)
                                                     : new QApplication(argc, argv));
    QCoreApplication::setApplicationName("ledsim");

    QCommandLineParser parser;
    parser.setApplicationDescription("A virtual LED strip on a pseudo-terminal.");
    parser.addHelpOption();
    parser.addOptions({
        {"headless", "Print one line per frame instead of showing a window."},
        {"model", "Model code to answer with (6 letters or digits).", "code", "GM6120"},
        {"serial", "Serial to answer with, as hexadecimal; empty for none.", "hex", "00C0FFEE"},
        {"link", "Also name the terminal by a symbolic link at this path.", "path"},
        {"if-no-ch340", "Start only when no CH340 serial port is present."},
    });
    // Help and unknown options end the program here, before a terminal or link exists that would
    // need removing.
    parser.process(*app);

    if (!headless && windowless) {
        say("no display to show the strip on; --headless prints its frames instead");
        return 1;
    }

    const QByteArray model = parser.value("model").toLatin1();
    const QByteArray serialHex = parser.value("serial").toLatin1();
    if (!isModelCode(model)) {
        say("the model code must be 6 letters or digits starting with GM");
        return 2;
    }
    const QByteArray serial = QByteArray::fromHex(serialHex);
    // fromHex skips characters that are not hexadecimal and pads an odd count, so converting back
    // shows whether anything was lost: "ABC" comes back as "0ABC" and is refused. An empty text
    // stays empty and passes.
    if (serial.toHex().toUpper() != serialHex.toUpper()) {
        say("the serial must be hexadecimal digits, two per byte");
        return 2;
    }
    if (serial.size() > GMHandshake::maxSerialLength) {
        say(QStringLiteral("the serial must be at most %1 bytes")
                .arg(GMHandshake::maxSerialLength));
        return 2;
    }
    if (parser.isSet("if-no-ch340")) {
        const QString port = ch340Port();
        // A port that is present is an expected outcome of this option, so the exit code is 0.
        if (!port.isEmpty()) {
            say("a CH340 port is present (" + port + "), no virtual strip started");
            return 0;
        }
    }

    // Declared after the application object and therefore destroyed before it.
    VirtualStrip strip(model, serial);
    QString error;
    if (!strip.open(&error)) {
        say(error);
        return 1;
    }

    const QString link = parser.value("link");
    if (!link.isEmpty()) {
        const QFileInfo existing(link);
        // exists() follows a link, so a link left behind with its terminal gone counts as not
        // existing. Old links are replaced this way, while a real file or folder at the path is
        // kept.
        if (existing.exists() && !existing.isSymLink()) {
            say(link + " exists and is not a link; not replacing it");
            return 1;
        }
        QFile::remove(link);
        if (!QFile::link(strip.ttyPath(), link)) {
            say("cannot create the link " + link);
            return 1;
        }
    }
    std::printf("%s\n", qPrintable(strip.ttyPath()));
    // Output to a pipe is buffered in blocks; without the flush a script waiting for the path
    // would not get it yet.
    std::fflush(stdout);
    say(QStringLiteral("virtual strip %1 on %2%3")
            .arg(QString::fromLatin1(model), strip.ttyPath(),
                 link.isEmpty() ? QString() : " (" + link + ")"));

    // Ends cleanly on Ctrl+C or a termination request, so the link goes with the strip.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
        // One byte makes the first end readable, and that quits the loop. A signal that comes
        // before exec() leaves its byte waiting and takes effect once the loop runs.
        auto *notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, app.get());
        QObject::connect(notifier, &QSocketNotifier::activated, app.get(), &QCoreApplication::quit);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            std::signal(sig, onSignal);
        }
    }

    std::unique_ptr<StripView> view;
    qint64 frames = 0;
    // Arrival times in milliseconds of the frames from the last second; their count is the frame
    // rate printed.
    std::deque<qint64> recent;
    QElapsedTimer clock;
    clock.start();
    // The signals come from the reading thread. With the application as context, the calls are
    // queued to the main thread, so frames and recent below are touched there alone.
    QObject::connect(&strip, &VirtualStrip::identified, app.get(),
                     [] { say("answered the identification query"); });
    if (headless) {
        QObject::connect(&strip, &VirtualStrip::frameReceived, app.get(),
                         [&](const QVector<QColor> &leds) {
                             ++frames;
                             const qint64 now = clock.elapsed();
                             recent.push_back(now);
                             // Drops what is older than a second. With frames at 0, 500 and 1001
                             // ms, the first goes at the third and the rate reads 2.
                             while (!recent.empty() && now - recent.front() > 1000) {
                                 recent.pop_front();
                             }
                             QStringList first;
                             for (int i = 0; i < leds.size() && i < 3; ++i) {
                                 first.append(leds.at(i).name());
                             }
                             std::printf("frame %lld leds %d first %s fps %zu\n", frames,
                                         leds.size(), qPrintable(first.join(' ')), recent.size());
                             std::fflush(stdout);
                         });
    } else {
        view = std::make_unique<StripView>(modelLines(model));
        view->setWindowTitle("ledsim " + QString::fromLatin1(model) + " " + strip.ttyPath());
        QObject::connect(&strip, &VirtualStrip::frameReceived, view.get(), &StripView::showFrame);
        // Size, flag and position have to be set before the window is shown.
        placeInCorner(view.get());
        view->show();
    }

    const int result = app->exec();
    // Ends the reading thread while the view and the counters its frames lead to still exist.
    strip.close();
    // Another run may have pointed the link at its own terminal meanwhile; it is removed only if
    // it still leads to this one.
    if (!link.isEmpty() && QFileInfo(link).symLinkTarget() == strip.ttyPath()) {
        QFile::remove(link);
    }
    return result;
}
