/*
 * Checks HotKeyManager against a live X server, with a second client, the keyboard, that types,
 * grabs and asks for combinations as another program would. The fixture makes a fresh manager and
 * a spy on its signal for each test. Tests that type keys first register a marker hotkey, press
 * the combinations in question and then let activationsUpTo type the marker, so an id that must
 * not appear is ruled out without a fixed delay. Tests about holding or releasing ask the second
 * client instead, since the server lets just one client grab a given combination.
 */
#include "HotKeyManager.h"
#include "TestSupport.h"
#include "XKeyboardClient.h"

#include <QSignalSpy>
#include <QX11Info>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Must name the same modifiers as the "Ctrl+Alt+Shift" sequences below, with Alt as Mod1;
// otherwise the typed keys would not match the registered ones.
constexpr quint16 kCtrlAltShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;
const QString kTurnOffOn = QStringLiteral("com_glimora_hotkey_turnOffOn");
const QString kNextEffect = QStringLiteral("com_glimora_hotkey_nextEffect");

// Parsing ignores case, so "ctrl+alt+shift+F10" and "Ctrl+Alt+Shift+F10" give the same sequence;
// an empty text gives an empty sequence.
QKeySequence seq(const char *text) {
    return QKeySequence(QString::fromLatin1(text), QKeySequence::NativeText);
}

class HotKeyManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from here and the test body is not run, so the null manager and spy
        // are never used off X11.
        if (!QX11Info::isPlatformX11()) {
            GTEST_SKIP() << "needs the X11 test desktop";
        }
        ASSERT_TRUE(keyboard.isConnected());
        manager = std::make_unique<HotKeyManager>();
        spy = std::make_unique<QSignalSpy>(manager.get(), &HotKeyManager::hotkeyActived);
    }

    // The ids announced since the last call, sorted and joined by blanks, after typing `marker`
    // (registered for kMarkerId) and waiting for it: presses are delivered in order, so
    // everything typed before the marker has been seen by then.
    std::string activationsUpTo(const XKeyboardClient::Combo &marker) {
        keyboard.type(marker);
        QStringList ids;
        const bool seen = TestSupport::waitUntil([&] {
            // Taking each record out of the spy is what makes the next call start afresh. The ids
            // collect outside the lambda, because the wait may run it many times before the marker
            // shows up.
            while (!spy->isEmpty()) {
                ids.append(spy->takeFirst().at(0).toString());
            }
            return ids.contains(kMarkerId);
        });
        // Not fatal: after a timeout the ids seen so far are still returned, so the caller's
        // comparison shows what did arrive.
        EXPECT_TRUE(seen) << "the marker press never arrived";
        ids.removeAll(kMarkerId);
        // Makes the result independent of the order in which actions sharing a combination are
        // announced; repeated ids stay, so a double announcement shows as the id written twice.
        ids.sort();
        return ids.join(QLatin1Char(' ')).toStdString();
    }

    void registerMarker() {
        // A failure here leaves just this helper; the test goes on and then reports the missing
        // marker as well.
        ASSERT_TRUE(manager->registerHotkey(kMarkerId, seq("Ctrl+Alt+Shift+M")));
    }

    const QString kMarkerId = QStringLiteral("test_marker");
    const XKeyboardClient::Combo kMarker{XK_m, kCtrlAltShift};
    XKeyboardClient keyboard;
    std::unique_ptr<HotKeyManager> manager;
    // Declared after the manager, so it is destroyed before the object it listens to.
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(HotKeyManagerTest, APressAnnouncesTheActionOfItsCombination) {
    registerMarker();
    ASSERT_TRUE(manager->registerHotkey(kTurnOffOn, seq("ctrl+alt+shift+F10")));
    keyboard.type({XK_F10, kCtrlAltShift});
    EXPECT_EQ(activationsUpTo(kMarker), kTurnOffOn.toStdString());
}

