#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace EffectTest {

// Runs the action on the next modal widget or popup of the given class (a colour dialog, a
// menu) once it shows; the caller then opens it. Native dialogs are turned off so the dialog
// is a Qt widget the test can answer.
void onNextModal(const char *className, std::function<void(QWidget *)> action);

// Saves a picture of a widget into the test artifacts, when they are collected.
void saveScreenshot(QWidget *widget, const QString &name);

} // namespace EffectTest
