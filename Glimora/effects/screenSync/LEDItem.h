#pragma once

#include <QGraphicsRectItem>
#include <QPoint>

// One LED of the layout editor: a numbered square the user drags; dropped, it snaps onto the grid
// cell under its centre and tells the scene. The square is 30 x 30 where the cells leave room for
// it and shrinks to the cell on a finer grid, so that neighbours never cover each other.
class LEDItem : public QGraphicsRectItem {
public:
    static constexpr double kSide = 30;

    explicit LEDItem(int id, QGraphicsItem *parent = nullptr);

    int id() const { return m_id; }
    QPoint gridPos() const { return m_gridPos; }
    // Stores the cell and centres the square on it, sized for the scene's cells.
    void setGridPos(QPoint pos);
    double side() const { return rect().width(); }
    // Whether the number fits into the square; where it does not, the pointer shows it.
    bool showsNumber() const;
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
               QWidget *widget = nullptr) override;

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent *event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    int m_id;
    QPoint m_gridPos;
    bool m_highlighted = false;
};
