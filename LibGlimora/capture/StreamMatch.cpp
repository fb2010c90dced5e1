#include "StreamMatch.h"

#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

// How far the stream's place and size, times the factor, are from the monitor's, in the X
// screen's pixels; -1 when too far to be the same. A logical size that a fractional factor rounded
// is off by up to a pixel, which the factor makes that many pixels of the X screen, and the X
// server rounds once more.
double streamMismatch(const SharedStream &stream, const ScreenMonitor &monitor, double factor) {
    const QPoint place = *stream.position;
    const double errors[] = {
        std::abs(place.x() * factor - monitor.rect.x()),
        std::abs(place.y() * factor - monitor.rect.y()),
        std::abs(stream.size.width() * factor - monitor.rect.width()),
        std::abs(stream.size.height() * factor - monitor.rect.height()),
    };
    const double worst = *std::max_element(std::begin(errors), std::end(errors));
    return worst <= factor + 1.0 ? worst : -1.0;
}

bool placedBefore(const QPoint &a, const QPoint &b) {
    return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y();
}

class StreamMatcher {
public:
    StreamMatcher(const QList<SharedStream> &streams, const QList<ScreenMonitor> &monitors)
        : m_streams(streams)
        , m_monitors(monitors)
        , m_streamTaken(streams.size(), false)
        , m_monitorTaken(monitors.size(), false) {}

    // Place and size together before the top-left corner alone: three monitors side by side at
    // scale 2 put the third's logical place on the second's X place.
    QList<StreamMatch> run() {
        byCommonFactor();
        byTopLeft();
        byPlaceOrder();
        withoutPlaces();
        std::sort(m_matches.begin(), m_matches.end(),
                  [](const StreamMatch &a, const StreamMatch &b) { return a.stream < b.stream; });
        return m_matches;
    }

private:
    QList<int> freeStreams(bool placed) const {
        QList<int> found;
        for (int i = 0; i < m_streams.size(); ++i) {
            if (!m_streamTaken.at(i) && m_streams.at(i).position.has_value() == placed) {
                found.append(i);
            }
        }
        return found;
    }

    QList<int> freeMonitors() const {
        QList<int> found;
        for (int i = 0; i < m_monitors.size(); ++i) {
            if (!m_monitorTaken.at(i)) {
                found.append(i);
            }
        }
        return found;
    }

    void take(int stream, int monitor, MatchRule rule, double scale = 1.0) {
        m_streamTaken[stream] = true;
        m_monitorTaken[monitor] = true;
        m_matches.append({stream, monitor, rule, scale});
    }

    // Each placed stream, in the portal's order, to the closest monitor left that agrees.
    QList<QPair<int, int>> pairsUnder(double factor) const {
        QList<QPair<int, int>> pairs;
        QVector<bool> taken = m_monitorTaken;
        for (int stream : freeStreams(true)) {
            int best = -1;
            double bestError = 0;
            for (int monitor = 0; monitor < m_monitors.size(); ++monitor) {
                const double error =
                    taken.at(monitor)
                        ? -1.0
                        : streamMismatch(m_streams.at(stream), m_monitors.at(monitor), factor);
                if (error >= 0 && (best < 0 || error < bestError)) {
                    best = monitor;
                    bestError = error;
                }
            }
            if (best >= 0) {
                taken[best] = true;
                pairs.append({stream, best});
            }
        }
        return pairs;
    }

