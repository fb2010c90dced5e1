#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>

// Standard error, written so that it can neither hold the program up nor end it. Whoever holds
// its other end (a terminal paused with Ctrl+S or whose foreground is another job, a launcher
// that never drains its pipe, `| less` left on a page, `| head` gone) decides nothing: a line it
// cannot take at once is dropped and counted, and once it has gone for good nothing more is written
// to it. The same holds for every other writer of descriptor 2 in the process (a library's
// warning, the sanitizers' runtime): their lines reach standard error through the program.
class ConsoleOutput {
public:
    enum class Outcome {
        Written,
        Dropped, // not taken now; counted
        Closed,  // this line found standard error gone; it is no longer written to
        Silent,  // standard error went earlier, or the process had none
    };

    // First thing in main, before any thread: a broken pipe no longer ends the process,
    // standard error gets a description of its own that never waits, descriptor 2 a reader of
    // the program's own, and Qt's messages go there until the logging takes them over.
    static void setUp();
    // The user's standard error, for a program started from here (a child of fork gets it as its
    // descriptor 2 by itself). Async-signal-safe.
    static int originalDescriptor();

    // One whole line, written now or not at all. Any thread; lines of different threads never
    // mix.
    static Outcome writeLine(const char *text, std::size_t size);
    // The lines dropped since the last call.
    static quint64 takeDroppedLines();
    // The same write for a crash handler: no lock, nothing counted, async-signal-safe. What the
    // other writers wrote before it is passed on first.
    static void writeFromSignalHandler(const char *text, std::size_t size);

    // Qt's messages in Qt's own format, for the times no logging takes them.
    static void messageHandler(QtMsgType type, const QMessageLogContext &context,
                               const QString &message);
};
