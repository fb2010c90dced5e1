#pragma once

#include "libglimora_export.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

// Which shared stream shows which monitor of the X screen. The portal gives a stream's place and
// size in the desktop's logical coordinates and may leave the place out; the X server (Xwayland)
// lays the same monitors out in its own pixels, which on a scaled desktop differ from the logical
// ones by the scale factor, and a fractional factor rounds the logical sizes by a pixel.

struct SharedStream {
    quint32 node = 0;
    std::optional<QPoint> position; // in the portal's logical coordinates; optional there
    QSize size;
};

struct ScreenMonitor {
    QString name; // the output name
    QRect rect;   // on the X screen
    bool primary = false;
};

enum class MatchRule {
    Place,       // the same place and size, or the same top-left corner
    Scale,       // place and size agree under the factor common to the streams so matched
    PlaceOrder,  // the streams' places in the same order as the monitors'
    OnlyMonitor, // one stream without a place, one monitor for it
    Primary,     // one stream without a place, several monitors: the primary one
    PortalOrder, // several streams without places, in the portal's order
};

struct StreamMatch {
    int stream = -1;  // index into the streams
    int monitor = -1; // index into the monitors
    MatchRule rule = MatchRule::Place;
    double scale = 1.0; // monitor size over stream size, for MatchRule::Scale
};

// Matches the streams (in the portal's order) to the monitors; neither is matched twice. A
// stream or monitor left out of the result has no counterpart.
LIBGLIMORA_EXPORT QList<StreamMatch> matchStreams(const QList<SharedStream> &streams,
                                                  const QList<ScreenMonitor> &monitors);

// The log's words for how a stream was matched, e.g. "by their places".
LIBGLIMORA_EXPORT QString matchRuleText(const StreamMatch &match);
