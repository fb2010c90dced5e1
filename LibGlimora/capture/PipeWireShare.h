#pragma once

#include "libglimora_export.h"

#include <QObject>

#include <functional>
#include <memory>

class PipeWireCapturer;
class QSocketNotifier;
struct pw_core;

// The PipeWire side of one granted share: the one connection the portal gave for the session,
// with one loop, context and core on one thread of its own, on which every capturer of the share
// lives and makes its stream. libpipewire starts a thread per context: one core for every
// monitor keeps it at one thread and one connection to the daemon however many are shared.
// Made in the PipeWire module only; the library holds it as an opaque shared pointer.
class LIBGLIMORA_EXPORT PipeWireShare : public QObject {
    Q_OBJECT
public:
    // Takes the connection over and connects to it on the share's thread, never on the caller's.
    // lost: called once, on the share's thread, when the connection breaks (the daemon went
    // away). The share's thread ends once the last holder lets go.
    static std::shared_ptr<PipeWireShare> open(int remote, std::function<void()> lost);

    // The share is over: every stream ends without a word, and the connection and PipeWire's
    // thread go at once, whoever still holds the share. Any thread; never waits.
    void close();

    // Share's thread: the core, or null before the connection or after its end.
    pw_core *core() const { return m_core; }
    // Share's thread: the capturer's stream is on the core; it is told of the core's end.
    void attach(PipeWireCapturer *capturer);
    void detach(PipeWireCapturer *capturer);

    struct Callbacks;

private:
    explicit PipeWireShare(std::function<void()> lost);
    ~PipeWireShare() override;
    void connectCore(int remote);
    void onLoopReady();
    void onCoreError(int res, const char *message);
    void closeCore();

    struct PipeWire;
    std::unique_ptr<PipeWire> m_pw;
    pw_core *m_core = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    std::function<void()> m_lost;
    bool m_toldLost = false;
    QList<PipeWireCapturer *> m_capturers;
};
