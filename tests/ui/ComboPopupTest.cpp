#include "AudioCapManager.h"
#include "MediaSourceOptWidget.h"
#include "ScreenSyncSOptWidget.h"
#include "SettingsDialog.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {

// The contrast of two colours as the accessibility guidelines count it: 1 for the same
// colour, 21 for black on white; ordinary text wants at least 4.5.
double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString name(QRgb c) {
    return QColor(c).name();
}

// What the screen shows of an entry: its background (the colour most of it has) and its text
// (the colour that stands out most from that background).
struct Entry {
    QRgb background = 0;
    QRgb text = 0;
};

Entry seen(const QImage &shot) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            ++counts[shot.pixel(x, y) & RGB_MASK];
        }
    }
    Entry entry;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            entry.background = it.key();
        }
    }
    entry.text = entry.background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (contrast(it.key(), entry.background) > contrast(entry.text, entry.background)) {
            entry.text = it.key();
        }
    }
    return entry;
}

// Counts a widget's paint events, so that the screen is read once the widget has drawn itself.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget *widget) { widget->installEventFilter(this); }
    int painted = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            ++painted;
        }
        return false;
    }
};

// A window of the program, put in a host that carries the program's style sheet as the main
// window does (the application's and its own), shown on the test desktop.
struct Place {
    const char *name;
    std::function<QWidget *(QWidget *host)> make;
};

const Place kPlaces[] = {
    {"screen-sync source panel",
     [](QWidget *host) {
         return new ScreenSyncSOptWidget(host);
     }},
    {"music device chooser",
     [](QWidget *host) {
         // The devices come from the capture manager's own thread: all of them in the list
         // before it opens, none added while it is looked at.
         AudioCapManager *manager = AudioCapManager::instance();
         EXPECT_TRUE(TestSupport::waitUntil([manager] {
             return manager->allCapturers().contains(QStringLiteral("glimora_null"));
         }));
         return new MediaSourceOptWidget(host);
     }},
    {"settings window",
     [](QWidget *host) {
         return new SettingsDialog(host);
     }},
};

struct Language {
    const char *code;
    const char *entry; // a second entry, where a list has only one
};
const Language kLanguages[] = {{"zh", "屏幕2"}, {"en", "Screen 2"}};

// Every list of the program's panels and windows, open as the user opens it, in both languages:
// each entry that is not the current one shows its text readably on its own background, as the
// X server draws it.
TEST(ComboPopup, EveryEntryOfAnOpenListIsReadable) {
    const QString sheet = UiTest::defaultStyleSheet();
    ASSERT_FALSE(sheet.isEmpty());
    qApp->setStyleSheet(sheet);
    QTranslator english;
    ASSERT_TRUE(english.load(TestSupport::binDir() + "/languages/glimora_en.qm"));
    for (const Language &language : kLanguages) {
        SCOPED_TRACE(language.code);
        const bool inEnglish = QString::fromLatin1(language.code) == "en";
        if (inEnglish) {
            UiTest::installTranslation(english);
        }
        for (const Place &place : kPlaces) {
            SCOPED_TRACE(place.name);
            QWidget host;
            host.setStyleSheet(sheet);
            auto *layout = new QVBoxLayout(&host);
            QWidget *widget = place.make(&host);
            widget->setWindowFlags(Qt::Widget);
            layout->addWidget(widget);
            host.move(100, 100);
            host.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, TestSupport::kWaitMs));
            const QList<QComboBox *> combos = widget->findChildren<QComboBox *>();
            ASSERT_FALSE(combos.isEmpty());
            for (QComboBox *combo : combos) {
                if (!combo->isVisibleTo(&host)) {
                    // The source row shows with more than one monitor; the test desktop has one.
                    combo->parentWidget()->show();
                }
                SCOPED_TRACE(combo->objectName().toStdString());
                while (combo->count() < 2) {
                    combo->addItem(QString::fromUtf8(language.entry));
                }
                combo->setCurrentIndex(0);
                QAbstractItemView *view = combo->view();
                const PaintWatch drawn(view->viewport());
                combo->showPopup();
                QWidget *popup = view->window();
                const QRect desktop = QGuiApplication::primaryScreen()->geometry();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(popup, TestSupport::kWaitMs));
                ASSERT_TRUE(TestSupport::waitUntil([&] {
                    return desktop.contains(popup->frameGeometry());
                })) << "the open list lies outside the screen";
                ASSERT_TRUE(TestSupport::waitUntil([&] { return drawn.painted > 0; }))
                    << "the open list was never drawn";
                const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                for (int row = 1; row < combo->count(); ++row) {
                    QRect rect = view->visualRect(view->model()->index(row, combo->modelColumn()));
                    rect.moveTopLeft(view->viewport()->mapToGlobal(rect.topLeft()));
                    ASSERT_TRUE(screen.rect().contains(rect));
                    // The entry's start with its text, clear of the list's frame and of its
                    // neighbours.
                    const int textWidth =
                        view->fontMetrics().horizontalAdvance(combo->itemText(row));
                    rect.setWidth(std::min(rect.width(), textWidth + 16));
                    const Entry entry = seen(screen.copy(rect.adjusted(2, 2, -2, -2)));
                    EXPECT_GE(contrast(entry.text, entry.background), 4.5)
                        << combo->itemText(row).toStdString() << ": text "
                        << name(entry.text).toStdString() << " on "
                        << name(entry.background).toStdString();
                }
                combo->hidePopup();
                TestSupport::spin(50);
            }
        }
        if (inEnglish) {
            UiTest::removeTranslation(english);
        }
    }
    qApp->setStyleSheet(QString());
}

} // namespace
