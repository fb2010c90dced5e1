/*
 * Drives a real SettingsDialog with clicks, wheel turns and posted events, then compares what the
 * widgets show with global.json on disk and with the process-wide objects behind them: the
 * language manager, the capture option and the autostart entry. The fixture supplies temporary
 * program and session folders and clears a few stored keys, but leaves opening the dialog to the
 * test, because stored state has to be in place first. To see whether a choice lasted, a test
 * destroys the dialog and opens another. Configuration, language, application properties and style
 * sheet belong to the process, so SetUp, TearDown or the test itself must bring them back to a
 * known state.
 */
#include "SettingsDialog.h"

#include "../ui/UiTestSupport.h"
#include "AutostartEntry.h"
#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "DeskCaptureOption.h"
#include "DeskDuplManager.h"
#include "HotKeyEditWidget.h"
#include "LanguageManager.h"
#include "SliderBar.h"
#include "TestSupport.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QStyleOption>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A file that cannot be opened reads as empty, so compare the result only with contents that are
// not empty.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Receives what the dialog asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // One entry for each call of the slot, in order of arrival, so the size also tells how often
    // the desktop was asked.
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices finds this by its name, given as the string "open", so it has to stay a
    // slot and the class needs its Q_OBJECT and the moc include at the end.
    void open(const QUrl &url) { urls.append(url); }
};

ConfigurationManager *config() {
    return ConfigurationManager::instance();
}

