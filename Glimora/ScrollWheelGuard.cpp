#include "ScrollWheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

namespace {
// Marks the widgets whose controls are guarded.
const char *const kGuardedProperty = "glimoraWheelGuarded";

// The control a wheel event on this widget would change: the widget itself or the control it is
// part of (the line edit of a spin box, the view of a combo box), within its window. A scroll
// bar is the page's own and always takes the wheel.
QWidget *guardedControl(QWidget *widget) {
    for (QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
        if (qobject_cast<QScrollBar *>(w) != nullptr) {
            return nullptr;
        }
        if (qobject_cast<QAbstractSlider *>(w) != nullptr ||
            qobject_cast<QComboBox *>(w) != nullptr ||
            qobject_cast<QAbstractSpinBox *>(w) != nullptr) {
            return w;
        }
        if (w->isWindow()) {
            return nullptr;
        }
    }
    return nullptr;
}

// True when the control lies in a guarded widget of its window, the window itself included.
bool inGuardedArea(const QWidget *control) {
    for (const QWidget *w = control->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (w->property(kGuardedProperty).toBool()) {
            return true;
        }
        if (w->isWindow()) {
            return false;
        }
    }
    return false;
}

// Set on a control the user clicked into or reached with the keyboard.
const char *const kChosenProperty = "glimoraWheelChosen";

bool chosenByUser(Qt::FocusReason reason, bool tabKeyDown) {
    return reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason ||
           ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && tabKeyDown);
}

bool isTabKey(const QEvent *event) {
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Tab || key == Qt::Key_Backtab;
}

// The user moving on to another control; the focus going elsewhere for a while (a popup, another
// window, the program's own bookkeeping) leaves the choice standing.
bool movesOn(Qt::FocusReason reason) {
    return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
           reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

// Asked of the control's window, not of the application: a window that another program's window
// has put in the background keeps its focus widget, and a box chosen there still takes the
// wheel when the pointer is over it.
bool hasFocusWithin(const QWidget *control) {
    const QWidget *focus = control->window()->focusWidget();
    return focus != nullptr && (focus == control || control->isAncestorOf(focus));
}
} // namespace

ScrollWheelGuard::ScrollWheelGuard(QObject *parent)
    : QObject(parent) {}

ScrollWheelGuard *ScrollWheelGuard::instance() {
    // One filter for the whole application, made with the first guarded widget and gone with the
    // application: the controls come and go (options panels are adopted long after the page was
    // built), the guarded widgets only say that they are guarded.
    static QPointer<ScrollWheelGuard> guard;
    if (guard.isNull()) {
        guard = new ScrollWheelGuard(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(guard);
    }
    return guard;
}

void ScrollWheelGuard::guard(QWidget *root) {
    instance();
    root->setProperty(kGuardedProperty, true);
}

bool ScrollWheelGuard::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        // A window that opens hands its first control the focus with the Tab key's reason
        // too: only the focus that moves while the Tab key goes down is the user's.
        m_tabKeyDown = type == QEvent::KeyPress && isTabKey(event);
        return false;
    }
    if (type != QEvent::Wheel && type != QEvent::Show && type != QEvent::FocusIn &&
        type != QEvent::FocusOut && type != QEvent::MouseButtonPress) {
        return false;
    }
    if (!watched->isWidgetType()) {
        return false;
    }
    auto *widget = static_cast<QWidget *>(watched);
    QWidget *control = guardedControl(widget);
    if (control == nullptr || !inGuardedArea(control)) {
        return false;
    }
    switch (type) {
    case QEvent::Show:
        // Combo and spin boxes take the focus from the wheel itself, before any filter sees the
        // wheel; they keep taking it from a click and from the Tab key.
        if ((control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) {
            control->setFocusPolicy(Qt::StrongFocus);
        }
        return false;
    case QEvent::MouseButtonPress:
        // Also a click into the control that already had the focus.
        control->setProperty(kChosenProperty, true);
        return false;
    case QEvent::FocusIn:
        // The focus a window hands its first box when it opens is no choice of the user's.
        if (chosenByUser(static_cast<QFocusEvent *>(event)->reason(), m_tabKeyDown)) {
            control->setProperty(kChosenProperty, true);
        }
        return false;
    case QEvent::FocusOut:
        if (movesOn(static_cast<QFocusEvent *>(event)->reason())) {
            control->setProperty(kChosenProperty, false);
        }
        return false;
    default:
        break;
    }
    if (hasFocusWithin(control) && control->property(kChosenProperty).toBool()) {
        return false;
    }
    // Ignored and filtered: the application hands the wheel on to the parents, up to a scroll
    // area's viewport, which scrolls, or to the window, which lets it go.
    event->ignore();
    return true;
}
