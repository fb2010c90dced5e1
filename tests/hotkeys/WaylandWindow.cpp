// A native Wayland window for the tests of hotkeys on a Wayland desktop: a plain window of the
// Wayland platform, which tells on standard output when it gains and loses the keyboard focus
// ("focused", "unfocused"), so that a test knows that no X11 window had the focus while it
// pressed the keys. It ends when its standard input closes.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {
class PaintedWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override {
        QPainter(this).fillRect(QRect(QPoint(0, 0), size()), Qt::darkCyan);
    }
};
} // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "wayland");
    QGuiApplication app(argc, argv);
    PaintedWindow window;
    window.setTitle(QStringLiteral("native Wayland window"));
    window.resize(640, 480);
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, [&](QWindow *focus) {
        std::puts(focus == &window ? "focused" : "unfocused");
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) {
            app.quit();
        }
    });
    window.show();
    window.requestActivate();
    return app.exec();
}
