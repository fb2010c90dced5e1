#pragma once

#include <QGraphicsRectItem>
#include <QPoint>

// One LED of the layout editor: a numbered 30 x 30 square the user drags; dropped, it snaps onto
// the grid cell under its centre and tells the scene.
class LEDItem : public QGraphicsRectItem {
public:
    static constexpr int kSide = 30;

    explicit LEDItem(int id, QGraphicsItem *parent = nullptr);

    int id() const { return m_id; }
    QPoint gridPos() const { return m_gridPos; }
    // Stores the cell and centres the square on it.
    void setGridPos(QPoint pos);

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
               QWidget *widget = nullptr) override;

protected:
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;

private:
    int m_id;
    QPoint m_gridPos;
};