// Reads the file itself, after settingsOnDisk() has reported success. A false result there is
// recorded as a failure without ending the test, since a fatal assertion cannot be used in a
// function that returns a value.
QByteArray globalFile() {
    EXPECT_TRUE(TestSupport::settingsOnDisk());
    QFile file(config()->configPath() + "/global.json");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Looks the key up in the file, not in memory, so a value found here has really been written. A
// missing key, like a missing file, comes back as undefined, and the tests use that to show that
// nothing was stored.
QJsonValue savedGlobal(const QString &key) {
    return ConfigurationManager::valWithXPath(QJsonDocument::fromJson(globalFile()).object(), key);
}

// Removes a dotted key from the global configuration ("runtime.gama" lives in "runtime").
void removeGlobal(const QString &path) {
    // This is the live object in memory. The file keeps the old value until saveGlobalValues()
    // runs, which is why callers save afterwards.
    QJsonObject &global = config()->AppConfigJsonObj();
    const int dot = path.indexOf('.');
    if (dot < 0) {
        global.remove(path);
        return;
    }
    // value() hands out a copy, so the shortened group has to be inserted again to take effect.
    // For "runtime.gama" the dot is at 7: left(7) is "runtime" and mid(8) is "gama". Only the
    // first dot splits the path, and a group that was missing is left behind as an empty object.
    QJsonObject inner = global.value(path.left(dot)).toObject();
    inner.remove(path.mid(dot + 1));
    global.insert(path.left(dot), inner);
}

// The dialog as the program builds it, in a program folder of the test's own (its languages
// folder) and a desktop session of its own (the autostart folder).
class Settings : public ::testing::Test {
protected:
    // A fatal assertion here makes the test body be skipped, so no test runs without its two
    // folders.
    void SetUp() override {
        ASSERT_TRUE(m_programDir.isValid());
        ASSERT_TRUE(m_session.isValid());
        m_previousDir = QDir::currentPath();
        // The helpers below use the relative path "languages", so the current directory decides
        // which translations a test works with. It must change before that folder is made.
        QDir::setCurrent(m_programDir.path());
        QDir().mkpath("languages");
        m_previousConfigHome = qgetenv("XDG_CONFIG_HOME");
        // By the desktop autostart standard the autostart folder lies under this variable, so
        // ticking the startup box in a test does not change the session of the account that runs
        // it.
        qputenv("XDG_CONFIG_HOME", m_session.path().toLocal8Bit());
        // With this option the dialog has its third page, which showPage(2) depends on. A test
        // that wants two pages turns it off before opening.
        qApp->setProperty("isAdvanced", true);
        qApp->setProperty("enableCrashTest", false);
        // The configuration object outlives each test, so keys stored by an earlier one are
        // removed here and the removal is saved. Without the save, savedGlobal() would still find
        // the old values in the file.
        for (const char *key : {ConfigKeys::runtimeGama, ConfigKeys::runtimeScreenEditEnable,
                                ConfigKeys::runtimeScreenshotEnable,
                                ConfigKeys::runtimeLoopLogEnable, ConfigKeys::cleanStartup}) {
            removeGlobal(QString::fromLatin1(key));
        }
        config()->saveGlobalValues();
    }
    // The dialog goes first, while the folders and environment it was built in still stand. The
    // current directory moves back before the fixture's members, and with them the temporary
    // folder, are destroyed.
    void TearDown() override {
        dialog.reset();
        qApp->setStyleSheet(QString());
        UiTest::flushDeferredDeletes();
        // A variable that was not set before comes back set but empty, which the base directory
        // standard treats as not set.
        qputenv("XDG_CONFIG_HOME", m_previousConfigHome);
        QDir::setCurrent(m_previousDir);
    }

    // The real translations, as installed beside the program.
    void installTranslations() {
        for (const char *code : {"zh", "en"}) {
            const QString name = QString("glimora_%1.qm").arg(code);
            // QFile::copy does not overwrite, so this works once per program folder. A failure
            // ends only this helper, not the test that called it.
            ASSERT_TRUE(
                QFile::copy(TestSupport::binDir() + "/languages/" + name, "languages/" + name));
        }
    }
    // Opening for writing empties a file that already exists, and the QFile closes itself on
    // return. The default text is enough where only file names count, as in the list of languages.
    static void touch(const QString &path, const QByteArray &contents = "not a translation") {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // The new dialog is built before the assignment would destroy an old one, so tests call
    // dialog.reset() before opening again; otherwise two dialogs would exist for a moment.
    void open() {
        dialog = std::make_unique<SettingsDialog>();
        dialog->show();
        // Clicks, grabs and visibility checks need a window that is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), TestSupport::kWaitMs));
    }

    template <typename T>
    T *child(const char *name) const {
        // Searches the whole widget tree by object name and gives null when no widget has both
        // that name and that type. Renaming a widget in the form therefore breaks the tests here.
        return dialog->findChild<T *>(QString::fromLatin1(name));
    }
    QComboBox *languageBox() const { return child<QComboBox>("cbxLanguage"); }
    QComboBox *modeBox() const { return child<QComboBox>("screenCaptureModeComboBox"); }
    SliderBar *pageBar() const { return child<SliderBar>("sliderBar"); }
    QStackedWidget *pages() const { return child<QStackedWidget>("stackedWidget"); }

    QStringList languageItems() const {
        QStringList items;
        for (int i = 0; i < languageBox()->count(); ++i) {
            items << languageBox()->itemText(i);
        }
        return items;
    }

    // Clicks the page's item on the bar and waits until the bar has arrived.
    void showPage(int index) {
        SliderBar *bar = pageBar();
        // An item's rectangle may still be empty just after opening, and its centre would then be
        // no place to click.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !bar->itemRect(index).isEmpty(); }));
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->itemRect(index).center().toPoint());
        // The bar moves over some time, so checks made straight after the click could see it
        // halfway.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !bar->isSliding(); }));
        QCoreApplication::processEvents();
    }

    // Deleted together with the fixture, after TearDown has moved the current directory out of it.
    QTemporaryDir m_programDir;
    QTemporaryDir m_session;
    QString m_previousDir;
    QByteArray m_previousConfigHome;
    // Owned here so that a test can end the dialog with reset() and look at what a fresh one
    // shows. Pointers got from child() die with it.
    std::unique_ptr<SettingsDialog> dialog;
};

TEST_F(Settings, TheFormHasItsTitleSizeAndFramelessHeader) {
    open();
    EXPECT_EQ(dialog->objectName(), "SettingsDialog");
    // No translation is installed in this test's folder, so the texts are the Chinese ones from
    // the source.
    EXPECT_EQ(dialog->windowTitle(), "设置");
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(child<QWidget>("headerWid")->height(), 30);
    EXPECT_EQ(child<QToolButton>("quitBtn")->size(), QSize(30, 30));
    // These three positions are the page numbers used with showPage(): 0 general, 1 hotkeys, 2
    // advanced.
    EXPECT_EQ(pages()->widget(0), child<QWidget>("generalWid"));
    EXPECT_EQ(pages()->widget(1), dialog->hotkeyEditWidget());
    EXPECT_EQ(pages()->widget(2), child<QWidget>("advancedOptWidget"));
    // The slider counts in hundredths, so 1 to 200 stands for a gamma of 0.01 to 2.00.
    EXPECT_EQ(child<QSlider>("gamaSliderBar")->minimum(), 1);
    EXPECT_EQ(child<QSlider>("gamaSliderBar")->maximum(), 200);

    // The spy has to exist before the click. Exactly one signal means the button ends the dialog
    // by rejecting it once.
    QSignalSpy rejected(dialog.get(), &QDialog::rejected);
    QTest::mouseClick(child<QToolButton>("quitBtn"), Qt::LeftButton);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(Settings, LanguagesAreListedFromTheTranslationFilesWithChineseFirst) {
    struct Case {
        const char *name;
        QStringList files;
        QStringList items; // in order; the rest after "中文" may come in any order
        bool ordered;
    };
    // The files only need the right names, as their contents are no translation. The regional case
    // expects "中文" twice, once for zh and once for zh_TW, so entries with the same name are not
    // merged.
    const Case cases[] = {
        {"English and Chinese", {"glimora_en.qm", "glimora_zh.qm"}, {"中文", "English"}, true},
        {"a code not in the table adds nothing",
         {"glimora_xx.qm", "glimora_en.qm"},
         {"English"},
         true},
        {"a regional Chinese file counts as Chinese",
         {"glimora_zh.qm", "glimora_zh_TW.qm", "glimora_en.qm"},
         {"中文", "中文", "English"},
         true},
        {"only .qm files named for the program",
         {"glimora_fr.qm", "glimora_de.qm", "other_ja.qm", "glimora_ko.ts", "glimora_zh.qm"},
         {"中文", "français", "Deutsch"},
         false},
        {"no translations", {}, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty folder, so files of the previous case cannot add entries.
        QDir("languages").removeRecursively();
        QDir().mkpath("languages");
        for (const QString &file : c.files) {
            touch("languages/" + file);
        }
        // A folder named like a translation is no translation.
        QDir().mkpath("languages/glimora_ru.qm");
        open();
        if (c.ordered) {
            EXPECT_EQ(languageItems(), c.items);
        } else {
            // first() must not be called on an empty list, so this check has to stop the test.
            ASSERT_FALSE(languageItems().isEmpty());
            EXPECT_EQ(languageItems().first(), c.items.first());
            // Sorting both lists compares them without regard to order, while duplicates and extra
            // entries still count. The place of Chinese was checked above, since sorting loses it.
            QStringList sortedItems = languageItems();
            QStringList sortedExpected = c.items;
            sortedItems.sort();
            sortedExpected.sort();
            EXPECT_EQ(sortedItems, sortedExpected);
        }
        for (int i = 0; i < languageBox()->count(); ++i) {
            // The data behind an entry is a two-letter code, also for glimora_zh_TW.qm, where the
            // file name holds more.
            EXPECT_EQ(languageBox()->itemData(i).toString().size(), 2);
        }
        dialog.reset();
    }
}

TEST_F(Settings, TheCurrentLanguageIsShownAndChoosingAnotherSwitchesAtOnce) {
    installTranslations();
    LanguageManager::instance()->setLanguage("zh");
    ASSERT_EQ(LanguageManager::instance()->currentLanguage(), "zh");
    // Taken after the language was set, so the comparison below sees only what opening the dialog
    // writes.
    const QByteArray before = globalFile();
    open();
    EXPECT_EQ(languageBox()->currentText(), "中文");
    EXPECT_EQ(globalFile(), before); // showing it chose nothing

    // Looks the entry up by its code, so the test does not depend on the position of English in
    // the list.
    languageBox()->setCurrentIndex(languageBox()->findData("en"));
    // Delivers the language-change events that are waiting, so the texts are translated again
    // before the checks, without running the rest of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_EQ(LanguageManager::instance()->currentLanguage(), "en");
    EXPECT_EQ(savedGlobal("language").toString(), "en");
    EXPECT_EQ(dialog->windowTitle(), "Settings");
    EXPECT_EQ(child<QPushButton>("btnOpenConfigDir")->text(), "Open the settings folder");
    EXPECT_EQ(pageBar()->items(), "General;Hotkeys;Advanced");
    UiTest::saveArtifact(dialog.get(), "settings-general-en.png");

    // A translation that does not load changes nothing: the interface stays wholly English.
    touch("languages/glimora_de.qm", "damaged");
    // A new dialog is needed for the added file to be listed. Listing goes by name, so the damaged
    // file is offered and fails only when chosen.
    dialog.reset();
    open();
    EXPECT_EQ(languageBox()->currentText(), "English");
    languageBox()->setCurrentIndex(languageBox()->findData("de"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_EQ(LanguageManager::instance()->currentLanguage(), "en");
    EXPECT_EQ(savedGlobal("language").toString(), "en");
    EXPECT_EQ(dialog->windowTitle(), "Settings");
    EXPECT_EQ(child<QCheckBox>("chkStartup")->text(), "Start with the desktop session");

    // The language manager is shared by the whole process, so Chinese is put back for the tests
    // that follow.
    LanguageManager::instance()->setLanguage("zh");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_EQ(dialog->windowTitle(), "设置");
}

TEST_F(Settings, GammaIsShownRoundedAndStoredAsTheSliderShowsIt) {
    struct Case {
        const char *name;
        // Put into the configuration before the dialog opens; undefined means the key is removed
        // instead.
        QJsonValue stored;
        int position;
        // What the file holds once the dialog is open. Undefined means that opening must not write
        // a default.
        QJsonValue after;
        const char *shown; // beside the slider
    };
    // Values outside the range are corrected in the file too: 2.5 becomes position 200 and is
    // saved as 2.0, while 0.004 would be position 0.4 and is raised to 1, saved as 0.01. In binary
    // floating point 0.57 times 100 comes out just below 57, so cutting off the fraction would
    // show 56; the case demands 57.
    const Case cases[] = {
        {"none stored", QJsonValue(QJsonValue::Undefined), 100, QJsonValue(QJsonValue::Undefined),
         "1.00"},
        {"above the range", 2.5, 200, 2.0, "2.00"},
        {"below the range", 0.004, 1, 0.01, "0.01"},
        {"a value the slider stored", 0.3, 30, 0.3, "0.30"},
        {"one that a cut would lower", 0.57, 57, 0.57, "0.57"},
        {"another", 1.13, 113, 1.13, "1.13"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored.isUndefined()) {
            removeGlobal(ConfigKeys::runtimeGama);
        } else {
            config()->setGlobalValue(ConfigKeys::runtimeGama, c.stored);
        }
        config()->saveGlobalValues();
        open();
        EXPECT_EQ(child<QSlider>("gamaSliderBar")->value(), c.position);
        EXPECT_EQ(child<QLabel>("gamaValueLabel")->text(), c.shown);
        const QJsonValue saved = savedGlobal(ConfigKeys::runtimeGama);
        if (c.after.isUndefined()) {
            EXPECT_TRUE(saved.isUndefined());
        } else {
            // Compares with a tolerance of a few rounding steps, as the value has been through
            // JSON text and back.
            EXPECT_DOUBLE_EQ(saved.toDouble(), c.after.toDouble());
        }
        dialog.reset();
    }

    // Every position comes back as itself.
    for (int position = 1; position <= 200; ++position) {
        // Stops at the first position that fails. A position that came back one lower would make
        // the stored gamma drift each time the dialog is opened.
        ASSERT_EQ(SettingsDialog::gamaToSliderValue(SettingsDialog::sliderValueToGama(position)),
                  position);
    }

    open();
    // Moving the slider from code stores the value at once, here 37 as 0.37, unlike the check
    // boxes of the advanced page, which store only on a click.
    child<QSlider>("gamaSliderBar")->setValue(37);
    EXPECT_DOUBLE_EQ(savedGlobal(ConfigKeys::runtimeGama).toDouble(), 0.37);
    EXPECT_EQ(child<QLabel>("gamaValueLabel")->text(), "0.37");
    // Created after the move to 37, so the single signal counted belongs to the move to 150.
    QSignalSpy changed(config(), &ConfigurationManager::appConfigChanged);
    child<QSlider>("gamaSliderBar")->setValue(150);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), ConfigKeys::runtimeGama);
}

TEST_F(Settings, TheThreeSwitchesShowTheirKeysAndStoreOnlyClicks) {
    struct Switch {
        const char *box;
        const char *key;
    };
    const Switch switches[] = {
        {"screenEditCheckBox", ConfigKeys::runtimeScreenEditEnable},
        {"screenshotCheckBox", ConfigKeys::runtimeScreenshotEnable},
        {"loopLogCheckBox", ConfigKeys::runtimeLoopLogEnable},
    };
    open();
    // The boxes are on the advanced page, and the mouse can only reach them while that page is
    // shown.
    showPage(2);
    for (const Switch &s : switches) {
        SCOPED_TRACE(s.box);
        QCheckBox *box = child<QCheckBox>(s.box);
        EXPECT_FALSE(box->isChecked());
        EXPECT_TRUE(savedGlobal(s.key).isUndefined());
        // setChecked() emits toggled but not clicked. The key staying undefined shows that saving
        // hangs on the user's click, so filling the dialog from the configuration stores nothing.
        box->setChecked(true); // not a click
        EXPECT_TRUE(savedGlobal(s.key).isUndefined());
        // Unticked again, so that the click below ticks the box and must store true.
        box->setChecked(false);
        // A check box reacts only on its indicator and text, and the widget may be wider than
        // both. Eight pixels from the left edge at half height aims at the indicator instead of
        // the middle.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        EXPECT_EQ(savedGlobal(s.key), QJsonValue(true));
    }
    dialog.reset();

    // Compared byte for byte after opening again, so loading the three ticked boxes may not
    // rewrite the file.
    const QByteArray before = globalFile();
    open();
    EXPECT_EQ(globalFile(), before);
    showPage(2);
    for (const Switch &s : switches) {
        SCOPED_TRACE(s.box);
        QCheckBox *box = child<QCheckBox>(s.box);
        EXPECT_TRUE(box->isChecked());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        // Unticking stores an explicit false and does not remove the key.
        EXPECT_EQ(savedGlobal(s.key), QJsonValue(false));
    }
}

// In the program's dark style every check box shows a frame that stands out from its page, and
// a ticked one the accent colour.
TEST_F(Settings, CheckBoxesStandOutFromTheDarkPages) {
    qApp->setStyleSheet(UiTest::defaultStyleSheet());
    open();
    const struct {
        int page;
        const char *box;
    } boxes[] = {{0, "chkStartup"},
                 {2, "screenEditCheckBox"},
                 {2, "screenshotCheckBox"},
                 {2, "loopLogCheckBox"}};
    for (const auto &b : boxes) {
        SCOPED_TRACE(b.box);
        showPage(b.page);
        auto *box = child<QCheckBox>(b.box);
        ASSERT_NE(box, nullptr);
        // Filled from the box itself, so that the style reports the indicator where it is drawn
        // for this widget and style sheet.
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        ASSERT_FALSE(indicator.isEmpty());
        // Grabs the dialog anew on each call, so it sees the box as it was last set. The point is
        // given in the box's coordinates and mapped to the dialog's, which also allows a point
        // outside the box.
        const auto at = [&](const QPoint &inBox) {
            return dialog->grab().toImage().pixelColor(box->mapTo(dialog.get(), inBox));
        };
        const QPoint frame(indicator.left(), indicator.center().y());
        const QPoint page(-3, indicator.center().y()); // the page just left of the box
        for (const bool ticked : {false, true}) {
            // With its signals blocked the box changes only its looks, and no code connected to it
            // acts on the tick.
            const QSignalBlocker quiet(box);
            box->setChecked(ticked);
            // Compares brightness on a scale of 0 to 255, so the frame may be lighter or darker
            // than the page as long as they differ by 60.
            EXPECT_GE(std::abs(qGray(at(frame).rgb()) - qGray(at(page).rgb())), 60)
                << "frame " << at(frame).name().toStdString() << " on "
                << at(page).name().toStdString();
            const QColor inside = at(indicator.topLeft() + QPoint(2, 2));
            // The accent counts as much red with little blue: the page bar's QColor(231, 150, 26)
            // passes with 231 over 200 and 26 under 120. Comparing with the tick state checks both
            // ways, so an unticked box must not have that colour.
            EXPECT_EQ(inside.red() > 200 && inside.blue() < 120, ticked)
                << inside.name().toStdString();
        }
    }
}

TEST_F(Settings, ThePageBarOffersTheAdvancedPageOnlyWithTheAdvancedOption) {
    // Set before opening, because the dialog under test has to be built without the option. SetUp
    // turns it on again for the next test.
    qApp->setProperty("isAdvanced", false);
    open();
    showPage(1);
    // The bar takes its items as one text separated by semicolons, so the third title must be
    // missing from it, not just hidden.
    EXPECT_EQ(pageBar()->items(), "通用设置;快捷键设置");
    EXPECT_EQ(pageBar()->itemCount(), 2);
    EXPECT_EQ(pages()->currentIndex(), 1);
    showPage(0);
    EXPECT_EQ(pages()->currentIndex(), 0);
    dialog.reset();

    qApp->setProperty("isAdvanced", true);
    open();
    EXPECT_EQ(pageBar()->itemCount(), 3);
    showPage(2);
    EXPECT_EQ(pages()->currentIndex(), 2);
    EXPECT_FALSE(pageBar()->horizontal());
    EXPECT_EQ(pageBar()->barStyle(), SliderBar::BarStyle_Line_Left);
    EXPECT_EQ(pageBar()->textSelectColor(), QColor(231, 150, 26));
}

TEST_F(Settings, TheCaptureModeIsChosenThroughTheOptionObject) {
    // Called for its effect: the option object is looked up next in an application property, which
    // has to be filled by then.
    DeskDuplManager::instance();
    auto *option = qobject_cast<DeskCaptureOption *>(
        qApp->property(DeskDuplManager::kOptionProperty).value<QObject *>());
    // The cast gives null when the property is empty or holds another kind of object, and the
    // lines below need a real one.
    ASSERT_NE(option, nullptr);
    ASSERT_EQ(option->totalOfMode(), 3);
    // Mode 1 is neither the first nor the last, so a box that merely stood at its first entry
    // would be noticed. The spy follows this call and so counts only later changes.
    option->setCurMode(1);
    QSignalSpy modeChanged(option, &DeskCaptureOption::curModeChanged);

    open();
    EXPECT_FALSE(child<QWidget>("screenCaptureModeView")->isHidden());
    ASSERT_EQ(modeBox()->count(), 3);
    EXPECT_EQ(modeBox()->itemText(0), "模式 1");
    EXPECT_EQ(modeBox()->itemText(2), "模式 3");
    EXPECT_EQ(modeBox()->currentIndex(), 1);
    EXPECT_EQ(modeChanged.count(), 0);

    modeBox()->setCurrentIndex(2);
    EXPECT_EQ(option->curMode(), 2);
    EXPECT_EQ(savedGlobal(ConfigKeys::screenCaptureMode).toInt(), 2);

    // A language change fills the list again and leaves the mode alone.
    UiTest::MarkingTranslator translator;
    UiTest::installTranslation(translator);
    // The marking translator puts the context in brackets before a text. The page bar below
    // carries the mark once, which shows that its three titles are translated as a single text.
    EXPECT_EQ(modeBox()->itemText(0), "[SettingsDialog]模式 1");
    EXPECT_EQ(modeBox()->currentIndex(), 2);
    EXPECT_EQ(child<QLabel>("label")->text(), "[SettingsDialog]语言");
    EXPECT_EQ(pageBar()->items(), "[SettingsDialog]通用设置;快捷键设置;高级设置");
    UiTest::removeTranslation(translator);
    // The one change is the choice of mode 2. Filling the list twice, for installing and removing
    // the translator, added none.
    EXPECT_EQ(modeChanged.count(), 1);
    // The option object outlives the dialog, so the mode goes back to 0 for later tests, after the
    // signals were counted.
    option->setCurMode(0);

    // Without the option object the row is hidden and the rest works.
    const QVariant published = qApp->property(DeskDuplManager::kOptionProperty);
    // The property is emptied before the next dialog is built and put back at the end, since other
    // tests find the option through it.
    qApp->setProperty(DeskDuplManager::kOptionProperty, QVariant());
    dialog.reset();
    open();
    EXPECT_TRUE(child<QWidget>("screenCaptureModeView")->isHidden());
    qApp->setProperty(DeskDuplManager::kOptionProperty, published);
}

// The wheel passing over a box or slider of any page changes and saves nothing, the language
// box that has the keyboard when the window opens included; a box the user clicked into takes
// the wheel.
TEST_F(Settings, TheWheelChangesNothingTheUserDidNotClickInto) {
    installTranslations();
    LanguageManager::instance()->setLanguage("zh");
    DeskDuplManager::instance();
    auto *option = qobject_cast<DeskCaptureOption *>(
        qApp->property(DeskDuplManager::kOptionProperty).value<QObject *>());
    ASSERT_NE(option, nullptr);
    option->setCurMode(1);
    removeGlobal(QString::fromLatin1(ConfigKeys::runtimeGama));
    config()->saveGlobalValues();
    open();
    ASSERT_EQ(languageBox()->count(), 2);
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get(), TestSupport::kWaitMs));
    // Shows that the language box already has the keyboard, so focus alone must not be enough for
    // the wheel to change it.
    ASSERT_EQ(QApplication::focusWidget(), languageBox());

    // Where possible the value is read from behind the widget: the language from its manager and
    // the mode from the option. A wheel turn that took effect is then seen even if the box were to
    // look unchanged.
    const struct {
        int page;
        const char *name;
        std::function<QVariant()> value;
    } controls[] = {
        {0, "cbxLanguage",
         [] {
             return QVariant(LanguageManager::instance()->currentLanguage());
         }},
        {0, "screenCaptureModeComboBox",
         [option] {
             return QVariant(option->curMode());
         }},
        {2, "gamaSliderBar",
         [this] {
             return QVariant(child<QSlider>("gamaSliderBar")->value());
         }},
    };
    // Every box and slider of the window is in the table.
    QStringList listed;
    QStringList present;
    for (const auto &control : controls) {
        listed << control.name;
    }
    // Walks the whole window, so a box or slider added to the dialog fails this test until it gets
    // a row above. Scroll bars are sliders by type too and are left out, as the wheel is meant to
    // move them.
    for (QWidget *widget : dialog->findChildren<QWidget *>()) {
        if (qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSpinBox *>(widget) ||
            (qobject_cast<QAbstractSlider *>(widget) && !qobject_cast<QScrollBar *>(widget))) {
            present << widget->objectName();
        }
    }
    listed.sort();
    present.sort();
    EXPECT_EQ(present, listed);

    const QByteArray saved = globalFile();
    for (const auto &control : controls) {
        SCOPED_TRACE(control.name);
        showPage(control.page);
        auto *widget = child<QWidget>(control.name);
        ASSERT_TRUE(widget->isVisible());
        const QVariant before = control.value();
        // Three equal readings mean that neither direction of the wheel had an effect.
        EXPECT_EQ(TestSupport::valuesWhileWheeling(widget, control.value),
                  (QVariantList{before, before, before}));
        // A switch of language might only be waiting in the queue, so it is delivered before the
        // file is compared.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        EXPECT_EQ(globalFile(), saved);
    }
    EXPECT_EQ(dialog->windowTitle(), "设置");

    // Clicked into, the mode box takes the wheel, and the mode it shows is the one saved.
    showPage(0);
    QTest::mouseClick(modeBox(), Qt::LeftButton);
    // The click opens the list, which is closed again without a choice. What matters is that the
    // user clicked into the box, and an open list would take the wheel events itself.
    modeBox()->hidePopup();
    ASSERT_TRUE(
        TestSupport::waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    // The mode is still 1 here, so the readings 0, 1, 2 are one step back and two steps forward.
    EXPECT_EQ(TestSupport::valuesWhileWheeling(modeBox(), [option] { return option->curMode(); }),
              (QVariantList{0, 1, 2}));
    EXPECT_EQ(savedGlobal(ConfigKeys::screenCaptureMode).toInt(), 2);

    // Another window in front leaves the choice standing: the wheel over the box still turns it.
    QWidget front;
    front.setWindowTitle(QStringLiteral("another window"));
    front.resize(200, 100);
    front.show();
    front.activateWindow();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !dialog->isActiveWindow(); }));
    // Starting from 2, one step back gives 1, one forward gives 2, and the last stays at 2,
    // because there are only three modes.
    EXPECT_EQ(TestSupport::valuesWhileWheeling(modeBox(), [option] { return option->curMode(); }),
              (QVariantList{1, 2, 2}));
    option->setCurMode(0);
}

