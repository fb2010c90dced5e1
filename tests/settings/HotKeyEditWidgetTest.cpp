#include "HotKeyEditWidget.h"

#include "../ui/UiTestSupport.h"
#include "TestSupport.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr Qt::KeyboardModifiers kCtrlAltShift =
    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

struct ValidatorCall {
    QKeySequence sequence;
    QString id;
};

// The hotkey page with three actions, shown, and a validator that records its calls and
// accepts what the test says.
class HotkeyPage : public ::testing::Test {
protected:
    void SetUp() override {
        page = std::make_unique<HotKeyEditWidget>();
        page->setHotkeys({
            {QKeySequence("Ctrl+Alt+Shift+F10"), "全开全关切换"},
            {QKeySequence("Ctrl+Alt+Shift+Right"), "切换到下一个模式"},
            {QKeySequence("Ctrl+Alt+Shift+Up"), "提升亮度"},
        });
        page->setHotkeyDescriptions({{"com_glimora_hotkey_turnOffOn", "全开全关切换"},
                                     {"com_glimora_hotkey_nextEffect", "切换到下一个模式"},
                                     {"com_glimora_hotkey_increaseBrightness", "提升亮度"}});
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), TestSupport::kWaitMs));
    }

    void acceptEdits(bool accept, const QString &reason = QString()) {
        page->setHotkeyValidator(
            [this, accept, reason](QKeySequence sequence, QString id, QString *whyRefused) {
                calls.append({sequence, id});
                if (!accept) {
                    *whyRefused = reason;
                }
                return accept;
            });
    }

    QString cell(int row, int column) {
        return page->model()->index(row, column).data().toString();
    }

    // Opens the key cell's editor as a double click would; null when the cell has none.
    QLineEdit *openEditor(int row, int column = 0) {
        QTableView *view = page->tableView();
        view->edit(page->model()->index(row, column));
        return view->viewport()->findChild<QLineEdit *>();
    }

    // Presses the keys in the cell's editor and commits them with Return.
    void typeHotkey(int row, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QLineEdit *editor = openEditor(row);
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, key, modifiers);
        QTest::keyClick(editor, Qt::Key_Return);
        settle();
    }

    // The delegate commits a moment after Return and deletes its editor later still.
    static void settle() {
        QCoreApplication::processEvents();
        UiTest::flushDeferredDeletes();
    }

    std::unique_ptr<HotKeyEditWidget> page;
    QList<ValidatorCall> calls;
};

TEST_F(HotkeyPage, ShowsEachBindingBesideItsDescription) {
    EXPECT_EQ(page->model()->rowCount(), 3);
    EXPECT_EQ(page->model()->columnCount(), 2);
    EXPECT_EQ(cell(0, 0), "Ctrl+Alt+Shift+F10");
    EXPECT_EQ(cell(0, 1), "全开全关切换");
    EXPECT_EQ(cell(2, 0), "Ctrl+Alt+Shift+Up");
    EXPECT_EQ(page->tableView()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(page->tableView()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_FALSE(page->tableView()->horizontalHeader()->isVisible());
    EXPECT_FALSE(page->tableView()->verticalHeader()->isVisible());
}

TEST_F(HotkeyPage, PressedKeysBecomeTheCombinationText) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char *text;
    };
    const Case cases[] = {
        {Qt::Key_F9, kCtrlAltShift, "Ctrl+Alt+Shift+F9"},
        {Qt::Key_A, Qt::ControlModifier, "Ctrl+A"},
        {Qt::Key_Left, Qt::AltModifier | Qt::ShiftModifier, "Alt+Shift+Left"},
        {Qt::Key_F5, Qt::NoModifier, "F5"},
        {Qt::Key_F6, Qt::MetaModifier | Qt::ControlModifier, "Ctrl+F6"},
        // Modifiers alone end in the plus sign.
        {Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier, "Ctrl+Alt+"},
        {Qt::Key_Shift, Qt::ShiftModifier, "Shift+"},
        // As X reports them: the modifier being pressed is not in the state yet.
        {Qt::Key_Alt, Qt::ControlModifier, "Ctrl+Alt+"},
        {Qt::Key_Control, Qt::NoModifier, "Ctrl+"},
    };
    for (const Case &c : cases) {
        QLineEdit *editor = openEditor(0);
        ASSERT_NE(editor, nullptr);
        // Every press replaces the text; typed characters never edit it.
        QTest::keyClick(editor, Qt::Key_X);
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QCoreApplication::sendEvent(editor, &press);
        EXPECT_EQ(editor->text().toStdString(), c.text);
        QTest::keyClick(editor, Qt::Key_Escape);
        settle();
        EXPECT_EQ(cell(0, 0), "Ctrl+Alt+Shift+F10");
    }
}

