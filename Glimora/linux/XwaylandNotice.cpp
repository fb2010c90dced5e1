/*
 * A label that tells the user why screen sync shows nothing or hotkeys are limited, and hides
 * itself when there is nothing to say. The setters store a flag, the portal announces its state,
 * and each of these leads to retranslate(), which builds the whole text anew. The order in which
 * they arrive therefore does not matter.
 */
#include "XwaylandNotice.h"

#include "ScreenCastPortal.h"

#include <QEvent>

namespace {
const char *const kNoticeStyle = "color: rgb(255, 170, 60); padding: 6px 10px;";
} // namespace

XwaylandNotice::XwaylandNotice(ScreenCastPortal *portal, QWidget *parent)
    : QLabel(parent)
    , m_portal(portal) {
    setObjectName(QStringLiteral("xwaylandNotice"));
    setWordWrap(true);
    setStyleSheet(QString::fromLatin1(kNoticeStyle));
    // Sets the first text and visibility, since stateChanged reports only later changes. The
    // portal is read here already, so it must not be null, and it has to outlive the label's
    // updates.
    retranslate();
    connect(m_portal, &ScreenCastPortal::stateChanged, this, &XwaylandNotice::retranslate);
}

void XwaylandNotice::setHotkeysNeedX11Focus(bool needed) {
    m_hotkeysNeedX11Focus = needed;
    retranslate();
}

void XwaylandNotice::setScreenUnreadable(bool unreadable) {
    m_screenUnreadable = unreadable;
    retranslate();
}

void XwaylandNotice::setScreenWithoutPicture(bool withoutPicture) {
    m_screenWithoutPicture = withoutPicture;
    retranslate();
}

void XwaylandNotice::changeEvent(QEvent *event) {
    // The text was translated when it was set, so a language change needs it built again.
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QLabel::changeEvent(event);
}

void XwaylandNotice::retranslate() {
    QString screen;
    // Idle and Granted leave the text empty: nothing is wrong with the sharing itself. The two
    // picture flags can still fill it in for Granted.
    switch (m_portal->state()) {
    case ScreenCastPortal::State::Idle:
    case ScreenCastPortal::State::Granted:
        break;
    case ScreenCastPortal::State::Asking:
        screen = tr("屏幕同步正在请求桌面共享屏幕：请在桌面的对话框中选择要共享的显示器。");
        break;
    case ScreenCastPortal::State::Refused:
        screen = tr("屏幕共享被拒绝或对话框被关闭：屏幕同步的灯带保持黑色。"
                    "点击“重新请求共享屏幕”可再次询问。");
        break;
    case ScreenCastPortal::State::Resuming:
        screen = tr("桌面中断了屏幕共享：正在按已保存的选择重新共享，不会再次询问。");
        break;
    case ScreenCastPortal::State::Ended:
        screen = tr("桌面结束了屏幕共享，或共享已被撤销：屏幕同步的灯带保持黑色。"
                    "点击“重新请求共享屏幕”可再次询问。");
        break;
    case ScreenCastPortal::State::Failed:
        screen = tr("桌面未能开始屏幕共享：屏幕同步的灯带保持黑色。"
                    "点击“重新请求共享屏幕”可再次询问。");
        break;
    case ScreenCastPortal::State::NoPortal:
        screen = tr("这是 Wayland 桌面（经由 Xwayland）：屏幕同步看不到屏幕画面，灯带会保持黑色。"
                    "颜色和音乐效果照常工作；要使用屏幕同步，请登录 X11（Xorg）会话。");
        break;
    }
    // Only a shared screen has a picture to read.
    if (m_screenUnreadable && m_portal->state() == ScreenCastPortal::State::Granted) {
        // If both flags are set, the unreadable buffers are named and the missing picture is not.
        // Outside Granted the flags stay stored but unseen, and the portal's own text stands.
        screen = tr("屏幕同步无法读取桌面发送屏幕画面所用的缓冲区（例如只有 DMA-BUF "
                    "显卡内存，日志中写明原因）：屏幕同步的灯带保持黑色。");
    } else if (m_screenWithoutPicture && m_portal->state() == ScreenCastPortal::State::Granted) {
        screen = tr("桌面已同意共享屏幕，但没有送来画面：请检查 WirePlumber（PipeWire "
                    "的会话管理器）是否在运行，以及桌面是否正常。屏幕同步的灯带保持黑色。");
    }
    // Independent of the portal's state: the hotkey sentence stands alone when there is no screen
    // text, and otherwise follows it after a space.
    if (m_hotkeysNeedX11Focus) {
        const QString hotkeys = tr("这个桌面不提供全局快捷键：快捷键只在 X11 窗口获得焦点时有效。");
        screen = screen.isEmpty() ? hotkeys : screen + QLatin1Char(' ') + hotkeys;
    }
    setText(screen);
    setVisible(!screen.isEmpty());
}
