#include "XwaylandNotice.h"

#include <QEvent>

namespace {
const char *const kNoticeStyle = "color: rgb(255, 170, 60); padding: 6px 10px;";
} // namespace

XwaylandNotice::XwaylandNotice(QWidget *parent)
    : QLabel(parent) {
    setObjectName(QStringLiteral("xwaylandNotice"));
    setWordWrap(true);
    setStyleSheet(QString::fromLatin1(kNoticeStyle));
    retranslate();
}

void XwaylandNotice::setHotkeysNeedX11Focus(bool needed) {
    m_hotkeysNeedX11Focus = needed;
    retranslate();
}

void XwaylandNotice::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QLabel::changeEvent(event);
}

void XwaylandNotice::retranslate() {
    setText(tr("这是 Wayland 桌面（经由 Xwayland）：屏幕同步看不到屏幕画面，灯带会保持黑色。"
               "颜色和音乐效果照常工作；要使用屏幕同步，请登录 X11（Xorg）会话。") +
            (m_hotkeysNeedX11Focus
                 ? QLatin1Char(' ') +
                       tr("这个桌面不提供全局快捷键：快捷键只在 X11 窗口获得焦点时有效。")
                 : QString()));
}
