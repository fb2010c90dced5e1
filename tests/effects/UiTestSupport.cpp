/*
 * Helpers for widget tests: answering a dialog or menu from a timer while it is open, saving a
 * widget's picture, and switching the translation for the lifetime of an object.
 */
#include "UiTestSupport.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace EffectTest {

void onNextModal(const char *className, std::function<void(QWidget *)> action) {
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    auto *poll = new QTimer;
    poll->setInterval(10);
    // Copied, because the timer fires after this function has returned and the caller's string may
    // be gone.
    const QByteArray wanted(className);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, wanted, action]() {
        QWidget *modal = QApplication::activePopupWidget();
        if (!modal || !modal->inherits(wanted.constData())) {
            modal = QApplication::activeModalWidget();
        }
        if (!modal || !modal->inherits(wanted.constData()) || !modal->isVisible()) {
            return;
        }
        // Stopped before the action, which may run an event loop in which the timer would fire
        // again. deleteLater() is used because this code runs inside the timer's own signal.
        poll->stop();
        poll->deleteLater();
        action(modal);
    });
    poll->start();
}

void saveScreenshot(QWidget *widget, const QString &name) {
    const QString path = TestSupport::artifactPath(name + QStringLiteral(".png"));
    if (!path.isEmpty()) {
        widget->grab().save(path);
    }
}

ProgramLanguage::ProgramLanguage(const QString &code) {
    m_loaded = m_translator.load(TestSupport::binDir() + QStringLiteral("/languages/glimora_") +
                                 code + QStringLiteral(".qm"));
    if (m_loaded) {
        QCoreApplication::installTranslator(&m_translator);
        // Delivers the queued language events now, without waiting for the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    }
}

ProgramLanguage::~ProgramLanguage() {
    if (m_loaded) {
        QCoreApplication::removeTranslator(&m_translator);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    }
}

} // namespace EffectTest
