/*
 * Gives tests their shared groundwork: folders and environments for the programs they start, files
 * laid out on disk, waits, memory figures of the test process and checks on widgets. The waits run
 * on the calling thread and handle its events between looks, so a condition may hang on timers,
 * signals or queued calls of that same thread. They build on one another: waitForQueuedCalls posts
 * a marker and leaves the waiting to waitUntil. Nothing is remembered between calls here.
 */
#include "TestSupport.h"

#include "ConfigurationManager.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QThread>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>

#include <malloc.h>

// Under AddressSanitizer the allocator is the sanitizer's, and glibc's counters see nothing.
#if defined(__SANITIZE_ADDRESS__)
#define GLIMORA_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLIMORA_ASAN_ALLOCATOR 1
#endif
#endif
#ifdef GLIMORA_ASAN_ALLOCATOR
// The sanitizer runtime's own count. g++ ships no header that declares it (clang's
// <sanitizer/allocator_interface.h> does), but both runtimes export it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace TestSupport {

QString binDir() {
    const QString fromEnv = qEnvironmentVariable("GLIMORA_BIN_DIR");
    // Unset and empty both mean the folder compiled in.
    return fromEnv.isEmpty() ? QStringLiteral(GLIMORA_BIN_DIR_DEFAULT) : fromEnv;
}

QString sourceDir() {
    return QStringLiteral(GLIMORA_SOURCE_DIR);
}

// Starts from this process's own environment, so DISPLAY, PATH and the like pass through. Only the
// runtime folder is made; the config, data and cache folders are merely named.
QProcessEnvironment privateHomeEnvironment(const QString &root) {
    QDir(root).mkpath(QStringLiteral("runtime"));
    // Has to follow mkpath, which leaves the mode to the umask: a runtime folder is to be open to
    // its owner alone.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    // In a sanitizer build the real program still has its sound-server, display and pool
    // threads while it exits; the leak checker's pass at exit can then crash on a thread going
    // away and end a clean run with a failure of its own. Leaks stay checked in the in-process
    // tests; the program's own runs keep every other check.
    addSanitizerOption(env, QStringLiteral("detect_leaks=0"));
    return env;
}

void addSanitizerOption(QProcessEnvironment &env, const QString &option, const QString &variable) {
    const QString options = env.value(variable);
    // Joined with a colon behind what is there, as the sanitizers read a list: "verbosity=1"
    // becomes "verbosity=1:detect_leaks=0". Only env changes, not this process's environment.
    env.insert(variable, (options.isEmpty() ? QString() : options + QLatin1Char(':')) + option);
}

QString artifactPath(const QString &name) {
    const QString folder = qEnvironmentVariable("GLIMORA_TEST_ARTIFACTS");
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        // An empty path tells the caller to save nothing, which is no failure of the test.
        return QString();
    }
    return folder + QLatin1Char('/') + name;
}

bool settingsOnDisk() {
    return ConfigurationManager::instance()->waitForWrites(kWaitMs);
}

bool writeStripSettings(const QString &config, const QString &controllerId, int leds,
                        const QString &effect, const QList<int> &lines) {
    const QString folder = config + QStringLiteral("/controllers");
    // The id is copied first because replace works in place: "ab:12" gives ab_12.json.
    QFile file(folder + QLatin1Char('/') + QString(controllerId).replace(QLatin1Char(':'), '_') +
               QStringLiteral(".json"));
    QJsonArray lineArray;
    // Without lines given, all LEDs form one line: 30 LEDs are written as [30].
    for (int line : lines.isEmpty() ? QList<int>{leds} : lines) {
        lineArray.append(line);
    }
    // The work mode is the effect's name up to its last dot, "a.b" for "a.b.c"; a name with no dot
    // is taken whole, since left(-1) returns the full string.
    const QJsonObject settings{{"nbLeds", leds},
                               {"lines", lineArray},
                               {"brightness", 1.0},
                               {"workMode", effect.left(effect.lastIndexOf(QLatin1Char('.')))},
                               {"subMode", effect}};
    // The order matters: the folder must be there before the file is opened, and a failed step
    // skips the ones after it.
    return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(QJsonDocument(settings).toJson()) > 0;
}

// The predicate runs at least once, even with a timeout of 0, and then again and again, so
// whatever it does besides looking is repeated. It is never interrupted: a slow one makes the wait
// longer than timeoutMs.
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired()) {
            // One last look, as the condition may have come true while the thread was held up past
            // the deadline.
            return predicate();
        }
        // Returns early when no event is pending, so the sleep below is what keeps the loop from
        // taking a whole core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool waitForQueuedCalls(QObject *receiver, int timeoutMs) {
    // Shared, so that a marker that runs after a wait gave up touches nothing gone.
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    // Posted events of equal priority reach a receiver in order, so once the marker has run, the
    // calls queued before it have too. Calls that those queue in turn come after it. The receiver
    // may live in another thread, hence the atomic.
    QMetaObject::invokeMethod(
        receiver, [ran] { ran->store(true); }, Qt::QueuedConnection);
    return waitUntil([&] { return ran->load(); }, timeoutMs);
}