TEST_F(HotkeyPage, AnAcceptedEditKeepsTheNewCombinationForItsAction) {
    acceptEdits(true);
    typeHotkey(1, Qt::Key_F9, kCtrlAltShift);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.at(0).sequence, QKeySequence("Ctrl+Alt+Shift+F9"));
    EXPECT_EQ(calls.at(0).id, "com_glimora_hotkey_nextEffect");
    EXPECT_EQ(cell(1, 0), "Ctrl+Alt+Shift+F9");

    // A refused edit after it falls back to the accepted combination, not the first one.
    acceptEdits(false);
    typeHotkey(1, Qt::Key_F8, kCtrlAltShift);
    EXPECT_EQ(calls.size(), 2);
    EXPECT_EQ(cell(1, 0), "Ctrl+Alt+Shift+F9");
}

TEST_F(HotkeyPage, RefusedOrUnvalidatedEditsShowTheOldCombinationAgain) {
    // No validator yet: refused.
    typeHotkey(0, Qt::Key_F9, kCtrlAltShift);
    EXPECT_EQ(cell(0, 0), "Ctrl+Alt+Shift+F10");

    acceptEdits(false);
    typeHotkey(2, Qt::Key_F9, kCtrlAltShift);
    ASSERT_EQ(calls.size(), 1); // not asked again while the cell is put back
    EXPECT_EQ(cell(2, 0), "Ctrl+Alt+Shift+Up");
    // The view shows it too.
    EXPECT_EQ(page->tableView()->model()->data(page->model()->index(2, 0)).toString(),
              "Ctrl+Alt+Shift+Up");

    // Modifiers alone are handed over like any other text, and refused.
    QLineEdit *editor = openEditor(2);
    ASSERT_NE(editor, nullptr);
    QTest::keyPress(editor, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.at(1).sequence, QKeySequence("Ctrl+Alt+", QKeySequence::NativeText));
    EXPECT_EQ(cell(2, 0), "Ctrl+Alt+Shift+Up");
}

TEST_F(HotkeyPage, CommittingTheUnchangedTextAsksNothing) {
    acceptEdits(true);
    typeHotkey(0, Qt::Key_F10, kCtrlAltShift);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(HotkeyPage, DescriptionsCannotBeEdited) {
    EXPECT_EQ(openEditor(0, 1), nullptr);
    QTest::mouseDClick(page->tableView()->viewport(), Qt::LeftButton, {},
                       page->tableView()->visualRect(page->model()->index(0, 1)).center());
    EXPECT_EQ(page->tableView()->viewport()->findChild<QLineEdit *>(), nullptr);
}

// Where the desktop binds the hotkeys, the page shows the keys it decided (the user may have
// chosen others in the desktop's settings), takes no edits and says where the keys are changed,
// in the interface's language.
TEST_F(HotkeyPage, WhereTheDesktopBindsTheHotkeysItShowsTheDesktopsKeysAndTakesNoEdits) {
    acceptEdits(true);
    page->setDesktopTriggers({"Ctrl+Alt+Shift+F10", "Meta+N", ""});
    EXPECT_EQ(cell(0, 0), "Ctrl+Alt+Shift+F10");
    EXPECT_EQ(cell(1, 0), "Meta+N");
    EXPECT_EQ(cell(2, 0), "");
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(openEditor(row), nullptr) << row;
    }
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(page->messageLabel()->isVisible());
    EXPECT_EQ(page->messageLabel()->text(), HotKeyEditWidget::desktopTriggersNote());

    QTranslator english;
    ASSERT_TRUE(english.load(TestSupport::binDir() + QStringLiteral("/languages/glimora_en.qm")));
    UiTest::installTranslation(english);
    settle();
    EXPECT_TRUE(page->messageLabel()->isVisible());
    EXPECT_EQ(page->messageLabel()->text().toStdString(),
              "The desktop manages these hotkeys: change them in the desktop’s shortcut "
              "settings.");
    UiTest::removeTranslation(english);
}

