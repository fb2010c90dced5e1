/*
 * Draws a colour square, drags it sideways and offers a context menu for it. The marker changes
 * only its own place; for colour changes and deletion it emits requests that its owner must carry
 * out.
 */
#include "GradientHandler.h"

#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QMenu>
#include <QPainter>

#include <algorithm>

namespace {
constexpr double kHalf = GradientHandler::kSize / 2.0;
} // namespace

GradientHandler::GradientHandler(QColor color, QObject *parent)
    : QObject(parent)
    , m_color(color) {
    setFlag(QGraphicsItem::ItemIsMovable, true);
}

void GradientHandler::setColor(QColor color) {
    m_color = color;
    update();
}

void GradientHandler::setKeyPos(double pos) {
    m_pos = std::clamp(pos, 0.0, 1.0);
    // Without a scene the width counts as 0, so the marker must be in its scene before this call.
    // In a scene 400 wide, 0.25 gives x = 90.
    const double sceneWidth = scene() ? scene()->sceneRect().width() : 0.0;
    setX(m_pos * sceneWidth - kHalf);
}

QRectF GradientHandler::boundingRect() const {
    return QRectF(0, 0, kSize, kSize);
}

void GradientHandler::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) {
    painter->setPen(m_color);
    painter->setBrush(m_color);
    // The one-pixel outline adds a column and a row, so 19 fills the 20 of boundingRect.
    painter->drawRect(QRect(0, 0, kSize - 1, kSize - 1));
}

void GradientHandler::contextMenuEvent(QGraphicsSceneContextMenuEvent *event) {
    QMenu menu;
    QAction *change = menu.addAction(tr("修改"));
    QAction *remove = nullptr;
    // A marker that cannot be moved cannot be deleted either.
    if (flags() & QGraphicsItem::ItemIsMovable) {
        remove = menu.addAction(tr("删除"));
    }
    connect(change, &QAction::triggered, this, &GradientHandler::requestChangeColor);
    if (remove) {
        connect(remove, &QAction::triggered, this, &GradientHandler::requestDelete);
    }
    menu.exec(event->screenPos());
}

void GradientHandler::mouseMoveEvent(QGraphicsSceneMouseEvent *event) {
    const QPointF before = pos();
    QGraphicsItem::mouseMoveEvent(event);
    if (!scene()) {
        return;
    }
    const QRectF rect = scene()->sceneRect();
    // The base class has moved the item freely; x is now limited so that the centre stays within
    // the scene, and y is put back.
    const double x = std::clamp(pos().x(), rect.left() - kHalf, rect.left() + rect.width() - kHalf);
    setPos(x, before.y());
    if (rect.width() <= 0.0) {
        return;
    }
    m_pos = std::clamp((x + kHalf) / rect.width(), 0.0, 1.0);
    Q_EMIT posChanged(m_pos);
}
