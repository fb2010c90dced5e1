/*
 * Chooses the interface language and keeps the matching Qt translators installed.
 * applySavedLanguage takes the code from the configuration or the system locale and passes it to
 * setLanguage, which loads the files, swaps the translators, saves the code and then emits
 * languageChanged. installSystemSpecificTranslator is a separate path with its own list,
 * m_translators, stacking English and the locale's language over the source texts. The languages
 * folder is looked up from the current directory, so changing that directory changes which files
 * are found.
 */
#include "LanguageManager.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QtDebug>

namespace {
const QString kLanguagesFolder = QStringLiteral("languages");
const QString kFilePrefix = QStringLiteral("glimora");
const QString kFilePattern = QStringLiteral("glimora_%1.qm");
const QString kSourceLanguage = QStringLiteral("zh");
const QString kFallbackLanguage = QStringLiteral("en");
// Qt's catalogue of every module's texts; it pulls in qtbase_<code>.qm and the others itself.
const QString kQtCatalogue = QStringLiteral("qt");

// A language code becomes part of a file name; it may come from global.json, so anything that
// could walk out of the languages folder is refused.
bool isPlainLanguageCode(const QString &lang) {
    // Letters, digits, underscore and hyphen cover codes such as "zh_CN" or "pt-BR"; a dot or
    // slash, as in "../x", does not match, and neither does an empty text.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    return plain.match(lang).hasMatch();
}

// The locale name without its country part; a name without one gives an empty code.
QString languagePartOf(const QString &localeName) {
    // "zh_CN" is cut at index 2 and gives "zh"; the locale name "C" has no underscore and gives an
    // empty code.
    const int cut = localeName.lastIndexOf(QLatin1Char('_'));
    return cut < 0 ? QString() : localeName.left(cut);
}
} // namespace

LanguageManager *LanguageManager::instance() {
    static LanguageManager manager;
    return &manager;
}

// Both translators start out empty but never null, so the first setLanguage can remove and replace
// them like any later one.
LanguageManager::LanguageManager()
    : m_translator(std::make_unique<QTranslator>())
    , m_qtTranslator(std::make_unique<QTranslator>()) {}

LanguageManager::~LanguageManager() = default;

void LanguageManager::applySavedLanguage() {
    const QJsonObject &global = ConfigurationManager::instance()->AppConfigJsonObj();
    QString lang;
    if (global.isEmpty() || !global.contains(QLatin1String(ConfigKeys::language))) {
        lang = languagePartOf(QLocale::system().name());
        // Without a saved choice there are two outcomes: "zh_CN" stays "zh", while "de_DE",
        // "en_US" and a name without a country all become "en".
        if (lang != kSourceLanguage) {
            lang = kFallbackLanguage;
        }
        qInfo().noquote() << "No saved language settings,OS language is " + lang;
    } else {
        // A saved value that is not a string reads as empty text, and setLanguage then returns
        // without changing anything.
        lang = global.value(QLatin1String(ConfigKeys::language)).toString();
        qInfo().noquote() << "Get saved language settings:" + lang;
    }
    setLanguage(lang);
}

