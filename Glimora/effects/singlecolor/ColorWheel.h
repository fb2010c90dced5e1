#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRegion>
#include <QSize>
#include <QWidget>

// HSV colour picker: a hue ring with a saturation/value square inside it. The colour is kept in
// HSV form, so a grey keeps the hue the user had picked before.
class ColorWheel : public QWidget {
    Q_OBJECT
public:
    explicit ColorWheel(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QColor color() const { return current; }
    int ringWidth() const { return m_ringWidth; }
    // Bounding rectangle of the saturation/value square in widget coordinates.
    QRect squareRect() const { return squareRegion.boundingRect(); }

    // Hue in whole degrees (0..359, counter-clockwise from 3 o'clock) of a point given relative
    // to the wheel's square bounding box whose centre coordinate is k.
    static int hueAtPoint(int x, int y, int k);
    // Marker pens: the markers stay visible on light and dark parts of the wheel.
    static QColor hueMarkerColor(int hue);
    static QColor squareMarkerColor(int saturation, int value);

Q_SIGNALS:
    void colorChanged(QColor color);

public Q_SLOTS:
    void setColor(QColor color);

private Q_SLOTS:
    void hueChanged(int hue);
    void svChanged(QColor newcolor);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QColor colorAt(const QPoint &p) const;
    void drawRing(const QSize &size);
    void drawSquare(int hue);

    QSize initSize{128, 128};
    QImage ringImage;
    QImage squareImage;
    QPixmap frame;
    bool pressed = false;
    QPoint lastPos;
    int ringMargin = 0;
    int m_ringWidth = 10;
    QRegion ringRegion;
    QRegion squareRegion;
    QColor current;
    bool inRing = false;
    bool inSquare = false;
    int x0 = 0;
    int y0 = 0;
    QPixmap ringCache;
    QImage squareCache;
};
