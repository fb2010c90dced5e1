#pragma once

#include "GradientHandler.h"

#include <QColor>
#include <QGradientStop>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QWidget>

class QGraphicsScene;
class QGraphicsView;

// Gradient editor: two fixed markers for the ends colour and one draggable marker per key
// colour. Every user change is reported as the whole stop list, the two end stops first.
class GradientWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 25;

    explicit GradientWidget(QWidget *parent = nullptr);
    ~GradientWidget() override;

    void setEndsColor(QColor color);
    void setKeyColors(QList<QGradientStop> stops);
    void addKey(QColor color, double pos);
    QList<QGradientStop> stops() const;

    // The markers, for the panel's tests and screenshots.
    QGraphicsView *view() const { return m_view; }
    QList<GradientHandler *> keyHandlers() const;
    GradientHandler *leftEndHandler() const { return leftEnd.data(); }
    GradientHandler *rightEndHandler() const { return rightEnd.data(); }

Q_SIGNALS:
    void keyColorChanged(QList<QGradientStop> colors);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private Q_SLOTS:
    void onEndsColorRequestUpdate();

private:
    using HandlerPtr = QSharedPointer<GradientHandler>;
    HandlerPtr makeHandler(QColor color);

    QMap<HandlerPtr, QGradientStop> keys;
    HandlerPtr leftEnd;
    HandlerPtr rightEnd;
    QColor endsColor;
    QGraphicsScene *m_scene = nullptr;
    QGraphicsView *m_view = nullptr;
};