// Always lasts at least ms, whatever happens meanwhile; with 0 it returns without handling any
// event.
void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// File 0 is the oldest, a day old, and each next one is a minute younger. The pattern needs a %1
// for the number, padded to two digits: 00, 01, 02.
bool makeAgedFiles(const QString &folder, const QString &pattern, int count) {
    QDir().mkpath(folder);
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QLatin1Char('/') + pattern.arg(i, 2, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.write("old\n");
        file.flush(); // a later flush would set the time to now
        if (!file.setFileTime(base.addSecs(60 * i), QFileDevice::FileModificationTime)) {
            return false;
        }
    }
    return true;
}

namespace {
// The name includes its colon, so that no longer name matches. "VmRSS:   2048 kB" gives 2048 *
// 1024 = 2097152; a missing file, line or number gives -1.
qint64 statusBytes(const QByteArray &name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name)) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            bool ok = false;
            const qint64 kib = parts.size() >= 2 ? parts.at(1).toLongLong(&ok) : -1;
            return ok ? kib * 1024 : -1;
        }
    }
    return -1;
}
} // namespace

qint64 residentBytes() {
    return statusBytes("VmRSS:");
}

// The highest resident size since the process began or since resetPeakResident last took effect.
qint64 peakResidentBytes() {
    return statusBytes("VmHWM:");
}

// Counts bytes handed out, not pages held, so it can fall after a free where residentBytes stays
// up.
qint64 heapInUseBytes() {
#ifdef GLIMORA_ASAN_ALLOCATOR
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    // Large blocks are mapped on their own and counted apart from the arenas' chunks.
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

bool resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Linux takes 5 here as the order to bring VmHWM down to the current resident size; done
    // before a step, it makes the peak that step's own.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

QVariantList valuesWhileWheeling(QWidget *control, const std::function<QVariant()> &value) {
    const QPoint centre = control->rect().center();
    QVariantList values;
    // One notch up, then two down, so a control at either end of its range still shows a change:
    // in steps of 1 from a top of 10 it reads 10, 9, 8, and from a bottom of 0 it reads 1, 0, 0.
    // Three equal values mean the wheel was ignored.
    for (const int delta : {120, -120, -120}) {
        QWheelEvent wheel(centre, control->mapToGlobal(centre), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(control, &wheel);
        QCoreApplication::processEvents();
        values << value();
    }
    return values;
}

// Names the first trouble found, or returns an empty string when every entry shows in full.
// Visibility is checked first, since the later checks measure the list as it is laid out on the
// screen.
QString openListTrouble(QComboBox *combo) {
    QAbstractItemView *view = combo->view();
    if (!view->isVisible()) {
        return QStringLiteral("the list is not open (its window %1 at %2,%3 %4x%5, the box %6)")
            .arg(view->window()->isVisible() ? "shown" : "hidden")
            .arg(view->window()->x())
            .arg(view->window()->y())
            .arg(view->window()->width())
            .arg(view->window()->height())
            .arg(combo->isVisible() ? "shown" : "hidden");
    }
    // The arrows that scroll a list taller than its window, a widget class of Qt's own.
    for (const QWidget *child : view->window()->findChildren<QWidget *>()) {
        if (child->isVisible() &&
            QString::fromLatin1(child->metaObject()->className()).contains("Scroller")) {
            return QStringLiteral("a scroll arrow shows");
        }
    }
    if (view->verticalScrollBar()->maximum() > 0) {
        return QStringLiteral("the list scrolls by %1 pixels")
            .arg(view->verticalScrollBar()->maximum());
    }
    const QRect shown = view->viewport()->rect();
    int bottom = 0;
    for (int row = 0; row < combo->count(); ++row) {
        // Given in the viewport's coordinates, like shown, so an entry scrolled off above has a
        // negative top.
        const QRect entry = view->visualRect(
            combo->model()->index(row, combo->modelColumn(), combo->rootModelIndex()));
        // Only the height counts: a list may be narrower than its longest entry.
        if (entry.top() < shown.top() || entry.bottom() > shown.bottom()) {
            return QStringLiteral("entry %1 (%2) lies at %3,%4 %5x%6, outside the list's %7x%8")
                .arg(row)
                .arg(combo->itemText(row))
                .arg(entry.x())
                .arg(entry.y())
                .arg(entry.width())
                .arg(entry.height())
                .arg(shown.width())
                .arg(shown.height());
        }
        bottom = std::max(bottom, entry.bottom());
    }
    const int rowHeight = combo->count() > 0 ? view->sizeHintForRow(0) : 0;
    // Less than a row of blank space is let pass: with rows of 20 and a viewport ending at 199, a
    // last entry ending at 180 passes and one ending at 179 does not.
    if (shown.bottom() - bottom >= rowHeight) {
        return QStringLiteral("%1 blank pixels below the last of %2 entries")
            .arg(shown.bottom() - bottom)
            .arg(combo->count());
    }
    return QString();
}

} // namespace TestSupport
