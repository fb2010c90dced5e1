#include "ScreenSyncEditView.h"

#include "ScreenSyncEditScene.h"

#include <QDebug>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {
// One 120-unit wheel notch zooms by a sixth.
constexpr double kWheelUnitsPerZoom = 720.0;
} // namespace

ScreenSyncEditView::ScreenSyncEditView(QWidget *parent)
    : QGraphicsView(parent)
    , m_scene(new ScreenSyncEditScene(this)) {
    m_scene->setSceneRect(0, 0, m_baseSize.width(), m_baseSize.height());
    setScene(m_scene);
}

ScreenSyncEditView::~ScreenSyncEditView() = default;

void ScreenSyncEditView::setFrame(const QImage &frame) {
    m_scene->setFrame(frame);
}

void ScreenSyncEditView::setSceneSize(QSize size) {
    if (size.width() <= 0 || size.height() <= 0) {
        qWarning() << "[ScreenSyncEditView]: Refused a grid without columns or rows" << size;
        return;
    }
    // Kept in floating point: whole-number ratios would square a 120 x 67 grid.
    const double columns = size.width();
    const double rows = size.height();
    double w = 0;
    double h = 0;
    if (columns > rows) {
        w = width();
        h = w / (columns / rows);
    } else {
        h = height();
        w = h / (rows / columns);
    }
    m_scene->setSceneRect(0, 0, w, h);
    m_baseSize = QSizeF(w, h);
    m_scene->setGridSize(size);
}

void ScreenSyncEditView::wheelEvent(QWheelEvent *event) {
    m_zoom += event->angleDelta().y() / kWheelUnitsPerZoom;
    if (m_zoom <= kMinZoom) {
        m_zoom = kMinZoom;
    }
    const QRectF area = m_scene->sceneRect();
    m_scene->setSceneRect(area.left(), area.top(), m_baseSize.width() * m_zoom,
                          m_baseSize.height() * m_zoom);
    QGraphicsView::wheelEvent(event);
}

void ScreenSyncEditView::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        m_panning = true;
        m_panAnchor =
            mapToScene(event->pos()) - QPointF(event->pos()) + QPointF(width() / 2, height() / 2);
        m_pressPos = event->pos();
    }
    QGraphicsView::mousePressEvent(event);
}

void ScreenSyncEditView::mouseMoveEvent(QMouseEvent *event) {
    if (m_panning) {
        centerOn(m_panAnchor - (QPointF(event->pos()) - m_pressPos));
    }
    QGraphicsView::mouseMoveEvent(event);
}

void ScreenSyncEditView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        m_panning = false;
    }
    QGraphicsView::mouseReleaseEvent(event);
}
