#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QVariant>

#include <functional>

class QComboBox;
class QWidget;

namespace TestSupport {

// Folder of the built program, its library and the data installed beside it.
QString binDir();
// Root of the source tree.
QString sourceDir();

// The environment of a program started under a private home below root: its settings, logs,
// runtime folder (lock and socket) are the test's own. Creates the 0700 runtime folder.
QProcessEnvironment privateHomeEnvironment(const QString &root);
// Adds one option ("name=value") to a sanitizer's options in that environment (AddressSanitizer's
// unless another variable is named), after any it already has; outside a sanitizer build the
// variable is read by nobody.
void addSanitizerOption(QProcessEnvironment &env, const QString &option,
                        const QString &variable = QStringLiteral("ASAN_OPTIONS"));

// How long a wait for something that must happen may take. Waits end on what they wait for,
// so this costs nothing when all is well; it is long because a test must hold on a machine
// whose every core is busy with other work.
constexpr int kWaitMs = 60000;

// Where a file of that name goes among the run's test artifacts (the folder is made); empty when
// the run collects none.
QString artifactPath(const QString &name);

// Runs the event loop until the predicate holds or the time is up; returns the predicate.
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = kWaitMs);

// Waits until the thread of the receiver has run every call queued to it before this one (they
// run in order); false on time-out.
bool waitForQueuedCalls(QObject *receiver, int timeoutMs = kWaitMs);

// Runs the event loop for the given time.
void spin(int ms);

// Waits until the settings store's writer has put every save handed over so far on disk: the
// store writes its files on a thread of its own, so a file read right after a save may still
// hold the bytes before it.
bool settingsOnDisk();

// Lays out the settings of a strip of leds LEDs in one line (or in the lines given, their LED
// counts), at full brightness, bound to the effect (its group is the effect's name up to its last
// dot), in the configuration folder config, as a run before the test's would have left them.
bool writeStripSettings(const QString &config, const QString &controllerId, int leds,
                        const QString &effect, const QList<int> &lines = {});

// Writes count small files into folder (made when missing), named by pattern with the number
// (at least two digits) as %1, modified one minute apart, the first the oldest, all a day old.
bool makeAgedFiles(const QString &folder, const QString &pattern, int count);

// The memory this process holds resident now (VmRSS) and the most it has held (VmHWM), in
// bytes; -1 when unknown.
qint64 residentBytes();
qint64 peakResidentBytes();
// The bytes this process's allocator hands out now (the heap in use, free blocks not counted).
qint64 heapInUseBytes();
// Starts the peak over from what is resident now, where the kernel allows it, so that a
// measurement is not hidden by a peak of earlier tests. False when it could not.
bool resetPeakResident();

// What value() reads after each of three wheel notches (up, down, down) over the middle of the
// control, sent to the control itself (a sent wheel goes on to no parent, so not to the child
// under the pointer): from any position of a box or slider, at least one of the three changes a
// value that takes the wheel.
QVariantList valuesWhileWheeling(QWidget *control, const std::function<QVariant()> &value);

// What is wrong with the box's open list as it stands: not open, an entry behind a scroll arrow
// or cut off, a blank row below the last entry. Empty when the list shows every entry whole.
QString openListTrouble(QComboBox *combo);

} // namespace TestSupport