TEST_F(Settings, StartingWithTheSessionFollowsTheBoxAndLeavesForeignEntriesAlone) {
    // Made once and asked later: isEnabled() looks at the session when it is called, as this
    // object is older than the click.
    const AutostartEntry ours;
    open();
    QCheckBox *box = child<QCheckBox>("chkStartup");
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(QFileInfo::exists(AutostartEntry::filePath()));

    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_TRUE(ours.isEnabled());
    // The second dialog knows of the click only through the entry on disk, so a ticked box here
    // shows that the state is read from there.
    dialog.reset();
    open();
    EXPECT_TRUE(child<QCheckBox>("chkStartup")->isChecked());
    box = child<QCheckBox>("chkStartup");
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    // Switching off removes the entry's file and does not leave one that is marked as disabled.
    EXPECT_FALSE(QFileInfo::exists(AutostartEntry::filePath()));
    dialog.reset();

    // Someone else's entry of that name: shown unchecked, and opening does not touch it.
    const QByteArray foreign = "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n";
    QDir().mkpath(QFileInfo(AutostartEntry::filePath()).absolutePath());
    // The same object writes and later reads the file, so it is closed in between; closing also
    // brings the bytes to disk before the dialog looks.
    QFile file(AutostartEntry::filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(foreign);
    file.close();
    open();
    EXPECT_FALSE(child<QCheckBox>("chkStartup")->isChecked());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), foreign);
    file.close();
}