void LanguageManager::setLanguage(const QString &lang) {
    // Choosing the current language again loads nothing, saves nothing and sends no signal.
    if (lang == m_currentLanguage) {
        return;
    }
    if (!isPlainLanguageCode(lang)) {
        qWarning() << "[LanguageManager]: Refused language code:" << lang;
        return;
    }
    const QString path = QDir::currentPath() + QLatin1Char('/') + kLanguagesFolder +
                         QLatin1Char('/') + kFilePattern.arg(lang);
    // The new translation is loaded beside the one in use and swapped in only once it loaded,
    // so a missing file leaves the interface in the language that currentLanguage names.
    auto next = std::make_unique<QTranslator>();
    if (!next->load(path)) {
        qDebug().noquote() << "Failed to load translation file for language:" + lang;
        return;
    }
    // Without Qt's translation for the language its dialogs keep their English source texts,
    // never the previous language's.
    auto nextQt = std::make_unique<QTranslator>();
    // For "de" this looks for a file such as qt_de.qm in Qt's own translations folder. A failure
    // is only logged, and the empty translator still replaces the old one below.
    if (!nextQt->load(QLocale(lang), kQtCatalogue, QStringLiteral("_"),
                      QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        qDebug().noquote() << "No Qt translation for language:" + lang;
    }
    QCoreApplication::removeTranslator(m_qtTranslator.get());
    QCoreApplication::removeTranslator(m_translator.get());
    m_qtTranslator = std::move(nextQt);
    m_translator = std::move(next);
    if (!m_qtTranslator->isEmpty()) {
        QCoreApplication::installTranslator(m_qtTranslator.get());
    }
    // Qt searches the translator installed last first, so the program's own texts win over Qt's
    // where both have one.
    QCoreApplication::installTranslator(m_translator.get());
    m_currentLanguage = lang;

    ConfigurationManager *config = ConfigurationManager::instance();
    // The code is stored only here, after a successful load, so a refused or missing language
    // never overwrites the saved one. Slots of languageChanged find both currentLanguage and the
    // configuration up to date.
    config->AppConfigJsonObj().insert(QLatin1String(ConfigKeys::language), lang);
    config->saveAppConfigJsonObj();
    Q_EMIT languageChanged(lang);
    qDebug().noquote() << "InstallTranslator:" + lang;
}

QString LanguageManager::currentLanguage() const {
    return m_currentLanguage;
}

// The translator comes back empty and not yet installed: the caller loads and installs it. The
// deleter takes it out of the application when the last reference goes, which also covers a caller
// that gives up after a failed load.
QSharedPointer<QTranslator> LanguageManager::makeInstalledTranslator() {
    return QSharedPointer<QTranslator>(new QTranslator, [](QTranslator *translator) {
        QCoreApplication::removeTranslator(translator);
        if (QCoreApplication::instance()) {
            translator->deleteLater();
        } else {
            // Without an application object no event loop will carry out a deferred delete, as can
            // happen when the static manager is destroyed at program exit.
            delete translator;
        }
    });
}

void LanguageManager::installSystemSpecificTranslator() {
    // Dropping the old entries uninstalls their translators, unless a copy of the pointer is held
    // elsewhere, so a repeated call does not stack them twice.
    m_translators.clear();
    // The source texts need no file, so this entry has a null translator; code that walks the list
    // must allow for that.
    m_translators.append(TranslatorEntry{kSourceLanguage, {}});
    const QLocale locale;
    const QString bcp47 = locale.bcp47Name();
    if (bcp47.startsWith(kSourceLanguage, Qt::CaseInsensitive)) {
        return;
    }
    // English goes in before the locale's own translator and is therefore searched after it: a
    // text missing there appears in English. A "de" locale ends with three entries if both files
    // load, "en-GB" with at most two, "zh" with one.
    installEnglishTranslator();
    if (bcp47.startsWith(kFallbackLanguage, Qt::CaseInsensitive)) {
        return;
    }
    QSharedPointer<QTranslator> translator = makeInstalledTranslator();
    // Qt tries the more specific names first, for de_AT glimora_de_AT.qm before glimora_de.qm.
    if (translator->load(locale, kFilePrefix, QStringLiteral("_"), kLanguagesFolder,
                         QStringLiteral(".qm"))) {
        QCoreApplication::installTranslator(translator.get());
        const QString country = QLocale::countryToString(locale.country());
        // This entry is labelled with a country name, such as "Germany", while the two before it
        // carry language codes.
        m_translators.append(TranslatorEntry{country, translator});
        qInfo().noquote() << "The " + country + "translator has been installed";
    } else {
        qCritical().noquote() << "The application could not find a system-specific translator";
    }
}

void LanguageManager::installEnglishTranslator() {
    QSharedPointer<QTranslator> translator = makeInstalledTranslator();
    // Qt shortens the name at the underscore when glimora_en.qm is not found, so glimora.qm would
    // be accepted too. If nothing loads, the list simply gets no English entry.
    if (!translator->load(kFilePrefix + QLatin1Char('_') + kFallbackLanguage, kLanguagesFolder,
                          QStringLiteral("_"), QStringLiteral(".qm"))) {
        return;
    }
    QCoreApplication::installTranslator(translator.get());
    m_translators.append(TranslatorEntry{kFallbackLanguage, translator});
    qInfo().noquote() << "The en translator has been installed";
}

QStringList LanguageManager::installedLanguages() const {
    QStringList codes;
    const QStringList files =
        QDir(kLanguagesFolder)
            .entryList({kFilePrefix + QStringLiteral("_*.qm")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const int first = file.indexOf(QLatin1Char('_'));
        const int last = file.lastIndexOf(QLatin1Char('.'));
        // The first underscore ends the prefix and the last dot starts the suffix: in
        // "glimora_zh_CN.qm" they are at 7 and 13, so mid(8, 5) gives "zh_CN" with its own
        // underscore kept.
        codes.append(file.mid(first + 1, last - first - 1));
    }
    return codes;
}
