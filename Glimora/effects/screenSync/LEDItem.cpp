#include "LEDItem.h"

#include "ScreenSyncEditScene.h"

#include <QFont>
#include <QPainter>

#include <algorithm>

namespace {
constexpr double kHalf = LEDItem::kSide / 2.0;
const QColor kOutline(0, 164, 237);
const QColor kFill(0, 155, 224, 196);
const QColor kNumber(239, 239, 239);
constexpr int kNumberPoints = 20;
constexpr int kLongNumberPoints = 15;
} // namespace

LEDItem::LEDItem(int id, QGraphicsItem *parent)
    : QGraphicsRectItem(0, 0, kSide, kSide, parent)
    , m_id(id) {
    setFlag(QGraphicsItem::ItemIsMovable);
}

void LEDItem::setGridPos(QPoint pos) {
    m_gridPos = pos;
    auto *editScene = qobject_cast<ScreenSyncEditScene *>(scene());
    if (editScene == nullptr) {
        return;
    }
    const QSizeF cell = editScene->cellSize();
    setPos(pos.x() * cell.width() + cell.width() / 2 - kHalf,
           pos.y() * cell.height() + cell.height() / 2 - kHalf);
}

void LEDItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event) {
    QGraphicsRectItem::mouseReleaseEvent(event);
    auto *editScene = qobject_cast<ScreenSyncEditScene *>(scene());
    if (editScene == nullptr) {
        return;
    }
    const QRectF area = editScene->sceneRect();
    const QSizeF cell = editScene->cellSize();
    const QSize grid = editScene->gridSize();
    // The cell under the square's centre. The centre is what is kept inside the scene: with the
    // corner kept there, a square pushed past the top of a fine grid would land rows below it.
    const double x = std::clamp(pos().x() + kHalf, 0.0, area.width());
    const double y = std::clamp(pos().y() + kHalf, 0.0, area.height());
    const int column = std::clamp(int(x / cell.width()), 0, grid.width() - 1);
    const int row = std::clamp(int(y / cell.height()), 0, grid.height() - 1);
    setGridPos(QPoint(column, row));
    editScene->onLedItemMoved(m_id);
}

void LEDItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) {
    painter->save();
    painter->setPen(QPen(kOutline, 2));
    painter->drawRect(rect());
    painter->fillRect(rect(), kFill);
    painter->setPen(kNumber);
    const QString number = QString::number(m_id + 1);
    QFont font = painter->font();
    font.setPointSize(number.size() > 2 ? kLongNumberPoints : kNumberPoints);
    painter->setFont(font);
    painter->drawText(rect(), Qt::AlignCenter, number);
    painter->restore();
}
