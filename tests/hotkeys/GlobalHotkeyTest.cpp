/*
 * Checks global hotkeys against a real X server, with XKeyboardClient acting as another program:
 * it types combinations, grabs them, and probes whether they are free. A GlobalHotkey grabs its
 * combination when registered, and QSignalSpy counts the activations that come back through the
 * event loop. X matches the modifiers of a grab exactly, NumLock and CapsLock included, so many
 * tests look at all lock states. Grabs and locks are shared by the whole display, so each test has
 * to leave both released.
 */
#include "GlobalHotkey.h"
#include "TestSupport.h"
#include "XKeyboardClient.h"

#include <QSignalSpy>
#include <QX11Info>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Mod1 is the modifier that usually carries Alt on X11.
constexpr quint16 kCtrlAltShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;

class GlobalHotkeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without X11 there is nothing to grab, so the test is skipped, not failed.
        if (!QX11Info::isPlatformX11()) {
            GTEST_SKIP() << "needs the X11 test desktop";
        }
        ASSERT_TRUE(keyboard.isConnected());
    }
    void TearDown() override {
        // TearDown also runs after a skip, when there may be no connection. The locks would
        // otherwise stay on for the next test.
        if (keyboard.isConnected()) {
            keyboard.setLocks(false, false);
        }
    }

    // Types the combination and waits until the spy has seen `expected` activations.
    bool typeAndWait(const XKeyboardClient::Combo &combo, QSignalSpy &spy, int expected) {
        keyboard.type(combo);
        // `expected` is the total since the spy was created, not the number of new presses. More
        // activations than that also end the wait, so a test that must rule out duplicates checks
        // the exact count itself.
        return TestSupport::waitUntil([&] { return spy.count() >= expected; });
    }

    XKeyboardClient keyboard;
};

