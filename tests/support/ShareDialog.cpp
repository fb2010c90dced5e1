#include "ShareDialog.h"

#include "GnomeDesktop.h"
#include "TestSupport.h"
#include "X11DesktopClient.h"

#include <QVector>

#include <cstdlib>

namespace {
// The dialog's parts, as a share of its size.
constexpr double kCancelX = 0.097;
constexpr double kShareX = 0.91;
constexpr double kButtonsY = 0.075;
// How far around its middle Share is looked at, as a share of the dialog's size: well inside the
// button at every scale, and wide enough that the letters of its label, which cover its middle
// at a scale of 2, leave most of what is looked at in the button's own colour.
constexpr double kShareReachX = 0.03;
constexpr double kShareReachY = 0.02;
constexpr double kRowX = 0.2;
constexpr double kCheckMarkX = 0.896;
constexpr double kFirstRowY = 0.58;
constexpr double kRowStep = 0.185;
// How long a click may take to show on the dialog before the row is clicked again.
constexpr int kClickShownMs = 5000;
constexpr int kSettleMs = 300;
// The screen is looked at in steps of this many pixels.
constexpr int kGrid = 2;
// The smallest the dialog is, with one monitor to pick.
constexpr int kMinimumWidth = 200;
constexpr int kMinimumHeight = 150;
// The program's window as the window manager lists it, and how far beside it (its frame and
// shadow) a click still reaches it.
const char *const kProgramTitle = "Glimora";
constexpr int kFrameReach = 48;
// How far from the screen's edges a click on the painted window lands.
constexpr int kEdgeInset = 12;
// How far a channel may be from the painted colour where the program's window stood.
constexpr int kSameColour = 2;
} // namespace

ShareDialog::ShareDialog(GnomeDesktop &desktop, const QString &name)
    : m_desktop(desktop)
    , m_name(name) {}

QRect ShareDialog::find(const QImage &screen) {
    // Light, but not the pure white a window of the test may be painted in; every other pixel
    // in both directions is enough for a dialog and a tenth of the work.
    const int columns = screen.width() / kGrid;
    const int rows = screen.height() / kGrid;
    QVector<char> light(columns * rows, 0);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const QRgb p = screen.pixel(x * kGrid, y * kGrid);
            light[y * columns + x] = qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200 &&
                                     (qRed(p) != 255 || qGreen(p) != 255 || qBlue(p) != 255);
        }
    }
    // The dialog is the largest light patch: a light part of another window (a picture, a
    // card) is a patch of its own beside it.
    QRect largest;
    int largestCount = 0;
    QVector<int> stack;
    for (int start = 0; start < light.size(); ++start) {
        if (light[start] != 1) {
            continue;
        }
        QRect box;
        int count = 0;
        light[start] = 2;
        stack.append(start);
        while (!stack.isEmpty()) {
            const int at = stack.takeLast();
            const int x = at % columns;
            const int y = at / columns;
            box |= QRect(x * kGrid, y * kGrid, 1, 1);
            ++count;
            const int next[] = {x > 0 ? at - 1 : -1, x + 1 < columns ? at + 1 : -1,
                                y > 0 ? at - columns : -1, y + 1 < rows ? at + columns : -1};
            for (int n : next) {
                if (n >= 0 && light[n] == 1) {
                    light[n] = 2;
                    stack.append(n);
                }
            }
        }
        if (count > largestCount) {
            largestCount = count;
            largest = box;
        }
    }
    return largest.width() > kMinimumWidth && largest.height() > kMinimumHeight ? largest : QRect();
}

bool ShareDialog::isShown() {
    return find(m_desktop.screen()).isValid();
}

QRect ShareDialog::waitForIt() {
    QRect box;
    TestSupport::waitUntil([&] {
        const QRect now = find(m_desktop.screen());
        const bool settled = now.isValid() && now == box;
        box = now;
        if (!settled) {
            TestSupport::spin(kSettleMs);
        }
        return settled;
    });
    saveScreen(QStringLiteral("dialog"));
    return box;
}

QPoint ShareDialog::at(const QRect &box, double x, double y) const {
    return QPoint(box.left() + int(x * box.width()), box.top() + int(y * box.height()));
}

void ShareDialog::cancel(const QRect &box) {
    m_desktop.click(at(box, kCancelX, kButtonsY));
}

