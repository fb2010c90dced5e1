// A window that covers the whole screen in one colour, for the tests that watch what screen sync
// sees. Each line on standard input ("#rrggbb") paints it anew. Runs on whichever platform
// QT_QPA_PLATFORM names: natively on a Wayland compositor, or as an X client of Xwayland.
#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QSocketNotifier>
#include <QTextStream>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {
class ColourWindow : public QWidget {
public:
    void setColour(const QColor &colour) {
        m_colour = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), m_colour);
    }

private:
    QColor m_colour = Qt::black;
};
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    ColourWindow window;
    window.setWindowTitle(QStringLiteral("colour window"));
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setColour(QColor(argc > 1 ? argv[1] : "#000000"));
    window.showFullScreen();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[128];
        if (fgets(line, sizeof(line), stdin) == nullptr) {
            app.quit();
            return;
        }
        const QString text = QString::fromLatin1(line).trimmed();
        if (text.startsWith(QLatin1Char('#'))) {
            window.setColour(QColor(text));
        }
    });
    return app.exec();
}
