#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QString>

#include <functional>

namespace TestSupport {

// Folder of the built program, its library and the data installed beside it.
QString binDir();
// Root of the source tree.
QString sourceDir();

// The environment of a program started under a private home below root: its settings, logs,
// runtime folder (lock and socket) are the test's own. Creates the 0700 runtime folder.
QProcessEnvironment privateHomeEnvironment(const QString &root);

// Runs the event loop until the predicate holds or the time is up; returns the predicate.
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = 5000);

// Runs the event loop for the given time.
void spin(int ms);

} // namespace TestSupport
