/*
 * Turns a window into the text handle that the portal takes as its dialog's parent, and gives the
 * portal a callback that works it out afresh when called.
 */
#include "ShareDialogParent.h"

#include "ScreenCastPortal.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

namespace {
const char *const kParentPlatform = "xcb";
const char *const kParentHandle = "x11:%1";
constexpr int kParentIdBase = 16;
} // namespace

QString ShareDialogParent::handle(const QWidget *window) {
    // A window id of another platform would name nothing on the portal's side.
    if (window == nullptr || QGuiApplication::platformName() != QLatin1String(kParentPlatform) ||
        !window->isVisible() || window->isMinimized() || !window->testAttribute(Qt::WA_Mapped)) {
        return QString();
    }
    // Unlike winId(), internalWinId() does not create a native window as a side effect; it gives 0
    // instead. An id of 0x3a00007 becomes "x11:3a00007".
    const WId id = window->window()->internalWinId();
    return id == 0 ? QString()
                   : QString::fromLatin1(kParentHandle).arg(quint64(id), 0, kParentIdBase);
}

void ShareDialogParent::give(ScreenCastPortal *portal, QWidget *window) {
    portal->setParentWindow([window = QPointer<QWidget>(window)] { return handle(window); });
}
