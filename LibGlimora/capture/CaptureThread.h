#pragma once

#include <QThread>

// The thread of one monitor's capturers: their X connections, timers and scaling run here.
class CaptureThread : public QThread {
public:
    explicit CaptureThread(QObject *parent = nullptr);

protected:
    void run() override;
};
