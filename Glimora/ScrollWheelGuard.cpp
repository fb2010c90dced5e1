#include "ScrollWheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

namespace {
// Marks the scroll areas whose controls are guarded.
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

// True when the control lies in the content of a guarded scroll area of its window.
bool inGuardedArea(const QWidget *control) {
    for (const QWidget *w = control->parentWidget(); w != nullptr && !w->isWindow();
         w = w->parentWidget()) {
        const auto *area = qobject_cast<const QAbstractScrollArea *>(w);
        if (area != nullptr && area->property(kGuardedProperty).toBool() &&
            area->viewport()->isAncestorOf(control)) {
            return true;
        }
    }
    return false;
}

bool hasFocusWithin(const QWidget *control) {
    const QWidget *focus = QApplication::focusWidget();
    return control->hasFocus() || (focus != nullptr && control->isAncestorOf(focus));
}
} // namespace

ScrollWheelGuard::ScrollWheelGuard(QObject *parent)
    : QObject(parent) {}

ScrollWheelGuard *ScrollWheelGuard::instance() {
    // One filter for the whole application, made with the first guarded area and gone with the
    // application: the controls come and go (options panels are adopted long after the page was
    // built), the areas only say that they are guarded.
    static QPointer<ScrollWheelGuard> guard;
    if (guard.isNull()) {
        guard = new ScrollWheelGuard(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(guard);
    }
    return guard;
}

void ScrollWheelGuard::guard(QAbstractScrollArea *area) {
    instance();
    area->setProperty(kGuardedProperty, true);
}

bool ScrollWheelGuard::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::Show) {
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
    if (type == QEvent::Show) {
        // Combo and spin boxes take the focus from the wheel itself, before any filter sees the
        // wheel; they keep taking it from a click and from the Tab key.
        if ((control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) {
            control->setFocusPolicy(Qt::StrongFocus);
        }
        return false;
    }
    if (hasFocusWithin(control)) {
        return false;
    }
    // Ignored and filtered: the application hands the wheel on to the parents, up to the
    // scroll area's viewport, which scrolls.
    event->ignore();
    return true;
}
