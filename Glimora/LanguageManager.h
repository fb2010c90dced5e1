#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <QVector>

#include <memory>

// Switches the user interface's language at run time with one translator and remembers the
// choice under "language" in the global configuration. The source texts are Chinese; every
// other language comes from languages/glimora_<code>.qm below the current folder. Widgets
// retranslate themselves on the language-change event that installing a translator sends.
// Qt's own texts (standard buttons, the colour chooser) follow the same language from the
// system's Qt translations. A process-wide singleton, main thread only.
class LanguageManager : public QObject {
    Q_OBJECT
public:
    static LanguageManager *instance();

    // The saved language, or on a first start the system's ("zh" for any Chinese locale,
    // "en" for every other).
    void applySavedLanguage();
    // Loads and installs the language's translation; nothing when it is the current one. A
    // code that does not load leaves the interface, the current language and the saved value
    // as they were.
    void setLanguage(const QString &lang);
    QString currentLanguage() const;

    // Translators by system locale, kept beside the main one. The program does not use them.
    void installSystemSpecificTranslator();
    void installEnglishTranslator();
    // The codes of the translation files in the languages folder.
    QStringList installedLanguages() const;

Q_SIGNALS:
    void languageChanged(QString newLanguage);

private:
    struct TranslatorEntry {
        QString language;
        QSharedPointer<QTranslator> translator;
    };

    LanguageManager();
    ~LanguageManager() override;

    static QSharedPointer<QTranslator> makeInstalledTranslator();

    std::unique_ptr<QTranslator> m_translator;
    std::unique_ptr<QTranslator> m_qtTranslator;
    QString m_currentLanguage;
    QVector<TranslatorEntry> m_translators;
};
