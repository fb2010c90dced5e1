#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

class GnomeDesktop;

// The GNOME desktop's screen-share dialog, answered as a user at the desktop would: found on
// the screen as the largest light patch over the darker or coloured windows, its monitors picked
// row by row, then Share or Cancel pressed.
class ShareDialog {
public:
    // name: what the pictures saved among the test artifacts start with.
    ShareDialog(GnomeDesktop &desktop, const QString &name);

    // Where the dialog is on that screen; empty when it is not there.
    static QRect find(const QImage &screen);
    // Whether it is on the screen now.
    bool isShown();
    // Waits until the dialog is up and still (it fades in); empty when it did not come.
    QRect waitForIt();
    // Each of the first monitors' rows until it shows picked, then Share once it can be
    // pressed. False when the rows could not be picked (Share is pressed all the same); then
    // why says which step gave up and what the screen showed there. The dialog stood over the
    // program's window when that was shown, and the desktop brings that window to the front as
    // the dialog closes: the user then clicks the painted window beside it, back to the front.
    bool share(const QRect &box, int monitors = 1, QString *why = nullptr);
    void cancel(const QRect &box);

private:
    QPoint at(const QRect &box, double x, double y) const;
    // Whether Share shows full blue, which it does once a monitor is picked; seen is the colour
    // at its middle.
    bool shareEnabled(const QRect &box, QRgb *seen);
    // The dark check mark at the end of a picked row.
    bool checkMarkAt(const QPoint &centre);
    void saveScreen(const QString &what);
    // The window beside the program's, at a corner of the screen, clicked once the dialog is
    // gone, while the program's window is shown.
    void backToThePaintedWindow(const QRect &box);

    GnomeDesktop &m_desktop;
    QString m_name;
};