TEST_F(HotkeyPage, DescriptionsAreMergedAndTheSmallerIdWinsATie) {
    page->setHotkeyDescriptions({{"com_glimora_hotkey_increaseBrightness", "切换到下一个模式"},
                                 {"com_glimora_hotkey_aaa", "提升亮度"}});
    acceptEdits(true);
    typeHotkey(2, Qt::Key_F9, kCtrlAltShift);
    typeHotkey(1, Qt::Key_F8, kCtrlAltShift);
    typeHotkey(0, Qt::Key_F7, kCtrlAltShift);
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls.at(0).id, "com_glimora_hotkey_aaa");
    // Two actions now share this description: the smaller id.
    EXPECT_EQ(calls.at(1).id, "com_glimora_hotkey_increaseBrightness");
    // Kept from the first call.
    EXPECT_EQ(calls.at(2).id, "com_glimora_hotkey_turnOffOn");
}

TEST_F(HotkeyPage, ALanguageChangeTranslatesTheDescriptionsAndEditsStillFindTheirAction) {
    UiTest::MarkingTranslator translator;
    UiTest::installTranslation(translator);
    EXPECT_EQ(cell(1, 1), "[HotkeyDescription]切换到下一个模式");
    EXPECT_EQ(page->windowTitle(), "[HotKeyEditWidget]Form");
    acceptEdits(true);
    typeHotkey(1, Qt::Key_F9, kCtrlAltShift);
    UiTest::removeTranslation(translator);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.at(0).id, "com_glimora_hotkey_nextEffect");
    EXPECT_EQ(cell(1, 1), "切换到下一个模式");
}

TEST_F(HotkeyPage, ARefusalSaysWhyUntilAnEditIsAccepted) {
    QLabel *message = page->messageLabel();
    ASSERT_NE(message, nullptr);
    EXPECT_FALSE(message->isVisible());

    // Refused without a reason given: the page still says which keys it could not use.
    typeHotkey(0, Qt::Key_F9, kCtrlAltShift);
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains("Ctrl+Alt+Shift+F9")) << message->text().toStdString();

    acceptEdits(false, QStringLiteral("held by another action"));
    typeHotkey(1, Qt::Key_Up, kCtrlAltShift);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), "held by another action");
    EXPECT_EQ(cell(1, 0), "Ctrl+Alt+Shift+Right");

    acceptEdits(true);
    typeHotkey(1, Qt::Key_F8, kCtrlAltShift);
    EXPECT_FALSE(message->isVisible());
}

// Each description is shown whole, in Chinese and in English, at the width the page has in the
// settings window: a long one wraps onto a second line instead of ending in dots.
TEST_F(HotkeyPage, DescriptionsAreReadableWholeInEveryLanguage) {
    page->setHotkeys({
        {QKeySequence("Ctrl+Alt+Shift+F10"), "全开全关切换"},
        {QKeySequence("Ctrl+Alt+Shift+Right"), "切换到下一个模式"},
        {QKeySequence("Ctrl+Alt+Shift+Left"), "切换到上一个模式"},
        {QKeySequence("Ctrl+Alt+Shift+Down"), "降低亮度"},
        {QKeySequence("Ctrl+Alt+Shift+Up"), "提升亮度"},
    });
    QTranslator english;
    ASSERT_TRUE(english.load(TestSupport::binDir() + QStringLiteral("/languages/glimora_en.qm")));
    // The settings window at its smallest leaves the page about this much room.
    page->resize(330, 344);
    for (const bool inEnglish : {false, true}) {
        SCOPED_TRACE(inEnglish ? "English" : "Chinese");
        if (inEnglish) {
            UiTest::installTranslation(english);
        }
        settle();
        QTableView *view = page->tableView();
        const int margin =
            view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const QFontMetrics metrics(view->font());
        for (int row = 0; row < page->model()->rowCount(); ++row) {
            for (int column = 0; column < 2; ++column) {
                const QModelIndex index = page->model()->index(row, column);
                const QRect cellRect = view->visualRect(index).adjusted(margin, 0, -margin, 0);
                const QString text = index.data().toString();
                const QRect needed = metrics.boundingRect(cellRect, Qt::TextWordWrap, text);
                EXPECT_LE(needed.width(), cellRect.width()) << text.toStdString();
                EXPECT_LE(needed.height(), cellRect.height()) << text.toStdString();
                EXPECT_GE(cellRect.left(), 0) << text.toStdString();
                EXPECT_LE(cellRect.right(), view->viewport()->width()) << text.toStdString();
            }
        }
        UiTest::saveArtifact(page.get(), inEnglish ? QStringLiteral("hotkey-page-narrow-en.png")
                                                   : QStringLiteral("hotkey-page-narrow-zh.png"));
    }
    UiTest::removeTranslation(english);
}

} // namespace
