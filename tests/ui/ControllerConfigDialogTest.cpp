#include "ControllerConfigDialog.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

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

TEST(ControllerConfigDialogTest, Screenshot) {
    qApp->setStyleSheet(UiTest::defaultStyleSheet());
    ControllerConfigDialog dialog;
    dialog.setDeviceName("GM5100 客厅");
    dialog.setNbLeds(60);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, TestSupport::kWaitMs));
    UiTest::saveArtifact(&dialog, "led_count_dialog.png");
    qApp->setStyleSheet(QString());
}

} // namespace
