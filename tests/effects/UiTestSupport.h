#pragma once

#include <QString>
#include <QTranslator>

#include <functional>

class QWidget;

namespace EffectTest {

// Runs the action on the next modal widget or popup of the given class (a colour dialog, a
// menu) once it shows; the caller then opens it. Native dialogs are turned off so the dialog
// is a Qt widget the test can answer.
void onNextModal(const char *className, std::function<void(QWidget *)> action);

// Saves a picture of a widget into the test artifacts, when they are collected.
void saveScreenshot(QWidget *widget, const QString &name);

// The program's translation of a language, as installed beside the program, in use while this
// lives; the widgets hear of the change at once, as they do when the user picks a language.
class ProgramLanguage {
public:
    explicit ProgramLanguage(const QString &code);
    ~ProgramLanguage();
    ProgramLanguage(const ProgramLanguage &) = delete;
    ProgramLanguage &operator=(const ProgramLanguage &) = delete;

    bool isLoaded() const { return m_loaded; }

private:
    QTranslator m_translator;
    bool m_loaded = false;
};

} // namespace EffectTest