// Another copy of the program (another build folder, an installed one) keeps its entry on in
// this copy's settings; the entry of a copy that has gone shows off, and ticking the box replaces
// it with this program's, as it says nothing about another program.
TEST_F(Settings, StartingWithTheSessionShowsAnotherCopysEntryAndReplacesAGoneOnesSilently) {
    QTemporaryDir copies;
    ASSERT_TRUE(copies.isValid());
    const QString otherCopy = copies.filePath("Glimora");
    QFile program(otherCopy);
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.close();
    ASSERT_TRUE(program.setPermissions(program.permissions() | QFile::ExeOwner));
    // The folder "deleted" is not created, so an entry with this path points to a program that is
    // gone.
    const QString goneCopy = copies.filePath("deleted/Glimora");
    QDir().mkpath(QFileInfo(AutostartEntry::filePath()).absolutePath());
    // Writes the entry that a copy at the given path would have made, so only the program path
    // differs from our own. It returns nothing because a fatal assertion requires that.
    const auto plant = [](const QString &copy) {
        QFile file(AutostartEntry::filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(AutostartEntry(copy).fileContents());
    };

    plant(otherCopy);
    open();
    QCheckBox *box = child<QCheckBox>("chkStartup");
    EXPECT_TRUE(box->isChecked());
    // Reads the program path back out of the entry, so it would show if opening had put this
    // program's path there.
    EXPECT_EQ(AutostartEntry::glimoraProgramOf(readFile(AutostartEntry::filePath())), otherCopy)
        << "opening the settings rewrote the entry";
    dialog.reset();

    plant(goneCopy);
    open();
    box = child<QCheckBox>("chkStartup");
    EXPECT_FALSE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(child<QLabel>("labStartupRefused")->isVisible());
    // Compared byte for byte with the entry of this program, so nothing of the old copy's may
    // remain.
    EXPECT_EQ(readFile(AutostartEntry::filePath()), AutostartEntry().fileContents());
    dialog.reset();
    QFile::remove(AutostartEntry::filePath());
}

// Ticking the box over another program's entry, or over a link planted at its path, changes
// nothing there: the box goes back to unticked and the page says why, naming the file.
TEST_F(Settings, StartingWithTheSessionIsRefusedOverAnotherProgramsEntryAndSaysSo) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString target = elsewhere.filePath("profile");
    const QByteArray profile = "export PATH=/usr/bin\n";
    const QByteArray foreign = "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n";
    QDir().mkpath(QFileInfo(AutostartEntry::filePath()).absolutePath());

    struct Case {
        const char *name;
        // Puts the obstacle at the entry's path, which must be free at that moment, since a link
        // cannot be made over an existing file.
        std::function<void()> plant;
        QString changed; // the file that must keep its contents
        QByteArray contents;
    };
    // In the link case the file to watch is the link's target: writing the entry through the link
    // would replace the user's own file. The autostart path is computed here, after SetUp has
    // redirected the session folder.
    const Case cases[] = {
        {"another program's entry",
         [&] {
             QFile file(AutostartEntry::filePath());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(foreign);
         },
         AutostartEntry::filePath(), foreign},
        {"a link to a file of the user's",
         [&] {
             QFile file(target);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(profile);
             file.close();
             ASSERT_TRUE(QFile::link(target, AutostartEntry::filePath()));
         },
         target, profile},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        open();
        QCheckBox *box = child<QCheckBox>("chkStartup");
        auto *refusal = child<QLabel>("labStartupRefused");
        ASSERT_NE(refusal, nullptr);
        EXPECT_FALSE(refusal->isVisible());

        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        EXPECT_FALSE(box->isChecked());
        EXPECT_TRUE(refusal->isVisible());
        EXPECT_TRUE(refusal->text().contains(AutostartEntry::filePath()))
            << refusal->text().toStdString();
        // The text contains a file path, and as plain text any characters in it that look like
        // markup are shown as they are.
        EXPECT_EQ(refusal->textFormat(), Qt::PlainText);
        QFile kept(c.changed);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.contents);

        // Once the other entry is gone, ticking turns it on and the text goes.
        QFile::remove(AutostartEntry::filePath());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        EXPECT_TRUE(box->isChecked());
        EXPECT_FALSE(refusal->isVisible());
        EXPECT_TRUE(AutostartEntry().isEnabled());
        // Clears the path for the next case, which plants something there itself.
        QFile::remove(AutostartEntry::filePath());
        dialog.reset();
    }
}