bool ShareDialog::share(const QRect &box, int monitors, QString *why) {
    const QPoint shareButton = at(box, kShareX, kButtonsY);
    QString failure;
    // A click toggles a row, and the first one may only give the dialog the focus: each row
    // is clicked until its check mark shows, never blindly twice, which on a busy desktop
    // could take back what the first click picked.
    bool picked = true;
    for (int row = 0; row < monitors && picked; ++row) {
        const double y = kFirstRowY + kRowStep * row;
        const QPoint mark = at(box, kCheckMarkX, y);
        int clicks = 0;
        picked = TestSupport::waitUntil([&] {
            if (!checkMarkAt(mark)) {
                m_desktop.click(at(box, kRowX, y));
                ++clicks;
            }
            return TestSupport::waitUntil([&] { return checkMarkAt(mark); }, kClickShownMs);
        });
        if (!picked) {
            failure = QStringLiteral("row %1 of the dialog at %2,%3 %4x%5 showed no check mark "
                                     "after %6 clicks; the dialog is %7 on the screen now")
                          .arg(row + 1)
                          .arg(box.x())
                          .arg(box.y())
                          .arg(box.width())
                          .arg(box.height())
                          .arg(clicks)
                          .arg(find(m_desktop.screen()) == box ? QStringLiteral("still")
                                                               : QStringLiteral("no longer"));
        }
    }
    // Share turns from pale to full blue once a monitor is picked.
    QRgb button = 0;
    if (picked && !TestSupport::waitUntil([&] { return shareEnabled(box, &button); })) {
        picked = false;
        failure = QStringLiteral("every row showed picked, but Share stayed #%1")
                      .arg(button & RGB_MASK, 6, 16, QLatin1Char('0'));
    }
    saveScreen(picked ? QStringLiteral("picked") : QStringLiteral("not-picked"));
    m_desktop.click(shareButton);
    backToThePaintedWindow(box);
    if (why != nullptr) {
        *why = failure;
    }
    return picked;
}

void ShareDialog::backToThePaintedWindow(const QRect &box) {
    // The desktop's Xwayland admits only the clients with its key.
    const QByteArray own = qgetenv("XAUTHORITY");
    qputenv("XAUTHORITY", m_desktop.value(QStringLiteral("XAUTHORITY")).toLocal8Bit());
    X11DesktopClient desktop(m_desktop.value(QStringLiteral("DISPLAY")));
    qputenv("XAUTHORITY", own);
    const X11DesktopClient::Window program = desktop.clientWindow(QLatin1String(kProgramTitle));
    // Only a window the user sees is the dialog's parent, which the desktop brings to the front
    // as the dialog closes.
    if (program.id == XCB_WINDOW_NONE || desktop.isMinimised(program.id)) {
        return;
    }
    TestSupport::waitUntil([&] { return find(m_desktop.screen()) != box; }, kClickShownMs);
    const QRect screen(QPoint(0, 0), m_desktop.screenSize());
    const QRect away =
        program.geometry.adjusted(-kFrameReach, -kFrameReach, kFrameReach, kFrameReach);
    const QRect inside = screen.adjusted(kEdgeInset, kEdgeInset, -kEdgeInset, -kEdgeInset);
    const QPoint corners[] = {inside.bottomLeft(), inside.bottomRight(), inside.topLeft(),
                              inside.topRight()};
    for (const QPoint &corner : corners) {
        if (away.contains(corner)) {
            continue;
        }
        const QImage before = m_desktop.screen();
        m_desktop.click(corner);
        // In front once the program's place shows what the click landed on; with no window of
        // one colour under the click, nothing is waited for beyond that bound.
        const QRgb painted = before.valid(corner) ? before.pixel(corner) : 0;
        const QPoint middle = (program.geometry & screen).center();
        TestSupport::waitUntil(
            [&] {
                const QImage now = m_desktop.screen();
                const QRgb seen = now.valid(middle) ? now.pixel(middle) : 0;
                return std::abs(qRed(seen) - qRed(painted)) <= kSameColour &&
                       std::abs(qGreen(seen) - qGreen(painted)) <= kSameColour &&
                       std::abs(qBlue(seen) - qBlue(painted)) <= kSameColour;
            },
            kClickShownMs);
        saveScreen(QStringLiteral("back-to-the-painted-window"));
        return;
    }
}

bool ShareDialog::shareEnabled(const QRect &box, QRgb *seen) {
    const QImage screen = m_desktop.screen();
    const QPoint middle = at(box, kShareX, kButtonsY);
    *seen = screen.valid(middle) ? screen.pixel(middle) : 0;
    const int reachX = qMax(1, int(kShareReachX * box.width()));
    const int reachY = qMax(1, int(kShareReachY * box.height()));
    int looked = 0;
    int blue = 0;
    for (int dy = -reachY; dy <= reachY; ++dy) {
        for (int dx = -reachX; dx <= reachX; ++dx) {
            const QPoint p = middle + QPoint(dx, dy);
            if (!screen.valid(p)) {
                continue;
            }
            const QRgb colour = screen.pixel(p);
            ++looked;
            blue += qBlue(colour) > 180 && qRed(colour) < 100;
        }
    }
    // Not the whole of it: the label's letters are white.
    return looked > 0 && blue * 2 > looked;
}

bool ShareDialog::checkMarkAt(const QPoint &centre) {
    const QImage screen = m_desktop.screen();
    for (int dy = -6; dy <= 6; ++dy) {
        for (int dx = -6; dx <= 6; ++dx) {
            const QPoint p = centre + QPoint(dx, dy);
            if (screen.valid(p) && qGray(screen.pixel(p)) < 90) {
                return true;
            }
        }
    }
    return false;
}

void ShareDialog::saveScreen(const QString &what) {
    const QString path = TestSupport::artifactPath(m_name + QLatin1Char('-') + what + ".png");
    if (!path.isEmpty()) {
        m_desktop.screen().save(path);
    }
}
