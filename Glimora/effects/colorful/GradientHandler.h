#pragma once

#include <QColor>
#include <QGraphicsItem>
#include <QObject>

// One colour marker of the gradient editor: a 20 x 20 square whose left edge is its x position,
// so its centre sits 10 pixels to the right of it. Key markers move sideways only.
class GradientHandler : public QObject, public QGraphicsItem {
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)
public:
    static constexpr int kSize = 20;

    explicit GradientHandler(QColor color, QObject *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(QColor color);
    double keyPos() const { return m_pos; }
    // Stores pos clamped to 0..1 and centres the marker at that fraction of the scene width.
    void setKeyPos(double pos);

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

Q_SIGNALS:
    void posChanged(double pos);
    void requestChangeColor();
    void requestDelete();

protected:
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;

private:
    QColor m_color;
    double m_pos = 0.0;
};
