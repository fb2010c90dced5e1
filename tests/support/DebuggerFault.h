#pragma once

#include <QList>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

// A real fault in one thread of a running program: a debugger sends that thread to address 0,
// as a wild call in its code would. gdb must be on the path.
namespace DebuggerFault {

// The threads of the process other than the main one, by their ids in ascending order; only
// those of that name (the thread's comm) when one is given.
QList<qint64> threads(qint64 pid, const QString &name = QString());

// Faults the thread and lets the program run on; false when the debugger could not, with what
// it said.
bool fault(qint64 pid, qint64 tid, QString *said);

// The program, faulted in that thread with the crash handler armed, has ended by SIGSEGV and
// left one dump of that thread in the configuration folder's dumps, and the reporter (the
// stand-in that records its start in recordDir) was started once for that folder.
::testing::AssertionResult leftOneDumpAndReporter(QProcess &program, const QString &configDir,
                                                  const QString &recordDir, qint64 tid);

} // namespace DebuggerFault