TEST_F(HotKeyManagerTest, RegisteringTheSameSequenceTwiceKeepsOneRegistration) {
    registerMarker();
    ASSERT_TRUE(manager->registerHotkey(kNextEffect, seq("Ctrl+Alt+Shift+Right")));
    ASSERT_TRUE(manager->registerHotkey(kNextEffect, seq("Ctrl+Alt+Shift+Right")));
    keyboard.type({XK_Right, kCtrlAltShift});
    // Had the second call added a registration, one press would give the id twice and the strings
    // would differ.
    EXPECT_EQ(activationsUpTo(kMarker), kNextEffect.toStdString());
}

TEST_F(HotKeyManagerTest, RebindingToATakenCombinationKeepsTheOldOne) {
    registerMarker();
    const XKeyboardClient::Combo taken{XK_F9, kCtrlAltShift};
    // The other client must hold F9 before the manager asks for it, as the first grab wins.
    ASSERT_TRUE(keyboard.grab(taken));
    ASSERT_TRUE(manager->registerHotkey(kTurnOffOn, seq("Ctrl+Alt+Shift+F10")));

    EXPECT_FALSE(HotKeyManager::isHotkeyAvailable(seq("Ctrl+Alt+Shift+F9")));
    EXPECT_FALSE(manager->registerHotkey(kTurnOffOn, seq("Ctrl+Alt+Shift+F9")));
    // F10 still has to work after the refusal: the old combination may be given up only once the
    // new one is held.
    keyboard.type({XK_F10, kCtrlAltShift});
    EXPECT_EQ(activationsUpTo(kMarker), kTurnOffOn.toStdString());
    keyboard.ungrab(taken);
}

TEST_F(HotKeyManagerTest, RebindingToAFreeCombinationReleasesTheOldOne) {
    registerMarker();
    const XKeyboardClient::Combo oldCombo{XK_F10, kCtrlAltShift};
    const XKeyboardClient::Combo newCombo{XK_F11, kCtrlAltShift};
    ASSERT_TRUE(manager->registerHotkey(kTurnOffOn, seq("Ctrl+Alt+Shift+F10")));
    ASSERT_TRUE(manager->registerHotkey(kTurnOffOn, seq("Ctrl+Alt+Shift+F11")));

    keyboard.type(oldCombo);
    keyboard.type(newCombo);
    // Both combinations were typed but the id is expected once, which shows that F10 no longer
    // triggers it.
    EXPECT_EQ(activationsUpTo(kMarker), kTurnOffOn.toStdString());
    EXPECT_TRUE(keyboard.isFree(oldCombo));
    EXPECT_FALSE(keyboard.isFree(newCombo));
}

TEST_F(HotKeyManagerTest, TwoActionsOnOneCombinationBothRunOnOnePress) {
    registerMarker();
    ASSERT_TRUE(manager->registerHotkey(kTurnOffOn, seq("Ctrl+Alt+Shift+F10")));
    // The manager's own hold on F10 does not make it unavailable, unlike the grab by another
    // client in the F9 test.
    EXPECT_TRUE(HotKeyManager::isHotkeyAvailable(seq("Ctrl+Alt+Shift+F10")));
    ASSERT_TRUE(manager->registerHotkey(kNextEffect, seq("Ctrl+Alt+Shift+F10")));
    keyboard.type({XK_F10, kCtrlAltShift});
    EXPECT_EQ(activationsUpTo(kMarker), (kNextEffect + " " + kTurnOffOn).toStdString());

    // Moving one of them away keeps the combination held for the other.
    ASSERT_TRUE(manager->registerHotkey(kNextEffect, seq("Ctrl+Alt+Shift+Right")));
    keyboard.type({XK_F10, kCtrlAltShift});
    EXPECT_EQ(activationsUpTo(kMarker), kTurnOffOn.toStdString());
}

TEST_F(HotKeyManagerTest, OnlyTheFirstCombinationOfASequenceIsRegistered) {
    registerMarker();
    ASSERT_TRUE(manager->registerHotkey(kTurnOffOn, seq("Ctrl+Alt+Shift+F10, Ctrl+Alt+Shift+F11")));
    EXPECT_FALSE(keyboard.isFree({XK_F10, kCtrlAltShift}));
    EXPECT_TRUE(keyboard.isFree({XK_F11, kCtrlAltShift}));
    keyboard.type({XK_F10, kCtrlAltShift});
    EXPECT_EQ(activationsUpTo(kMarker), kTurnOffOn.toStdString());
}

