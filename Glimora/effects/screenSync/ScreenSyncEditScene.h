#pragma once

#include <QGraphicsScene>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QVector>

class FrameItem;
class LEDItem;
class LEDBadgeItem;

// The layout editor's scene: the frame picture under one square per LED. The scene's area is
// divided into the full-screen mode's grid; a dropped square reports its cell in the mode's
// coordinates (for a reversed strip the squares are shown mirrored, as the user sees the
// screen). The square under the pointer is highlighted and its number shown beside it, since on
// a fine grid the squares are too small to carry their numbers.
class ScreenSyncEditScene : public QGraphicsScene {
    Q_OBJECT
public:
    explicit ScreenSyncEditScene(QObject *parent = nullptr);
    ~ScreenSyncEditScene() override;

    // Replaces every square; the direction is 0 again afterwards.
    void setLEDPositions(const QVector<QPoint> &positions);
    void setDirection(int dir);
    int direction() const { return m_direction; }
    // Setting the grid moves no square.
    void setGridSize(QSize size);
    QSize gridSize() const { return m_gridSize; }
    void setFrame(const QImage &frame);
    // A square snapped: reports its cell.
    void onLedItemMoved(int id);

    const QVector<LEDItem *> &ledItems() const { return m_leds; }
    FrameItem *frameItem() const { return m_frameItem; }
    // The size of one cell in scene units.
    QSizeF cellSize() const;

    // Highlights the square (null: none) and shows its number beside it.
    void highlightLed(LEDItem *led);
    LEDItem *highlightedLed() const { return m_highlighted; }
    // The number shown beside the highlighted square, and where; empty when none is.
    QString badgeText() const;
    QRectF badgeRect() const;

Q_SIGNALS:
    void ledItemPosChanged(int id, QPoint newPos);

private Q_SLOTS:
    void onSceneRectChanged(const QRectF &rect);

private:
    QSize m_gridSize{31, 17};
    FrameItem *m_frameItem;
    QVector<LEDItem *> m_leds;
    LEDItem *m_highlighted = nullptr;
    LEDBadgeItem *m_badge;
    int m_direction = 0;
};