TEST_F(GlobalHotkeyTest, PressesReachTheHotkeyInEveryLockState) {
    GlobalHotkey hotkey(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F10")), true);
    ASSERT_TRUE(hotkey.isRegistered());
    QSignalSpy spy(&hotkey, &GlobalHotkey::activated);
    const XKeyboardClient::Combo combo{XK_F10, kCtrlAltShift};

    // Each lock adds a modifier bit to the key event, so a hotkey grabbed without regard to them
    // would react only in the first of these four states.
    const struct {
        bool numLock;
        bool capsLock;
    } locks[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    int expected = 0;
    for (const auto &l : locks) {
        keyboard.setLocks(l.numLock, l.capsLock);
        // Confirms that the locks really changed; otherwise a press could pass in the wrong state.
        ASSERT_EQ(keyboard.numLockOn(), l.numLock);
        ASSERT_EQ(keyboard.capsLockOn(), l.capsLock);
        EXPECT_TRUE(typeAndWait(combo, spy, ++expected))
            << "NumLock " << l.numLock << " CapsLock " << l.capsLock;
    }
    // Four presses must give exactly four activations, which the wait alone would not prove.
    EXPECT_EQ(spy.count(), expected);
}

TEST_F(GlobalHotkeyTest, KeysAndModifiersMapToTheirXCombination) {
    // Letters use the unshifted key symbol even with Shift held, as in XK_k for Ctrl+Shift+K, and
    // the keypad's 5 is a different key from the 5 in the top row.
    const struct {
        const char *sequence;
        XKeyboardClient::Combo combo;
    } cases[] = {
        {"Ctrl+Alt+Shift+Right", {XK_Right, kCtrlAltShift}},
        {"ctrl+alt+shift+up", {XK_Up, kCtrlAltShift}},
        {"Ctrl+Shift+K", {XK_k, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT}},
        {"Meta+Alt+F12", {XK_F12, XCB_MOD_MASK_4 | XCB_MOD_MASK_1}},
        {"Ctrl+Alt+Shift+PgDown", {XK_Next, kCtrlAltShift}},
        {"Ctrl+Alt+Shift+5", {XK_5, kCtrlAltShift}},
        {"Ctrl+Alt+Shift+Num+5", {XK_KP_5, kCtrlAltShift}},
    };
    // While NumLock is on the keypad's 5 is XK_KP_5.
    keyboard.setLocks(true, false);
    for (const auto &c : cases) {
        const QKeySequence sequence(QString::fromLatin1(c.sequence), QKeySequence::NativeText);
        // Lives for one round only, so its grab is released before the next case.
        GlobalHotkey hotkey(sequence, true);
        ASSERT_TRUE(hotkey.isRegistered()) << c.sequence;
        // The probe comes from a second client, so a combination held by the hotkey shows as
        // taken.
        EXPECT_FALSE(keyboard.isFree(c.combo)) << c.sequence;
        QSignalSpy spy(&hotkey, &GlobalHotkey::activated);
        EXPECT_TRUE(typeAndWait(c.combo, spy, 1)) << c.sequence;
    }
}

TEST_F(GlobalHotkeyTest, ACombinationGrabbedByAnotherClientIsRefused) {
    const XKeyboardClient::Combo combo{XK_F9, kCtrlAltShift};
    // X lets only one client hold a given key and modifier grab, so the hotkey's own attempt has
    // to fail from here on.
    ASSERT_TRUE(keyboard.grab(combo));
    GlobalHotkey hotkey(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F9")), true);
    EXPECT_FALSE(hotkey.isRegistered());
    // Trying again while the other client still holds the combination must report failure too.
    EXPECT_FALSE(hotkey.setRegistered(true));

    // A refused hotkey keeps no partial grab behind: once the other client lets go, the
    // combination is free in every lock state, and the hotkey can take it.
    keyboard.ungrab(combo);
    EXPECT_TRUE(keyboard.isFree(combo));
    EXPECT_TRUE(hotkey.setRegistered(true));
    EXPECT_FALSE(keyboard.isFree(combo));
}

TEST_F(GlobalHotkeyTest, AGrabInOneLockStateOnlyStillRefusesTheCombination) {
    // Another client that took the combination only for NumLock on.
    XKeyboardClient other;
    ASSERT_TRUE(other.isConnected());
    // Mod2 usually carries NumLock, so this grab leaves the other three lock states open.
    const XKeyboardClient::Combo combo{XK_F8, kCtrlAltShift | XCB_MOD_MASK_2};
    ASSERT_TRUE(other.grab(combo));
    GlobalHotkey hotkey(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F8")), true);
    EXPECT_FALSE(hotkey.isRegistered());
    other.ungrab(combo);
    // The hotkey may have obtained some lock states before it met the refused one; those must have
    // been given back.
    EXPECT_TRUE(keyboard.isFree({XK_F8, kCtrlAltShift}));
}

TEST_F(GlobalHotkeyTest, ChangingTheShortcutFreesTheOldCombination) {
    const XKeyboardClient::Combo oldCombo{XK_F7, kCtrlAltShift};
    const XKeyboardClient::Combo newCombo{XK_F6, kCtrlAltShift};
    GlobalHotkey hotkey(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F7")), true);
    ASSERT_TRUE(hotkey.isRegistered());
    // With true as the second argument the new combination is grabbed at once and the old one is
    // released.
    ASSERT_TRUE(hotkey.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F6")), true));
    EXPECT_TRUE(keyboard.isFree(oldCombo));
    EXPECT_FALSE(keyboard.isFree(newCombo));

    QSignalSpy spy(&hotkey, &GlobalHotkey::activated);
    // Typed first on purpose: events arrive in order, so an activation by the old combination
    // would be counted before the new one and make the total 2.
    keyboard.type(oldCombo);
    ASSERT_TRUE(typeAndWait(newCombo, spy, 1));
    // The old press was delivered (or not) before the new one: only the new one counted.
    EXPECT_EQ(spy.count(), 1);

    // Without the second argument the shortcut changes but is left unregistered, so neither
    // combination may stay grabbed.
    hotkey.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F7")));
    EXPECT_FALSE(hotkey.isRegistered());
    EXPECT_TRUE(keyboard.isFree(oldCombo));
    EXPECT_TRUE(keyboard.isFree(newCombo));
}

TEST_F(GlobalHotkeyTest, HoldersOfOneCombinationShareItsGrabUntilTheLastLetsGo) {
    const QKeySequence sequence(QStringLiteral("Ctrl+Alt+Shift+F5"));
    const XKeyboardClient::Combo combo{XK_F5, kCtrlAltShift};
    // Both belong to this process and use the same combination, so the second one joins the
    // existing grab and is not refused.
    auto first = std::make_unique<GlobalHotkey>(sequence, true);
    auto second = std::make_unique<GlobalHotkey>(sequence, true);
    ASSERT_TRUE(first->isRegistered());
    ASSERT_TRUE(second->isRegistered());
    QSignalSpy firstSpy(first.get(), &GlobalHotkey::activated);
    QSignalSpy secondSpy(second.get(), &GlobalHotkey::activated);

    keyboard.type(combo);
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return firstSpy.count() == 1 && secondSpy.count() == 1; }));

    first.reset();
    // The remaining holder still needs the grab, so deleting the first must not release it.
    EXPECT_FALSE(keyboard.isFree(combo));
    ASSERT_TRUE(typeAndWait(combo, secondSpy, 2));

    second.reset();
    EXPECT_TRUE(keyboard.isFree(combo));
}

TEST_F(GlobalHotkeyTest, AHolderMayDeleteAnotherFromItsActivation) {
    const QKeySequence sequence(QStringLiteral("Ctrl+Alt+Shift+F4"));
    auto first = std::make_unique<GlobalHotkey>(sequence, true);
    auto second = std::make_unique<GlobalHotkey>(sequence, true);
    int firstCount = 0;
    // Deletes the other holder while the same press is still being handed out, so the delivery
    // must not touch a hotkey that is already gone.
    QObject::connect(first.get(), &GlobalHotkey::activated, [&] {
        ++firstCount;
        second.reset();
    });
    keyboard.type({XK_F4, kCtrlAltShift});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return firstCount == 1; }));
    EXPECT_FALSE(second);
    // The first holder is still alive, so the shared grab has to survive the deletion.
    EXPECT_FALSE(keyboard.isFree({XK_F4, kCtrlAltShift}));
}

