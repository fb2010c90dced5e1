#include "ControllerConfigDialog.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include <functional>

namespace {

QSpinBox *countBox(ControllerConfigDialog &dialog) {
    return dialog.findChild<QSpinBox *>("nbLEDBox");
}

void typeCount(ControllerConfigDialog &dialog, const QString &text) {
    QSpinBox *box = countBox(dialog);
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
}

// Each step is either the caller presetting the count or the user typing into the box; after
// it, the signal has carried exactly `emitted` and the box shows `shown`.
TEST(ControllerConfigDialogTest, CountChangesTable) {
    struct Step {
        enum Kind { Set, Type } kind;
        QString value;
        QList<int> emitted;
        int shown;
    };
    struct Case {
        const char *name;
        QList<Step> steps;
    };
    const Case cases[] = {
        {"preset reports once", {{Step::Set, "60", {60}, 60}, {Step::Set, "60", {}, 60}}},
        {"typing reports every accepted intermediate value",
         {{Step::Set, "5", {5}, 5}, {Step::Type, "120", {1, 12, 120}, 120}}},
        {"preset equal to the stored count keeps the user's value",
         {{Step::Set, "60", {60}, 60}, {Step::Type, "90", {9, 90}, 90}, {Step::Set, "60", {}, 90}}},
        {"zero on a new dialog is the stored count already", {{Step::Set, "0", {}, 1}}},
        // The count reported is the count shown: a strip is never set to what the dialog
        // cannot show or the user cannot accept.
        {"below the range reports the lowest count",
         {{Step::Set, "60", {60}, 60}, {Step::Set, "0", {1}, 1}}},
        {"above the range reports the highest count",
         {{Step::Set, "500", {300}, 300}, {Step::Set, "-3", {1}, 1}}},
    };
    for (const Case &c : cases) {
        ControllerConfigDialog dialog;
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, TestSupport::kWaitMs));
        QSignalSpy spy(&dialog, &ControllerConfigDialog::nbLEDChanged);
        for (const Step &step : c.steps) {
            spy.clear();
            if (step.kind == Step::Set) {
                dialog.setNbLeds(step.value.toInt());
            } else {
                typeCount(dialog, step.value);
            }
            QList<int> emitted;
            for (const QList<QVariant> &arguments : spy) {
                emitted << arguments.at(0).toInt();
            }
            EXPECT_EQ(emitted, step.emitted) << c.name << ", step " << qPrintable(step.value);
            EXPECT_EQ(countBox(dialog)->value(), step.shown) << c.name;
            EXPECT_EQ(dialog.nbLeds(), step.shown) << c.name;
        }
    }
}

TEST(ControllerConfigDialogTest, OnlyOkAccepts) {
    struct Case {
        const char *button;
        int result;
    };
    for (const Case &c : {Case{"okBtn", QDialog::Accepted}, Case{"rejectBtn", QDialog::Rejected},
                          Case{"toolButton", QDialog::Rejected}}) {
        ControllerConfigDialog dialog;
        dialog.setNbLeds(42);
        QTimer::singleShot(0, &dialog, [&] {
            QAbstractButton *button = dialog.findChild<QAbstractButton *>(c.button);
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
        });
        EXPECT_EQ(dialog.exec(), c.result) << c.button;
        EXPECT_EQ(dialog.nbLeds(), 42);
    }
}

TEST(ControllerConfigDialogTest, ShowsTheDeviceNameAndIsFrameless) {
    ControllerConfigDialog dialog;
    dialog.setDeviceName("GM5100 客厅");
    EXPECT_EQ(dialog.findChild<QLabel *>("deviceNameLabel")->text(), "GM5100 客厅");
    EXPECT_EQ(dialog.windowFlags(), Qt::Window | Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.headerSize(), 30);
    EXPECT_EQ(dialog.findChild<QSpinBox *>("nbLEDBox")->minimum(), 1);
    EXPECT_EQ(dialog.findChild<QSpinBox *>("nbLEDBox")->maximum(), 300);
}

QString rangeText(const char *source) {
    return QCoreApplication::translate("ControllerConfigDialog", source).arg(1).arg(300);
}

