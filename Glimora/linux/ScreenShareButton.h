#pragma once

#include <QPushButton>

class ScreenCastPortal;

// Asks the desktop again to share the screen, after the user refused, closed the dialog or the
// sharing ended. Shown only then: no start asks again by itself.
class ScreenShareButton : public QPushButton {
    Q_OBJECT
public:
    explicit ScreenShareButton(ScreenCastPortal *portal, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void follow();

    ScreenCastPortal *m_portal;
};
