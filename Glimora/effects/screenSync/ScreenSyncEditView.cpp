#include "ScreenSyncEditView.h"

#include "ScreenSyncEditScene.h"

#include <QDebug>
#include <QMouseEvent>
#include <QResizeEvent>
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
    // The view has no border of its own, so a scene fitted to the view needs no scroll bar.
    setFrameShape(QFrame::NoFrame);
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
    const QSizeF fitted = fittedSize(size);
    m_scene->setSceneRect(0, 0, fitted.width(), fitted.height());
    m_baseSize = fitted;
    m_scene->setGridSize(size);
}

QSizeF ScreenSyncEditView::fittedSize(QSize grid) const {
    // Kept in floating point: whole-number ratios would square a 120 x 67 grid.
    const double columns = grid.width();
    const double rows = grid.height();
    const QSizeF room = maximumViewportSize();
    double w = 0;
    double h = 0;
    if (columns > rows) {
        w = room.width();
        h = w / (columns / rows);
    } else {
        h = room.height();
        w = h / (rows / columns);
    }
    // A grid whose proportions do not suit the view's is fitted to the view's other side, so
    // that the whole picture stays in sight.
    if (h > room.height() && h > 0) {
        w *= room.height() / h;
        h = room.height();
    } else if (w > room.width() && w > 0) {
        h *= room.width() / w;
        w = room.width();
    }
    return QSizeF(w, h);
}

void ScreenSyncEditView::resizeEvent(QResizeEvent *event) {
    QGraphicsView::resizeEvent(event);
    const QSize grid = m_scene->gridSize();
    // A view shrunk to nothing keeps its scene: an empty scene area would make the scene size
    // itself by its items.
    if (grid.width() <= 0 || grid.height() <= 0 || maximumViewportSize().isEmpty()) {
        return;
    }
    // The zoom the user chose is kept; only the view's size changed.
    m_baseSize = fittedSize(grid);
    const QRectF area = m_scene->sceneRect();
    m_scene->setSceneRect(area.left(), area.top(), m_baseSize.width() * m_zoom,
                          m_baseSize.height() * m_zoom);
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
