/*
 * Keeps one square per LED over the frame picture and translates between grid cells, scene units
 * and the mirrored view of a reversed strip. An LED's id is its index in m_leds, so the squares
 * are replaced as a whole. A drop comes in through onLedItemMoved and leaves as ledItemPosChanged.
 * Area, grid, positions and direction are set in that order, since the later ones build on the
 * earlier.
 */
#include "ScreenSyncEditScene.h"

#include "FrameItem.h"
#include "LEDItem.h"

#include <QDebug>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace {
const QColor kBadgeFill(30, 30, 30, 235);
const QColor kBadgeOutline(247, 175, 55);
const QColor kBadgeText(248, 248, 248);
constexpr int kBadgePoints = 11;
constexpr double kBadgePadding = 4;
constexpr double kBadgeMinWidth = 24;
constexpr double kBadgeGap = 3;
// Above every square, the highlighted one included.
constexpr double kBadgeZ = 2;
} // namespace

// The number of the square under the pointer, drawn beside it. It takes no mouse button and no
// hover, so the pointer reaches the squares it covers.
class LEDBadgeItem : public QGraphicsItem {
public:
    LEDBadgeItem() {
        setAcceptedMouseButtons(Qt::NoButton);
        setAcceptHoverEvents(false);
        setZValue(kBadgeZ);
        m_font.setPointSize(kBadgePoints);
        m_font.setBold(true);
        hide();
    }

    void setText(const QString &text) {
        if (text == m_text) {
            return;
        }
        // The scene must hear of the change while the old bounds still hold, or it would go on
        // using them for drawing and lookup.
        prepareGeometryChange();
        m_text = text;
        const QFontMetricsF metrics(m_font);
        // A text 7 wide needs 7 + 8 = 15 and is raised to 24; one 20 wide gets 28.
        m_rect = QRectF(
            0, 0, std::max(kBadgeMinWidth, metrics.horizontalAdvance(text) + 2 * kBadgePadding),
            metrics.height() + kBadgePadding);
    }
    QString text() const { return m_text; }

    QRectF boundingRect() const override { return m_rect; }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(kBadgeOutline, 1.5));
        painter->setBrush(kBadgeFill);
        painter->drawRoundedRect(m_rect.adjusted(1, 1, -1, -1), 4, 4);
        painter->setPen(kBadgeText);
        painter->setFont(m_font);
        painter->drawText(m_rect, Qt::AlignCenter, m_text);
        painter->restore();
    }

private:
    QFont m_font;
    QString m_text;
    QRectF m_rect;
};

ScreenSyncEditScene::ScreenSyncEditScene(QObject *parent)
    : QGraphicsScene(parent)
    , m_frameItem(new FrameItem)
    , m_badge(new LEDBadgeItem) {
    addItem(m_frameItem); // first, so the squares lie above it
    addItem(m_badge);
    connect(this, &QGraphicsScene::sceneRectChanged, this,
            &ScreenSyncEditScene::onSceneRectChanged);
}

ScreenSyncEditScene::~ScreenSyncEditScene() = default;

// A 930 x 510 area on a 31 x 17 grid gives cells of 30 x 30; the lower bound of 1 avoids dividing
// by zero.
QSizeF ScreenSyncEditScene::cellSize() const {
    const QRectF area = sceneRect();
    return QSizeF(area.width() / std::max(1, m_gridSize.width()),
                  area.height() / std::max(1, m_gridSize.height()));
}

void ScreenSyncEditScene::setLEDPositions(const QVector<QPoint> &positions) {
    // Forgets the highlighted square before it is deleted; a later highlightLed would otherwise
    // call into freed memory.
    highlightLed(nullptr);
    for (LEDItem *item : qAsConst(m_leds)) {
        removeItem(item);
        delete item;
    }
    m_leds.clear();
    for (int i = 0; i < positions.size(); ++i) {
        auto *item = new LEDItem(i);
        addItem(item);
        // After addItem, because the square takes its size from the cells of the scene it is in.
        item->setGridPos(positions.at(i));
        m_leds.append(item);
    }
    m_direction = 0;
}

