#pragma once

#include <QObject>

class QWidget;

// Keeps the mouse wheel from changing what the user did not pick: a slider, combo box or spin
// box that lies in a guarded widget (a window, a dialog or a scroll area) takes the wheel only
// once the user has clicked into it or reached it with the Tab key, and while it keeps the
// keyboard focus; the focus a window gives its first box when it opens does not count. Else the
// wheel goes on to the parents, so a page under it scrolls; a wheel turned on the way over a
// window would otherwise change whatever control comes under the pointer, and the change would
// be saved like a choice.
class ScrollWheelGuard : public QObject {
    Q_OBJECT
public:
    // Guards every such control inside the widget, those added later included.
    static void guard(QWidget *root);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ScrollWheelGuard(QObject *parent);
    static ScrollWheelGuard *instance();

    bool m_tabKeyDown = false;
};
