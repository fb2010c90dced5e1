#pragma once

#include <QColor>
#include <QVector>
#include <QWidget>

// The LEDs drawn as strip lines around the outline of a screen.
class StripView : public QWidget {
    Q_OBJECT
public:
    // Lines in order: left upwards, top rightwards, right downwards, bottom leftwards (and so on
    // round again); without lines the LEDs run once around the whole outline.
    explicit StripView(QVector<int> lines, QWidget *parent = nullptr);

public Q_SLOTS:
    void showFrame(const QVector<QColor> &leds);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVector<int> m_lines;
    QVector<QColor> m_leds;
};