    // One factor for every stream, as the X screen follows the desktop's layout as a whole: the
    // one that explains the most streams, and among as many the one nearest 1.
    void byCommonFactor() {
        QList<double> factors{1.0};
        for (int stream : freeStreams(true)) {
            const QSize size = m_streams.at(stream).size;
            for (const ScreenMonitor &monitor : m_monitors) {
                if (size.width() > 0 && size.height() > 0 && !monitor.rect.isEmpty()) {
                    factors.append(double(monitor.rect.width()) / size.width());
                }
            }
        }
        QList<QPair<int, int>> best;
        double bestFactor = 1.0;
        for (double factor : factors) {
            const QList<QPair<int, int>> pairs = pairsUnder(factor);
            if (pairs.size() > best.size() ||
                (pairs.size() == best.size() &&
                 std::abs(std::log(factor)) < std::abs(std::log(bestFactor)))) {
                best = pairs;
                bestFactor = factor;
            }
        }
        for (const auto &pair : qAsConst(best)) {
            const bool samePlace =
                qFuzzyCompare(bestFactor, 1.0) &&
                *m_streams.at(pair.first).position == m_monitors.at(pair.second).rect.topLeft();
            take(pair.first, pair.second, samePlace ? MatchRule::Place : MatchRule::Scale,
                 bestFactor);
        }
    }

    // A monitor whose size just changed keeps its stream, of the old size, until the desktop
    // ends it.
    void byTopLeft() {
        for (int stream : freeStreams(true)) {
            for (int monitor : freeMonitors()) {
                if (*m_streams.at(stream).position == m_monitors.at(monitor).rect.topLeft()) {
                    take(stream, monitor, MatchRule::Place);
                    break;
                }
            }
        }
    }

    // Only as many streams as monitors say which is which by their order; with fewer, any one
    // monitor could be the one left out.
    void byPlaceOrder() {
        QList<int> streams = freeStreams(true);
        QList<int> monitors = freeMonitors();
        if (streams.isEmpty() || streams.size() != monitors.size()) {
            return;
        }
        std::sort(streams.begin(), streams.end(), [this](int a, int b) {
            return placedBefore(*m_streams.at(a).position, *m_streams.at(b).position);
        });
        sortByPlace(monitors);
        for (int i = 0; i < streams.size(); ++i) {
            take(streams.at(i), monitors.at(i), MatchRule::PlaceOrder);
        }
    }

    void withoutPlaces() {
        const QList<int> streams = freeStreams(false);
        QList<int> monitors = freeMonitors();
        if (streams.isEmpty() || monitors.isEmpty()) {
            return;
        }
        if (streams.size() == 1) {
            if (monitors.size() == 1) {
                take(streams.first(), monitors.first(), MatchRule::OnlyMonitor);
                return;
            }
            for (int monitor : qAsConst(monitors)) {
                if (m_monitors.at(monitor).primary) {
                    take(streams.first(), monitor, MatchRule::Primary);
                    return;
                }
            }
            return;
        }
        if (streams.size() != monitors.size()) {
            return;
        }
        sortByPlace(monitors);
        for (int i = 0; i < streams.size(); ++i) {
            take(streams.at(i), monitors.at(i), MatchRule::PortalOrder);
        }
    }

    void sortByPlace(QList<int> &monitors) const {
        std::sort(monitors.begin(), monitors.end(), [this](int a, int b) {
            return placedBefore(m_monitors.at(a).rect.topLeft(), m_monitors.at(b).rect.topLeft());
        });
    }

    const QList<SharedStream> &m_streams;
    const QList<ScreenMonitor> &m_monitors;
    QVector<bool> m_streamTaken;
    QVector<bool> m_monitorTaken;
    QList<StreamMatch> m_matches;
};

} // namespace

QList<StreamMatch> matchStreams(const QList<SharedStream> &streams,
                                const QList<ScreenMonitor> &monitors) {
    return StreamMatcher(streams, monitors).run();
}

QString matchRuleText(const StreamMatch &match) {
    switch (match.rule) {
    case MatchRule::Place:
        return QStringLiteral("at the same place");
    case MatchRule::Scale:
        return QStringLiteral("by place and size at scale %1").arg(match.scale, 0, 'g', 3);
    case MatchRule::PlaceOrder:
        return QStringLiteral("by their places");
    case MatchRule::OnlyMonitor:
        return QStringLiteral("no place given; the only monitor");
    case MatchRule::Primary:
        return QStringLiteral("no place given; the primary monitor");
    case MatchRule::PortalOrder:
        return QStringLiteral("no places given; in the portal's order");
    }
    return {};
}
