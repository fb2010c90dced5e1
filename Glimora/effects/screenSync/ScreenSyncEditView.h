#pragma once

#include <QGraphicsView>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QSizeF>

class ScreenSyncEditScene;

// The layout editor: shows the scene as large as the view holds it with the grid's proportions,
// also after the view is resized (it is first bound while still hidden, at no real size); the
// right or middle button pans, the wheel zooms, the left button drags the LED squares.
class ScreenSyncEditView : public QGraphicsView {
    Q_OBJECT
public:
    static constexpr double kMinZoom = 0.5;

    explicit ScreenSyncEditView(QWidget *parent = nullptr);
    ~ScreenSyncEditView() override;

    ScreenSyncEditScene *editScene() const { return m_scene; }
    double zoomFactor() const { return m_zoom; }
    QSizeF baseSceneSize() const { return m_baseSize; }

public Q_SLOTS:
    void setFrame(const QImage &frame);
    // Fits the scene to a grid of columns x rows; a grid without columns or rows is refused.
    void setSceneSize(QSize size);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    // The scene area at zoom 1 for the grid in the view's present size.
    QSizeF fittedSize(QSize grid) const;

    ScreenSyncEditScene *m_scene;
    QSizeF m_baseSize{120, 67};
    double m_zoom = 1.0;
    bool m_panning = false;
    QPointF m_panAnchor;
    QPointF m_pressPos;
};