// Sets or clears the immutable flag of a file or folder: nothing in an immutable folder can be
// made or removed, by root neither. Empty when done, else why not: the flag takes the power to
// set it (root's CAP_LINUX_IMMUTABLE), and a file system that keeps it.
QString setImmutable(const QString &path, bool immutable) {
    // Reading rights are enough to reach the flags, and a folder can only be opened this way.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return QStringLiteral("%1 cannot be opened: %2").arg(path, qt_error_string(errno));
    }
    int flags = 0;
    // The present flags are read first and only the immutable bit is changed, so other flags of
    // the folder are kept.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // Kept before close(), which may set errno to something else.
    const int error = errno;
    ::close(fd);
    if (done) {
        return QString();
    }
    // Told apart from other errors so that the reason given blames missing rights and not the file
    // system.
    if (error == EPERM) {
        return QStringLiteral("making a folder immutable takes root's power to do so "
                              "(CAP_LINUX_IMMUTABLE), which this test does not have");
    }
    return QStringLiteral("the file system of %1 keeps no immutable flag: %2")
        .arg(path, qt_error_string(error));
}

// Whatever stops the entry from being written or removed, the box shows afterwards what the
// session will really do, and the page says why that is not what the user asked for. The tests
// run as root, whom permissions do not stop: the obstacles are ones no user gets past. One of them
// takes root to set up; without it the others are still tried, and the test says why it is
// skipped.
TEST_F(Settings, StartingWithTheSessionThatCannotBeChangedIsShownAsItIsAndSaysWhy) {
    installTranslations();
    const QString entry = AutostartEntry::filePath();
    const QString folder = QFileInfo(entry).absolutePath();
    struct Case {
        const char *name;
        bool ours;                         // an entry of ours is there when the dialog opens
        bool takesRoot;                    // only a privileged user can set the obstacle up
        std::function<QString()> obstruct; // why this system cannot set the obstacle up, or empty
        // Runs twice in a full pass, once in the test and once from the guard, so it has to work
        // when the obstacle is already gone.
        std::function<void()> clear;
        const char *english; // what the page says, in English
    };
    // Both cases without root fail at creating the entry: a plain file cannot hold one, and /proc
    // accepts no new files even from root. In the third the entry is written first and the folder
    // made immutable after, as nothing could be added the other way round.
    const Case cases[] = {
        {"a file where the autostart folder belongs", false, false,
         [&] {
             QFile file(folder);
             return file.open(QIODevice::WriteOnly) && file.write("not a folder\n") > 0
                        ? QString()
                        : file.errorString();
         },
         [&] { QFile::remove(folder); }, "Not turned on: %1 cannot be written."},
        {"an autostart folder no file can be made in", false, false,
         [&] {
             return QFile::link(QStringLiteral("/proc"), folder)
                        ? QString()
                        : QStringLiteral("no link can be made at ") + folder;
         },
         [&] { QFile::remove(folder); }, "Not turned on: %1 cannot be written."},
        {"an entry of ours in a folder nothing can be removed from", true, true,
         [&] {
             return AutostartEntry().enable() ? setImmutable(folder, true)
                                              : QStringLiteral("the entry cannot be written");
         },
         [&] {
             setImmutable(folder, false);
             QFile::remove(entry);
         },
         "Not turned off: %1 cannot be removed."},
    };
    // Remembers why the privileged case was left out. The skip is reported only at the end, so the
    // other cases and languages still run.
    QString leftOut;
    for (const char *language : {"en", "zh"}) {
        LanguageManager::instance()->setLanguage(QString::fromLatin1(language));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + language);
            // The first call takes away a folder, the second a plain file. The parent is then
            // made, so that a case finds it ready and the folder's own path free.
            QDir(folder).removeRecursively();
            QFile::remove(folder);
            QDir().mkpath(QFileInfo(folder).absolutePath());
            if (c.ours) {
                QDir().mkpath(folder);
            }
            const QString notObstructed = c.obstruct();
            // The obstacle goes whatever the checks below find, so the folder can be deleted.
            const std::shared_ptr<void> clearing(nullptr, [&c](void *) { c.clear(); });
            if (!notObstructed.isEmpty()) {
                // Only the case that takes root may be left out. The other two should work for any
                // user, so failing to set them up counts as a failure.
                if (!c.takesRoot) {
                    ADD_FAILURE() << "the obstacle could not be set up: "
                                  << notObstructed.toStdString();
                } else {
                    leftOut =
                        QStringLiteral("%1: %2").arg(QString::fromLatin1(c.name), notObstructed);
                }
                continue;
            }
            open();
            QCheckBox *box = child<QCheckBox>("chkStartup");
            auto *note = child<QLabel>("labStartupRefused");
            EXPECT_EQ(box->isChecked(), c.ours);
            EXPECT_FALSE(note->isVisible());

            // With an entry of ours the click asks to turn it off, otherwise to turn it on. Both
            // are prevented, so box and entry must end up where they began, at c.ours.
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
            EXPECT_EQ(AutostartEntry().isEnabled(), c.ours);
            EXPECT_EQ(box->isChecked(), c.ours);
            EXPECT_TRUE(note->isVisible());
            const QString path = QDir::toNativeSeparators(entry);
            if (qstrcmp(language, "en") == 0) {
                // English is compared in full with the path filled in; for Chinese the opening
                // words and the path are enough.
                EXPECT_EQ(note->text(), QString::fromLatin1(c.english).arg(path));
            } else {
                EXPECT_TRUE(note->text().startsWith(c.ours ? "未关闭" : "未开启"))
                    << note->text().toStdString();
                EXPECT_TRUE(note->text().contains(path)) << note->text().toStdString();
            }
            UiTest::saveArtifact(dialog.get(), QStringLiteral("settings-startup-%1-%2.png")
                                                   .arg(c.ours ? "not-removed" : "not-written")
                                                   .arg(QString::fromLatin1(language)));

            // A second click asks again and is answered the same way; the box never claims
            // what did not happen.
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
            EXPECT_EQ(box->isChecked(), c.ours);
            EXPECT_TRUE(note->isVisible());

            // Once the obstacle is gone the click does what it says and the note goes.
            c.clear();
            // Clearing this case also deletes the entry, so it is written again; the click that
            // turns it off needs one to remove.
            if (c.ours) {
                ASSERT_TRUE(AutostartEntry().enable());
            }
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
            // Now the click succeeds, so the state is the opposite of the one the case began with.
            EXPECT_EQ(AutostartEntry().isEnabled(), !c.ours);
            EXPECT_EQ(box->isChecked(), !c.ours);
            EXPECT_FALSE(note->isVisible());
            dialog.reset();
            QFile::remove(entry);
        }
    }
    LanguageManager::instance()->setLanguage("zh");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    if (!leftOut.isEmpty()) {
        // Leaves the test at once, so it comes after the language has been put back.
        GTEST_SKIP() << "not every obstacle was tried; " << leftOut.toStdString();
    }
}

