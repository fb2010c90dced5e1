#pragma once

#include <QLabel>

class ScreenCastPortal;

// The main window's word, in the user's language, on what screen sync sees of this Wayland
// desktop: whether the desktop's screen sharing was granted, refused or ended, or that it has
// none, so screen sync cannot see the screen; that the desktop shares the screen in a form screen
// sync cannot read; and where hotkeys need an X11 window's focus, that they do. Nothing while the
// screen is shared and the hotkeys are the desktop's.
class XwaylandNotice : public QLabel {
    Q_OBJECT
public:
    explicit XwaylandNotice(ScreenCastPortal *portal, QWidget *parent = nullptr);

    // Whether the hotkeys are X11 grabs here, which hear keys only while an X11 window has the
    // focus (the desktop offers no global shortcuts, or refused them); the notice then says so.
    void setHotkeysNeedX11Focus(bool needed);
    // Whether the desktop sends a shared monitor's picture only in buffers screen sync cannot
    // read (graphics memory, or too small for the picture); the notice then says so, leaving the
    // cause to the log.
    void setScreenUnreadable(bool unreadable);
    // Whether a shared monitor's stream brought no picture in time.
    void setScreenWithoutPicture(bool withoutPicture);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    ScreenCastPortal *m_portal;
    bool m_hotkeysNeedX11Focus = false;
    bool m_screenUnreadable = false;
    bool m_screenWithoutPicture = false;
};