// While paused the combinations belong to whichever window has the keyboard; resuming takes
// them back, except one that another program took in the meantime.
TEST_F(GlobalHotkeyTest, PausedGrabsLetTheKeysGoUntilResumed) {
    GlobalHotkey held(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F10")), true);
    GlobalHotkey lost(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F11")), true);
    GlobalHotkey dropped(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F12")), true);
    ASSERT_TRUE(held.isRegistered() && lost.isRegistered() && dropped.isRegistered());
    const XKeyboardClient::Combo heldCombo{XK_F10, kCtrlAltShift};
    const XKeyboardClient::Combo lostCombo{XK_F11, kCtrlAltShift};
    const XKeyboardClient::Combo droppedCombo{XK_F12, kCtrlAltShift};
    const XKeyboardClient::Combo newCombo{XK_F9, kCtrlAltShift};
    QSignalSpy spy(&held, &GlobalHotkey::activated);

    GlobalHotkey::pauseGrabs();
    GlobalHotkey::pauseGrabs(); // pauses nest
    EXPECT_TRUE(keyboard.isFree(heldCombo));
    // Registration means the hotkey wants its combination back, so it stays true although the grab
    // is released for now.
    EXPECT_TRUE(held.isRegistered());
    keyboard.type(heldCombo);
    // Nothing is expected, so there is no event to wait for; this leaves time for a wrong
    // activation to arrive before the count is checked.
    TestSupport::spin(300);
    EXPECT_EQ(spy.count(), 0);
    // Another program takes one combination; this one lets go of another and grabs a new one,
    // which holds at once, so a refusal is known while paused.
    ASSERT_TRUE(keyboard.grab(lostCombo));
    // Unregistered while paused, so resuming must not grab F12 again.
    dropped.setRegistered(false);
    GlobalHotkey fresh(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F9")), true);
    EXPECT_TRUE(fresh.isRegistered());
    EXPECT_FALSE(keyboard.isFree(newCombo));

    // Two pauses need two resumes; the first one only lowers the depth from 2 to 1.
    GlobalHotkey::resumeGrabs();
    EXPECT_TRUE(keyboard.isFree(heldCombo)) << "still paused once";
    GlobalHotkey::resumeGrabs();
    EXPECT_FALSE(keyboard.isFree(heldCombo));
    EXPECT_TRUE(held.isRegistered());
    EXPECT_TRUE(typeAndWait(heldCombo, spy, 1));
    // The other client holds F11 when the grabs are taken back, so this hotkey has to end up
    // unregistered.
    EXPECT_FALSE(lost.isRegistered());
    EXPECT_TRUE(keyboard.isFree(droppedCombo));
    keyboard.ungrab(lostCombo);
    // The lost hotkey holds nothing: registering it again grabs afresh.
    EXPECT_TRUE(lost.setRegistered(true));
    EXPECT_FALSE(keyboard.isFree(lostCombo));
}

TEST_F(GlobalHotkeyTest, SequencesWithoutAnXKeyAreRefused) {
    // An empty sequence, modifiers without a key, and an unknown key: none of them names a key
    // that could be grabbed.
    for (const QKeySequence &sequence :
         {QKeySequence(), QKeySequence(Qt::CTRL | Qt::ALT), QKeySequence(Qt::Key_unknown)}) {
        GlobalHotkey hotkey(sequence, true);
        EXPECT_FALSE(hotkey.isRegistered()) << sequence.toString().toStdString();
    }
}

TEST_F(GlobalHotkeyTest, SameCombinationComparesTheFirstKeyCombination) {
    // Order and letter case do not matter, and anything after the first comma is ignored. The
    // keypad's 5 differs from the plain one, and an empty sequence matches no real combination.
    const struct {
        const char *a;
        const char *b;
        bool same;
    } cases[] = {
        {"Ctrl+Alt+Shift+Up", "shift+ctrl+alt+up", true},
        {"Ctrl+Alt+Shift+Up", "Ctrl+Alt+Up", false},
        {"Ctrl+Alt+Shift+Up", "Ctrl+Alt+Shift+Up, Ctrl+K", true},
        {"Ctrl+Alt+Shift+K", "Ctrl+Alt+Shift+k", true},
        {"Ctrl+Alt+Shift+5", "Ctrl+Alt+Shift+Num+5", false},
        {"Ctrl+Alt+Shift+Up", "", false},
    };
    for (const auto &c : cases) {
        const QKeySequence a(QString::fromLatin1(c.a), QKeySequence::NativeText);
        const QKeySequence b(QString::fromLatin1(c.b), QKeySequence::NativeText);
        // Compared in both directions, because the answer must not depend on which sequence comes
        // first.
        EXPECT_EQ(GlobalHotkey::sameCombination(a, b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(GlobalHotkey::sameCombination(b, a), c.same) << c.b << " / " << c.a;
    }
}

} // namespace
