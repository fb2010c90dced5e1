#include "ScreenSyncEditScene.h"

#include "FrameItem.h"
#include "LEDItem.h"

#include <QDebug>

ScreenSyncEditScene::ScreenSyncEditScene(QObject *parent)
    : QGraphicsScene(parent)
    , m_frameItem(new FrameItem) {
    addItem(m_frameItem); // first, so the squares lie above it
    connect(this, &QGraphicsScene::sceneRectChanged, this,
            &ScreenSyncEditScene::onSceneRectChanged);
}

ScreenSyncEditScene::~ScreenSyncEditScene() = default;

QSizeF ScreenSyncEditScene::cellSize() const {
    const QRectF area = sceneRect();
    return QSizeF(area.width() / std::max(1, m_gridSize.width()),
                  area.height() / std::max(1, m_gridSize.height()));
}

void ScreenSyncEditScene::setLEDPositions(const QVector<QPoint> &positions) {
    for (LEDItem *item : qAsConst(m_leds)) {
        removeItem(item);
        delete item;
    }
    m_leds.clear();
    for (int i = 0; i < positions.size(); ++i) {
        auto *item = new LEDItem(i);
        addItem(item);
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
        cell.setX(m_gridSize.width() - 1 - cell.x());
    }
    Q_EMIT ledItemPosChanged(id, cell);
}

void ScreenSyncEditScene::onSceneRectChanged(const QRectF &) {
    for (LEDItem *item : qAsConst(m_leds)) {
        item->setGridPos(item->gridPos());
    }
}