TEST_F(HotKeyManagerTest, AvailabilityProbeLeavesNothingHeld) {
    const XKeyboardClient::Combo combo{XK_F12, kCtrlAltShift};
    EXPECT_TRUE(HotKeyManager::isHotkeyAvailable(seq("Ctrl+Alt+Shift+F12")));
    // Asked from the second connection, which would be refused if the probe had kept its trial
    // grab.
    EXPECT_TRUE(keyboard.isFree(combo));
    EXPECT_FALSE(HotKeyManager::isHotkeyAvailable(QKeySequence()));
    EXPECT_FALSE(manager->registerHotkey(kTurnOffOn, QKeySequence()));
}

TEST_F(HotKeyManagerTest, DestroyingTheManagerFreesEveryCombination) {
    ASSERT_TRUE(manager->registerHotkey(kTurnOffOn, seq("Ctrl+Alt+Shift+F10")));
    ASSERT_TRUE(manager->registerHotkey(kNextEffect, seq("Ctrl+Alt+Shift+Right")));
    // The spy goes first, then the manager it watches; the keyboard has its own connection and can
    // still ask the server afterwards.
    spy.reset();
    manager.reset();
    EXPECT_TRUE(keyboard.isFree({XK_F10, kCtrlAltShift}));
    EXPECT_TRUE(keyboard.isFree({XK_Right, kCtrlAltShift}));
}

// The hotkey editor refuses a sequence that another action already uses, since one press
// would then run both actions.
TEST_F(HotKeyManagerTest, FindsTheOtherActionHoldingACombination) {
    ASSERT_TRUE(manager->registerHotkey(kTurnOffOn, seq("Ctrl+Alt+Shift+F10")));
    ASSERT_TRUE(manager->registerHotkey(kNextEffect, seq("Ctrl+Alt+Shift+Right")));
    // The rows cover order and case of the modifiers, a second combination that is ignored, a
    // missing Shift that makes a different combination, the excepted id, and an empty sequence
    // that nobody holds.
    const struct {
        const char *sequence;
        QString exceptId;
        QString holder;
    } cases[] = {
        {"Ctrl+Alt+Shift+F10", kNextEffect, kTurnOffOn},
        {"shift+alt+ctrl+f10", kNextEffect, kTurnOffOn},
        {"Ctrl+Alt+Shift+F10, Ctrl+K", kNextEffect, kTurnOffOn},
        {"Ctrl+Alt+Shift+F10", kTurnOffOn, QString()}, // its own binding is no clash
        {"Ctrl+Alt+F10", kNextEffect, QString()},
        {"Ctrl+Alt+Shift+Right", kTurnOffOn, kNextEffect},
        {"Ctrl+Alt+Shift+Left", QString(), QString()},
        {"", kTurnOffOn, QString()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(manager->actionHoldingCombination(seq(c.sequence), c.exceptId), c.holder)
            << c.sequence << " except " << c.exceptId.toStdString();
    }
}

TEST_F(HotKeyManagerTest, ARefusedRebindingLeavesTheOldCombinationForClashChecks) {
    const XKeyboardClient::Combo taken{XK_F9, kCtrlAltShift};
    ASSERT_TRUE(keyboard.grab(taken));
    ASSERT_TRUE(manager->registerHotkey(kTurnOffOn, seq("Ctrl+Alt+Shift+F10")));
    ASSERT_FALSE(manager->registerHotkey(kTurnOffOn, seq("Ctrl+Alt+Shift+F9")));
    EXPECT_EQ(manager->actionHoldingCombination(seq("Ctrl+Alt+Shift+F10"), kNextEffect),
              kTurnOffOn);
    // The refused F9 must not be recorded for the action, or it would be reported as a clash
    // although the manager does not hold it.
    EXPECT_EQ(manager->actionHoldingCombination(seq("Ctrl+Alt+Shift+F9"), kNextEffect), QString());
    keyboard.ungrab(taken);
}

} // namespace
