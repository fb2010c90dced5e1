#pragma once

#include <QObject>

class QAbstractScrollArea;
class QWidget;

// Keeps the mouse wheel on scrolling pages for scrolling: a slider, combo box or spin box that
// lies in a guarded scroll area takes the wheel only once the user has clicked into it (it has
// the keyboard focus). Without the focus the wheel goes on to the page, which scrolls; a page
// scrolled by the wheel would otherwise change whatever control comes under the pointer, and the
// change would be saved like a choice.
class ScrollWheelGuard : public QObject {
    Q_OBJECT
public:
    // Guards every such control inside the area, those added later included.
    static void guard(QAbstractScrollArea *area);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ScrollWheelGuard(QObject *parent);
    static ScrollWheelGuard *instance();
};
