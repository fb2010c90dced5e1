#pragma once

#include <QtGlobal>

#include <functional>

// The X server going away (the session ends, the server crashes) ends the program the way a
// termination request does: strips dark, settings saved, a clean exit status.
//
// Qt's display plug-in, on finding its connection broken, says so in one warning on the main
// thread and calls exit(1) right after. Left alone, that exit runs the static destructors and
// exit handlers while the port, capture and sound threads still work: crashes, strips left
// lit, nothing saved. The warning is the moment to act, and the only one that always comes
// first and on the thread that owns what has to be released:
// - a connection of our own breaks at the same instant as Qt's; a quit sent from it is only
//   carried out when the event loop returns, while Qt's dispatcher, in that same pass, has
//   already called exit(1) — a race that a loaded machine loses;
// - an exit handler installed at start-up runs after everything registered later (statics
//   created during the run, Qt's own) has been destroyed.
// So the warning, seen in the message handler, installs an exit handler there and then: the
// last one registered, it is the first to run inside Qt's exit(1), before any static
// destructor, on the main thread. It runs the program's end and leaves the process with
// _Exit, so nothing that needs the dead display (QApplication's destruction, static
// destructors) runs after it. The end is not run inside the message handler itself: Qt sends
// what is said there straight to standard error, and the end's own lines belong in the log.
class DisplayLoss {
public:
    static constexpr int kExitStatus = 0; // as after a termination request

    // Installs its own message handler, which hands every message on to logging first. end is
    // run once, on the main thread, when the display is lost. It must not run an event loop:
    // each pass would go back into Qt's dispatcher, which ends the process.
    DisplayLoss(QtMessageHandler logging, std::function<void()> end);
    ~DisplayLoss();
    DisplayLoss(const DisplayLoss &) = delete;
    DisplayLoss &operator=(const DisplayLoss &) = delete;

private:
    static void messageHandler(QtMsgType type, const QMessageLogContext &context,
                               const QString &message);
    static void endAfterLoss();
};
