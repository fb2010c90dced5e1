#pragma once

#include <QGraphicsRectItem>
#include <QImage>

// The screen under the LED squares of the layout editor: the full-screen mode's frame, one pixel
// per grid cell, stretched over the scene.
class FrameItem : public QGraphicsRectItem {
public:
    FrameItem();

    void setFrame(const QImage &frame) { m_frame = frame; }
    const QImage &frame() const { return m_frame; }

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
               QWidget *widget = nullptr) override;

private:
    QImage m_frame;
};