void ScreenSyncEditScene::setDirection(int dir) {
    if (dir == m_direction) {
        return;
    }
    m_direction = dir;
    // Squares are mirrored on a change to 1 and not turned back on leaving it, so setLEDPositions
    // has to run first. On 31 columns, column 5 becomes 31 - 1 - 5 = 25.
    if (dir != 1) {
        return;
    }
    for (LEDItem *item : qAsConst(m_leds)) {
        const QPoint cell = item->gridPos();
        item->setGridPos(QPoint(m_gridSize.width() - 1 - cell.x(), cell.y()));
    }
}

void ScreenSyncEditScene::setGridSize(QSize size) {
    m_gridSize = size;
}

void ScreenSyncEditScene::setFrame(const QImage &frame) {
    m_frameItem->setFrame(frame);
    const QSizeF area = sceneRect().size();
    const QSizeF shown = m_frameItem->rect().size();
    if (!frame.isNull() && (!qFuzzyCompare(shown.width(), area.width()) ||
                            !qFuzzyCompare(shown.height(), area.height()))) {
        m_frameItem->setRect(0, 0, area.width(), area.height());
    }
    update();
}

void ScreenSyncEditScene::onLedItemMoved(int id) {
    if (id < 0 || id >= m_leds.size()) {
        qWarning() << "[ScreenSyncEditScene]: The id " << id << " is out of range";
        return;
    }
    QPoint cell = m_leds.at(id)->gridPos();
    if (m_direction == 1) {
        // The same formula undoes the mirroring: a square shown in column 25 of 31 reports column
        // 5.
        cell.setX(m_gridSize.width() - 1 - cell.x());
    }
    Q_EMIT ledItemPosChanged(id, cell);
}

void ScreenSyncEditScene::onSceneRectChanged(const QRectF &rect) {
    for (LEDItem *item : qAsConst(m_leds)) {
        // The cell stays the same; setting it again centres and sizes the square for the new
        // cells.
        item->setGridPos(item->gridPos());
    }
    // The picture covers the new area at once rather than at the next frame, which may be long
    // in coming when the screen is still.
    if (!m_frameItem->frame().isNull()) {
        m_frameItem->setRect(0, 0, rect.width(), rect.height());
    }
    // Comes after the squares have moved, so that the badge follows its square; with none
    // highlighted it merely hides the badge.
    highlightLed(m_highlighted);
}

void ScreenSyncEditScene::highlightLed(LEDItem *led) {
    if (m_highlighted != nullptr && m_highlighted != led) {
        m_highlighted->setHighlighted(false);
    }
    m_highlighted = led;
    if (led == nullptr) {
        m_badge->hide();
        return;
    }
    led->setHighlighted(true);
    // The number counts from 1, and is set before the badge is measured, since the width depends
    // on it.
    m_badge->setText(QString::number(led->id() + 1));
    // Above the square, or below it where the top of the scene leaves no room; never past the
    // scene's sides.
    const QRectF square = led->sceneBoundingRect();
    const QRectF badge = m_badge->boundingRect();
    const QRectF area = sceneRect();
    double x = square.center().x() - badge.width() / 2;
    // In an area 300 wide, a 24 wide badge over a square centred at 295 would start at 283 and is
    // moved to 276.
    x = std::max(area.left(), std::min(x, area.right() - badge.width()));
    double y = square.top() - kBadgeGap - badge.height();
    if (y < area.top()) {
        y = square.bottom() + kBadgeGap;
    }
    m_badge->setPos(x, y);
    m_badge->show();
}

QString ScreenSyncEditScene::badgeText() const {
    return m_badge->isVisible() ? m_badge->text() : QString();
}

QRectF ScreenSyncEditScene::badgeRect() const {
    return m_badge->isVisible() ? m_badge->sceneBoundingRect() : QRectF();
}
