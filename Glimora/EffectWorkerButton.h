#pragma once

#include <QRadioButton>

// The round button that stands for one effect on the control page: orange when chosen, grey
// otherwise, the effect's icon in the middle. It is chosen only by a release inside its circle.
class EffectWorkerButton : public QRadioButton {
    Q_OBJECT
public:
    explicit EffectWorkerButton(QWidget *parent = nullptr);
    ~EffectWorkerButton() override;

    // True when a release at pos (widget coordinates) chooses a button of this size.
    static bool isInsideCircle(const QSize &size, const QPoint &pos);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
