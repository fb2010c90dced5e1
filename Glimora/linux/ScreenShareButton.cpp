/*
 * Shows a button for asking again only while screen sharing is refused, ended or failed. A click
 * goes straight to the portal, whose state changes come back through follow.
 */
#include "ScreenShareButton.h"

#include "ScreenCastPortal.h"

#include <QEvent>

ScreenShareButton::ScreenShareButton(ScreenCastPortal *portal, QWidget *parent)
    : QPushButton(parent)
    , m_portal(portal) {
    setObjectName(QStringLiteral("screenShareButton"));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(this, &QPushButton::clicked, m_portal, &ScreenCastPortal::askAgain);
    connect(m_portal, &ScreenCastPortal::stateChanged, this, &ScreenShareButton::follow);
    setText(tr("重新请求共享屏幕"));
    // The signal reports only later changes, so the state at construction is read here.
    follow();
}

void ScreenShareButton::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        setText(tr("重新请求共享屏幕"));
    }
    QPushButton::changeEvent(event);
}

void ScreenShareButton::follow() {
    const ScreenCastPortal::State state = m_portal->state();
    setVisible(state == ScreenCastPortal::State::Refused ||
               state == ScreenCastPortal::State::Ended || state == ScreenCastPortal::State::Failed);
}
