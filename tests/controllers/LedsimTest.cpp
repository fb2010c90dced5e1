/*
 * Runs the ledsim program as a separate process and checks it from outside, by its output, its
 * exit and the link it makes. The first test takes the terminal path from the first line printed,
 * lets DeviceManager find the strip through the link, sends one frame and looks for its colours in
 * the printed text. The second starts the program without a display and compares exit code and
 * message for each set of arguments.
 */
#include "ControllerTestSupport.h"
#include "DeviceManager.h"
#include "SerialPortCatalogue.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ControllerTest;
using TestSupport::waitUntil;

// The virtual strip, run as its own program, is found, identified and driven like a device.
TEST(Ledsim, DeviceManagerRegistersTheVirtualStripAndItShowsTheFrames) {
    QTemporaryDir links;
    const QString link = links.filePath("ttyLedsim");
    QProcess ledsim;
    ledsim.setProcessChannelMode(QProcess::SeparateChannels);
    ledsim.start(TestSupport::binDir() + "/ledsim",
                 {"--headless", "--model", "GM6120", "--serial", "0A0B0C0D", "--link", link});
    ASSERT_TRUE(ledsim.waitForStarted(TestSupport::kWaitMs));
    QByteArray output;
    // Each read drains the process's buffer, so the text is gathered in output; later checks can
    // still find lines that came in during an earlier wait.
    auto readOutput = [&] {
        output += ledsim.readAllStandardOutput();
        return output;
    };
    ASSERT_TRUE(waitUntil([&] { return readOutput().contains('\n'); }));
    const QString tty = QString::fromLocal8Bit(output.left(output.indexOf('\n')));
    EXPECT_TRUE(tty.startsWith("/dev/pts/")) << tty.toStdString();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), tty);

    ScopedEnv ports(SerialPortCatalogue::kEnvironmentVariable, link.toLocal8Bit());
    ScopedCurrentDir program(TestSupport::binDir());
    {
        DeviceManager manager;
        QSignalSpy added(&manager, &DeviceManager::newController);
        ASSERT_TRUE(waitUntil([&] { return added.size() == 1; }));
        const QString id = added.first().first().toString();
        // The id joins the model and serial given on the command line with a colon.
        EXPECT_EQ(id, "GM6120:0A0B0C0D");
        const AbsRGBControllerPtr controller = manager.controller(id);
        ASSERT_FALSE(controller.isNull());
        EXPECT_EQ(controller->controlOptions().nbLeds, 120u);

        controller->setBrightness(1.0f);
        QVector<GM_RGB> frame(120, GM_RGB{0, 0, 0});
        frame[0] = {0x10, 0x20, 0x30};
        frame[1] = {0x40, 0x50, 0x60};
        controller->update(frame);
        ASSERT_TRUE(waitUntil([&] {
            return readOutput().contains("leds 120 first #102030 #405060 #000000");
        })) << output.toStdString();
        EXPECT_TRUE(output.contains("frame 1 leds 120"));
    }
    // The manager and the controller handle are gone by now; what they left to deleteLater is
    // destroyed here, while the strip's process still runs.
    runDeferredDeletes();

    ledsim.terminate();
    ASSERT_TRUE(ledsim.waitForFinished(TestSupport::kWaitMs));
    // A process killed by an unhandled SIGTERM would count as CrashExit, so this shows that ledsim
    // ends by itself.
    EXPECT_EQ(ledsim.exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(QFileInfo(link).isSymLink()); // the strip takes its name with it
}

// Help and a wrong option work from a plain terminal; a window without a display is refused
// with a hint instead of Qt's abort.
TEST(Ledsim, AnswersWithoutADisplay) {
    QProcessEnvironment terminal = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too, since a platform such as offscreen would let a window open without
    // a display.
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        terminal.remove(variable);
    }
    // The serial is hex: 66 digits make 33 bytes, one over the limit of 32.
    const struct {
        QStringList args;
        int exitCode;
        const char *told; // on standard output and standard error
    } cases[] = {
        {{"--help"}, 0, "--headless"},
        {{"--no-such-option"}, 1, "Unknown option 'no-such-option'"},
        {{}, 1, "no display to show the strip on; --headless prints its frames instead"},
        {{"--headless", "--serial", QString(66, 'A')}, 2, "the serial must be at most 32 bytes"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.args.join(' ').toStdString());
        QProcess ledsim;
        ledsim.setProcessEnvironment(terminal);
        ledsim.start(TestSupport::binDir() + "/ledsim", test.args);
        ASSERT_TRUE(ledsim.waitForFinished(TestSupport::kWaitMs));
        EXPECT_EQ(ledsim.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(ledsim.exitCode(), test.exitCode);
        const QByteArray told = ledsim.readAllStandardOutput() + ledsim.readAllStandardError();
        EXPECT_TRUE(told.contains(test.told)) << told.toStdString();
    }
}
