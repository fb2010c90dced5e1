#pragma once

#include <QLabel>

class ScreenCastPortal;

// The main window's word, in the user's language, on what screen sync sees of this Wayland
// desktop: whether the desktop's screen sharing was granted, refused or ended, or that it has
// none, so screen sync cannot see the screen. Nothing while the screen is shared.
class XwaylandNotice : public QLabel {
    Q_OBJECT
public:
    explicit XwaylandNotice(ScreenCastPortal *portal, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    ScreenCastPortal *m_portal;
};
