#pragma once

#include <QRect>
#include <QString>

// What a capturer needs to know of the one monitor it captures. Plain value: copied into every
// capturer made for the monitor.
struct CaptureContext {
    QString displayName; // the X display; empty: the one named by DISPLAY
    int monitor = 0;     // the screen capturer id
    QString outputName;  // the name the id is derived from
    QRect geometry;      // the monitor's rectangle on the root window when it was enumerated
    QString desc;        // the monitor's display label ("1", "2", ...)
};
