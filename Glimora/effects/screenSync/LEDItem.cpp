#include "LEDItem.h"

#include "ScreenSyncEditScene.h"

#include <QFont>
#include <QPainter>

#include <algorithm>

namespace {
const QColor kOutline(0, 164, 237);
const QColor kFill(0, 155, 224, 196);
const QColor kHighlightOutline(255, 214, 140);
const QColor kHighlightFill(247, 175, 55, 230);
const QColor kNumber(239, 239, 239);
constexpr double kOutlineWidth = 2;
constexpr double kThinOutlineWidth = 1;
// A square this small gets the thin outline, which would otherwise hide its fill.
constexpr double kThinOutlineBelow = 10;
constexpr double kNumberPoints = 20;
constexpr double kLongNumberPoints = 15;
// Smaller than this, a number is no longer read but guessed at.
constexpr double kMinNumberPoints = 7;
constexpr double kMinSide = 1;
constexpr double kHighlightZ = 1;

// The number's size follows the square's: the full size on a 30 x 30 square.
double numberPoints(double side, int digits) {
    return (digits > 2 ? kLongNumberPoints : kNumberPoints) * side / LEDItem::kSide;
}
} // namespace

LEDItem::LEDItem(int id, QGraphicsItem *parent)
    : QGraphicsRectItem(0, 0, kSide, kSide, parent)
    , m_id(id) {
    setFlag(QGraphicsItem::ItemIsMovable);
    setFlag(QGraphicsItem::ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
}

void LEDItem::setGridPos(QPoint pos) {
    m_gridPos = pos;
    auto *editScene = qobject_cast<ScreenSyncEditScene *>(scene());
    if (editScene == nullptr) {
        return;
    }
    const QSizeF cell = editScene->cellSize();
    const double side = std::max(kMinSide, std::min({kSide, cell.width(), cell.height()}));
    if (side != rect().width()) {
        setRect(0, 0, side, side);
    }
    setPos(pos.x() * cell.width() + cell.width() / 2 - side / 2,
           pos.y() * cell.height() + cell.height() / 2 - side / 2);
}

bool LEDItem::showsNumber() const {
    return numberPoints(side(), QString::number(m_id + 1).size()) >= kMinNumberPoints;
}

void LEDItem::setHighlighted(bool highlighted) {
    if (highlighted == m_highlighted) {
        return;
    }
    m_highlighted = highlighted;
    setZValue(highlighted ? kHighlightZ : 0);
    update();
}

void LEDItem::hoverEnterEvent(QGraphicsSceneHoverEvent *event) {
    if (auto *editScene = qobject_cast<ScreenSyncEditScene *>(scene())) {
        editScene->highlightLed(this);
    }
    QGraphicsRectItem::hoverEnterEvent(event);
}

void LEDItem::hoverLeaveEvent(QGraphicsSceneHoverEvent *event) {
    auto *editScene = qobject_cast<ScreenSyncEditScene *>(scene());
    if (editScene != nullptr && editScene->highlightedLed() == this) {
        editScene->highlightLed(nullptr);
    }
    QGraphicsRectItem::hoverLeaveEvent(event);
}

QVariant LEDItem::itemChange(GraphicsItemChange change, const QVariant &value) {
    if (change == ItemPositionHasChanged && m_highlighted) {
        // The number shown beside the square follows it while it is dragged.
        if (auto *editScene = qobject_cast<ScreenSyncEditScene *>(scene())) {
            editScene->highlightLed(this);
        }
    }
    return QGraphicsRectItem::itemChange(change, value);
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
    const double half = side() / 2;
    // The cell under the square's centre. The centre is what is kept inside the scene: with the
    // corner kept there, a square pushed past the top of a fine grid would land rows below it.
    const double x = std::clamp(pos().x() + half, 0.0, area.width());
    const double y = std::clamp(pos().y() + half, 0.0, area.height());
    const int column = std::clamp(int(x / cell.width()), 0, grid.width() - 1);
    const int row = std::clamp(int(y / cell.height()), 0, grid.height() - 1);
    setGridPos(QPoint(column, row));
    editScene->onLedItemMoved(m_id);
}

void LEDItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) {
    painter->save();
    const QRectF square = rect();
    painter->setPen(QPen(m_highlighted ? kHighlightOutline : kOutline,
                         square.width() < kThinOutlineBelow ? kThinOutlineWidth : kOutlineWidth));
    painter->drawRect(square);
    painter->fillRect(square, m_highlighted ? kHighlightFill : kFill);
    if (showsNumber()) {
        painter->setPen(kNumber);
        const QString number = QString::number(m_id + 1);
        QFont font = painter->font();
        font.setPointSizeF(numberPoints(square.width(), number.size()));
        painter->setFont(font);
        painter->drawText(square, Qt::AlignCenter, number);
    }
    painter->restore();
}