TEST_F(Settings, TheConfigurationFolderIsOpenedOnTheDesktop) {
    UrlRecorder recorder;
    // From here on "file" addresses go to the recorder and no file manager is started. The handler
    // refers to a local object, so it is removed before the first assertion that could leave the
    // test.
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    open();
    QTest::mouseClick(child<QPushButton>("btnOpenConfigDir"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls.first(), QUrl::fromLocalFile(config()->configPath()));
    EXPECT_TRUE(dialog->isVisible());
}

// Answers the next message box with the button of that role.
void answerNextQuestion(QMessageBox::StandardButton button) {
    // The click that raises the question does not return until it is answered, so the answer is
    // queued beforehand and runs inside the message box's own event loop. Call this before the
    // click.
    QTimer::singleShot(0, [button] {
        // The timer may fire before the box is up, so it waits for a modal message box instead of
        // expecting one.
        ASSERT_TRUE(TestSupport::waitUntil([] {
            return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr;
        }));
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        EXPECT_EQ(box->windowTitle(), "Glimora");
        EXPECT_EQ(box->text(), "清理配置文件需要重启应用程序, 这个操作将退出Glimora. ");
        // Closes the box and so lets the waiting click in the test return.
        box->button(button)->click();
    });
}

TEST_F(Settings, RestoringDefaultsMarksTheResetAndEndsTheProgramOnlyWhenConfirmed) {
    open();
    // The refusal comes first, while the key is still missing, so that an undefined value proves
    // that No leaves no mark.
    answerNextQuestion(QMessageBox::No);
    QTest::mouseClick(child<QPushButton>("btnDefaultSettings"), Qt::LeftButton);
    EXPECT_TRUE(savedGlobal(ConfigKeys::cleanStartup).isUndefined());
    EXPECT_TRUE(dialog->isVisible());

    // Yes ends the program's event loop with the reset mark already saved.
    bool ended = false;
    // Quitting works only on a running event loop, so the click is queued and takes place inside
    // exec() below.
    QTimer::singleShot(0, [&] {
        answerNextQuestion(QMessageBox::Yes);
        QTest::mouseClick(child<QPushButton>("btnDefaultSettings"), Qt::LeftButton);
        // Read straight after the click returns, before exec() ends, so the mark must be on disk
        // before the program goes down.
        ended = savedGlobal(ConfigKeys::cleanStartup) == QJsonValue(true);
    });
    // Keeps the test from hanging if the dialog does not end the loop: after 60 seconds this timer
    // does. If it is still active afterwards, the loop was ended by the dialog.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, qApp, &QCoreApplication::quit);
    safety.start(60000);
    QCoreApplication::exec();
    EXPECT_TRUE(safety.isActive());
    EXPECT_TRUE(ended);
}

TEST_F(Settings, ScreenshotsOfTheThreePages) {
    installTranslations();
    const struct {
        const char *code;
        const char *suffix;
    } languages[] = {{"zh", "zh"}, {"en", "en"}};
    DeskDuplManager::instance();
    // As in the program, where the main window sets the application's style sheet.
    qApp->setStyleSheet(UiTest::defaultStyleSheet());
    for (const auto &language : languages) {
        LanguageManager::instance()->setLanguage(language.code);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        open();
        HotKeyEditWidget *hotkeys = dialog->hotkeyEditWidget();
        // A fresh dialog has no rows, so those seen in the table later come from the call below,
        // made while the dialog is open.
        ASSERT_EQ(hotkeys->model()->rowCount(), 0);
        hotkeys->setHotkeys({{QKeySequence("Ctrl+Alt+Shift+F10"), "全开全关切换"},
                             {QKeySequence("Ctrl+Alt+Shift+Right"), "切换到下一个模式"},
                             {QKeySequence("Ctrl+Alt+Shift+Left"), "切换到上一个模式"},
                             {QKeySequence("Ctrl+Alt+Shift+Down"), "降低亮度"},
                             {QKeySequence("Ctrl+Alt+Shift+Up"), "提升亮度"}});
        const char *names[] = {"general", "hotkeys", "advanced"};
        // The dialog opens on page 0, so going from 2 down to 0 makes each step a real change of
        // page.
        for (int page = 2; page >= 0; --page) {
            showPage(page);
            EXPECT_EQ(pages()->currentIndex(), page);
            if (page == 1) {
                // The table shows the rows given after the dialog was up.
                EXPECT_TRUE(hotkeys->tableView()->indexAt(QPoint(5, 5)).isValid());
            }
            UiTest::saveArtifact(
                dialog.get(), QString("settings-%1-%2.png").arg(names[page]).arg(language.suffix));
        }
        // Ends this dialog before the language changes, so the next one is built in the new
        // language from the start.
        dialog.reset();
    }
    qApp->setStyleSheet(QString());
    // Leaves the shared language manager at Chinese, which the texts expected by other tests rely
    // on.
    LanguageManager::instance()->setLanguage("zh");
}

} // namespace

#include "SettingsDialogTest.moc"
