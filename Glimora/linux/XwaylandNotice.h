#pragma once

#include <QLabel>

// The main window's word, in the user's language, that screen sync cannot see this desktop, and
// where hotkeys need an X11 window's focus, that they do.
class XwaylandNotice : public QLabel {
    Q_OBJECT
public:
    explicit XwaylandNotice(QWidget *parent = nullptr);

    // Whether the hotkeys are X11 grabs here, which hear keys only while an X11 window has the
    // focus (the desktop offers no global shortcuts, or refused them); the notice then says so.
    void setHotkeysNeedX11Focus(bool needed);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    bool m_hotkeysNeedX11Focus = false;
};