// What the box holds decides whether OK takes it; a text that is no count in 1..300 is not
// quietly swapped for the last count in range, neither by OK nor by Enter.
TEST(ControllerConfigDialogTest, ACountOutOfRangeIsRefusedInSightAndNeverSwapped) {
    const QString inRange = rangeText("允许范围：%1 到 %2 个LED");
    const QString outOfRange = rangeText("请输入 %1 到 %2 之间的数量");
    struct Case {
        const char *typed;
        QString shown;
        bool okEnabled;
        QString range;
    };
    const Case cases[] = {
        {"0", "0", false, outOfRange},
        {"", "", false, outOfRange},
        {"000", "000", false, outOfRange},
        {"300", "300", true, inRange},
        // The box takes no digit that would leave the range.
        {"301", "30", true, inRange},
        {"1", "1", true, inRange},
    };
    ControllerConfigDialog dialog;
    dialog.setNbLeds(60);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, TestSupport::kWaitMs));
    auto *ok = dialog.findChild<QPushButton *>("okBtn");
    auto *range = dialog.findChild<QLabel *>("rangeLabel");
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->text(), inRange);
    EXPECT_TRUE(range->isVisible());
    for (const Case &c : cases) {
        typeCount(dialog, c.typed);
        if (QString(c.typed).isEmpty()) {
            QTest::keyClick(countBox(dialog), Qt::Key_Backspace);
        }
        EXPECT_EQ(countBox(dialog)->text(), c.shown) << c.typed;
        EXPECT_EQ(ok->isEnabled(), c.okEnabled) << c.typed;
        EXPECT_EQ(range->text(), c.range) << c.typed;
    }

    // Enter on 0 leaves the dialog open with the 0 in sight; a click on the refused OK does
    // nothing either. A count in range then goes through.
    typeCount(dialog, "0");
    QTest::keyClick(countBox(dialog), Qt::Key_Return);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(countBox(dialog)->text(), "0");
    typeCount(dialog, "45");
    QTest::keyClick(countBox(dialog), Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    EXPECT_EQ(dialog.nbLeds(), 45);
}

// The count box has the keyboard when the dialog opens, but the wheel passing over it changes
// no count until the user clicks into it.
TEST(ControllerConfigDialogTest, TheWheelChangesTheCountOnlyAfterAClickIntoTheBox) {
    ControllerConfigDialog dialog;
    dialog.setNbLeds(60);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, TestSupport::kWaitMs));
    QSpinBox *box = countBox(dialog);
    ASSERT_EQ(QApplication::focusWidget(), box);
    QSignalSpy changes(&dialog, &ControllerConfigDialog::nbLEDChanged);
    const auto count = [box] {
        return QVariant(box->value());
    };
    EXPECT_EQ(TestSupport::valuesWhileWheeling(box, count), (QVariantList{60, 60, 60}));
    EXPECT_EQ(changes.count(), 0);

    // Reached with the keyboard, it takes the wheel; left for another control, no more.
    QTest::keyClick(box, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), box);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), box);
    EXPECT_EQ(TestSupport::valuesWhileWheeling(box, count), (QVariantList{61, 60, 59}));
    QTest::keyClick(box, Qt::Key_Tab);
    box->setFocus();
    EXPECT_EQ(TestSupport::valuesWhileWheeling(box, count), (QVariantList{59, 59, 59}));

    QTest::mouseClick(box->childAt(box->rect().center()), Qt::LeftButton);
    EXPECT_EQ(TestSupport::valuesWhileWheeling(box, count), (QVariantList{60, 59, 58}));
    EXPECT_EQ(changes.count(), 6);
}

// The dialog in both languages, with a count in range and with a refused one.
TEST(ControllerConfigDialogTest, Screenshot) {
    qApp->setStyleSheet(UiTest::defaultStyleSheet());
    QTranslator english;
    ASSERT_TRUE(english.load(TestSupport::binDir() + "/languages/glimora_en.qm"));
    for (const char *language : {"zh", "en"}) {
        const bool inEnglish = QString(language) == "en";
        if (inEnglish) {
            UiTest::installTranslation(english);
        }
        ControllerConfigDialog dialog;
        dialog.setDeviceName("GM5100 客厅");
        dialog.setNbLeds(60);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, TestSupport::kWaitMs));
        if (inEnglish) {
            EXPECT_EQ(dialog.findChild<QLabel *>("rangeLabel")->text(),
                      "Allowed range: 1 to 300 LEDs");
        }
        TestSupport::spin(100);
        UiTest::saveArtifact(&dialog, QStringLiteral("led_count_dialog_%1.png").arg(language));
        typeCount(dialog, "0");
        TestSupport::spin(100);
        UiTest::saveArtifact(&dialog,
                             QStringLiteral("led_count_dialog_refused_%1.png").arg(language));
        if (inEnglish) {
            UiTest::removeTranslation(english);
        }
    }
    qApp->setStyleSheet(QString());
}

} // namespace
