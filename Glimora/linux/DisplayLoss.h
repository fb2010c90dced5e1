#pragma once

#include <QtGlobal>

#include <functional>

// The X server going away (the session ends, the server crashes) ends the program the way a
// termination request does: strips dark, settings saved, a clean exit status, and whatever
// dialog, colour picker or message box was open ends as if the user had closed it, wherever
// it was parented.
//
// Qt's display plug-in, on finding its connection broken, says so in one warning on the main
// thread and calls exit(1) right after, from inside whatever event loop runs then, nested
// dialogs included. Nothing that waits in a nested loop would get to finish after that. So
// Qt's display source (the GLib source through which the main thread reads the connection) is
// made to ask first: once the connection is broken or its socket has reached its end, it
// quits the application as a termination request does instead of reading the connection.
// That ends every running event loop: each nested loop returns to its caller, which cleans up
// as for any quit, and the program ends through its normal path. Asked in the same call, just
// before Qt would look, the question cannot come too early for a server dying at any moment
// (a separate source of higher priority would look at the start of a pass, and a pass that
// delivers posted events first can take long enough for the server to die in between).
//
// Xlib reports a broken connection to its one I/O error handler, which then must not return
// (Xlib ends the process after it). GTK, loaded for Qt's platform theme on GNOME-like desktops,
// has a display connection of its own and sets a handler that leaves with status 1; it often
// sees the loss before Qt's source does. So the handler is the program's, set after GTK's: on
// the main thread it runs the program's end in place, as below, and leaves.
//
// The same loss can still reach Qt first where its display source is not found (Qt's dispatcher
// without GLib). Then Qt's warning,
// seen in the message handler, installs an exit handler there and then: the last one
// registered, it is the first to run inside Qt's exit(1), before any static destructor, on the
// main thread. It runs the program's end in place and leaves the process with _Exit, so
// nothing that needs the dead display (QApplication's destruction, static destructors) runs
// after it. The modal loops it interrupts never return: their windows, which live in those
// calls' frames, are first taken from their parents so that the end does not delete them.
// (A connection of our own breaks at the same instant as Qt's, and a quit sent from it is only
// carried out when the event loop returns, after Qt's exit(1); an exit handler installed at
// start-up runs after everything registered later has been destroyed.) The end is not run
// inside the message handler itself: Qt sends what is said there straight to standard error,
// and the end's own lines belong in the log.
class DisplayLoss {
public:
    static constexpr int kExitStatus = 0; // as after a termination request

    // Installs its own message handler, which hands every message on to logging first, and
    // makes Qt's display source ask for the loss. endInPlace is run once, on the main thread, when
    // the loss reached Qt first. It must not run an event loop: each pass would go back into
    // Qt's dispatcher, which ends the process.
    DisplayLoss(QtMessageHandler logging, std::function<void()> endInPlace);
    ~DisplayLoss();
    DisplayLoss(const DisplayLoss &) = delete;
    DisplayLoss &operator=(const DisplayLoss &) = delete;

    // The display has gone and the event loops were ended for it: what follows the event loop
    // must not wait on it, and the process leaves with leave() once its end is done.
    static bool happened();
    // Leaves the process after its end, without QApplication's destruction and the static
    // destructors, which would talk to the dead display.
    [[noreturn]] static void leave();

private:
    static void messageHandler(QtMsgType type, const QMessageLogContext &context,
                               const QString &message);
    static void endAfterLoss();
};
