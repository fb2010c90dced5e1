/*
 * Exercises language switching on the live manager and checks the translation files behind it. The
 * fixture tests work in the binary folder and compare the manager's current language with what
 * Qt's translators return, what the configuration holds and what widgets and signals report. The
 * manager and the configuration are single objects shared by the tests of one process, so a test
 * that needs a starting language sets it first. First-start behaviour needs a fresh process, so
 * one test starts this same program again and passes the expected result through the environment.
 * The remaining tests use translators of their own, or parse the .ts files and the sources, and
 * leave the manager alone.
 */
#include "LanguageManager.h"
#include "ConfigurationManager.h"
#include "TestSupport.h"
#include "TranslatedDataTexts.h"

#include "DesktopWindows.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QWidget>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// Environment variable that carries the expected language code from the parent test to its child
// process.
const char *const kChildExpectation = "GLIMORA_TEST_EXPECTED_LANGUAGE";

// Asks the translators installed in the application. Where none of them has an entry, Qt returns
// the source text itself, so a missing translation shows up as unchanged text and not as an empty
// string.
QString tr(const char *context, const char *source) {
    return QCoreApplication::translate(context, source);
}

// The language as written to global.json on disk, not as cached in memory.
QString savedLanguage() {
    // A non-fatal check, because gtest's ASSERT macros need a function that returns void. After a
    // failure the file is still read and the caller's comparison still runs.
    EXPECT_TRUE(TestSupport::settingsOnDisk());
    QFile file(ConfigurationManager::instance()->configPath() + QStringLiteral("/global.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        // This text can never equal a language code, so the caller's comparison fails and shows
        // why. A file without the key gives an empty string instead.
        return QStringLiteral("<no file>");
    }
    return QJsonDocument::fromJson(file.readAll()).object().value("language").toString();
}

// Qt passes a language change on to top-level widgets, so a parentless widget receives it without
// ever being shown.
class LanguageChangeCounter : public QWidget {
public:
    int count = 0;

protected:
    void changeEvent(QEvent *event) override {
        if (event->type() == QEvent::LanguageChange) {
            ++count;
        }
        QWidget::changeEvent(event);
    }
};

// The program runs in its own folder, where the translations are installed.
class LanguageManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stored before the folder changes: TearDown also runs when the assertion below fails, and
        // it then still has a valid folder to return to.
        previousFolder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(TestSupport::binDir()));
    }
    void TearDown() override { QDir::setCurrent(previousFolder); }

    QString previousFolder;
};

TEST_F(LanguageManagerTest, SwitchingLanguagesTranslatesSavesAndAnnounces) {
    LanguageManager *manager = LanguageManager::instance();
    // Starting from Chinese makes the first row below a real change. If English were already
    // current, that row would announce nothing and fail.
    manager->setLanguage(QStringLiteral("zh"));
    ASSERT_EQ(manager->currentLanguage(), QStringLiteral("zh"));

    QSignalSpy spy(manager, &LanguageManager::languageChanged);
    LanguageChangeCounter widget;
    // The order of the rows matters, since each starts from the language the one before left
    // behind. The refused "fr" expects "en" because the row above ended there, and the last "en"
    // is announced again only because "zh" came in between.
    const struct {
        const char *lang;
        const char *current;
        bool announced;
        const char *brightnessDown; // "降低亮度" as the interface shows it afterwards
    } steps[] = {
        {"en", "en", true, "Decrease brightness"},
        {"en", "en", false, "Decrease brightness"}, // the current language: nothing happens
        {"fr", "en", false, "Decrease brightness"}, // no such file: English stays
        {"zh", "zh", true, "降低亮度"},
        {"../languages/glimora_en", "zh", false, "降低亮度"}, // not a language code
        {"en/../zh", "zh", false, "降低亮度"},
        {"", "zh", false, "降低亮度"},
        {"en", "en", true, "Decrease brightness"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.lang);
        // The spy collects signals over all rows, so each row is judged by the difference from
        // this count.
        const int signalsBefore = spy.count();
        widget.count = 0;
        manager->setLanguage(QString::fromUtf8(step.lang));
        // Qt posts the language change to widgets instead of delivering it at once. Without this
        // call the counter could still be zero after a successful switch.
        QCoreApplication::processEvents();

        EXPECT_EQ(manager->currentLanguage(), QString::fromUtf8(step.current));
        // A refused code must leave the file as it was, so the saved value is compared with the
        // current language and not with the requested one.
        EXPECT_EQ(savedLanguage(), QString::fromUtf8(step.current));
        EXPECT_EQ(spy.count() - signalsBefore, step.announced ? 1 : 0);
        if (step.announced) {
            EXPECT_EQ(spy.last().at(0).toString(), QString::fromUtf8(step.lang));
        }
        // Only zero or non-zero matters: every translator installed or removed can raise its own
        // event, so one switch may bring several.
        EXPECT_EQ(widget.count > 0, step.announced) << "language-change events: " << widget.count;
        EXPECT_EQ(tr("HotkeyDescription", "降低亮度"), QString::fromUtf8(step.brightnessDown));
        // The program's name reads the same in both languages.
        EXPECT_EQ(tr("MainWindow", "Glimora"), QStringLiteral("Glimora"));
    }
}

TEST_F(LanguageManagerTest, TheSavedLanguageIsApplied) {
    LanguageManager *manager = LanguageManager::instance();
    manager->setLanguage(QStringLiteral("zh"));
    ConfigurationManager *config = ConfigurationManager::instance();

    // Written straight into the configuration, past setLanguage, so the manager is still in
    // Chinese here. The move to English then proves that the saved value was read.
    config->AppConfigJsonObj().insert(QStringLiteral("language"), QStringLiteral("en"));
    manager->applySavedLanguage();
    EXPECT_EQ(manager->currentLanguage(), QStringLiteral("en"));
    EXPECT_EQ(tr("EffectNames", "流光异彩"), QStringLiteral("Flowing light"));

    // A saved code whose file does not load changes neither the language nor the saved value.
    config->AppConfigJsonObj().insert(QStringLiteral("language"), QStringLiteral("xx"));
    manager->applySavedLanguage();
    EXPECT_EQ(manager->currentLanguage(), QStringLiteral("en"));
    EXPECT_EQ(config->AppConfigJsonObj().value("language").toString(), QStringLiteral("xx"));
}

TEST_F(LanguageManagerTest, ListsTheInstalledLanguages) {
    // The whole list is compared, order included, so installing another language means extending
    // it here.
    EXPECT_EQ(LanguageManager::instance()->installedLanguages(),
              (QStringList{QStringLiteral("en"), QStringLiteral("zh")}));
}

// On a first start the system's language decides; the system locale is read once per process,
// so each case runs in a child test program with its own locale and configuration folder.
TEST(LanguageFirstStart, TheSystemLocaleChoosesChineseOrEnglish) {
    // Both the mainland and the Taiwan and Hong Kong locales lead to "zh". Any other language,
    // like the bare "C" locale, falls back to "en".
    const struct {
        const char *locale;
        const char *expected;
    } cases[] = {
        {"zh_CN.UTF-8", "zh"}, {"zh_TW.UTF-8", "zh"}, {"zh_HK", "zh"},
        {"de_DE.UTF-8", "en"}, {"en_US.UTF-8", "en"}, {"C", "en"},
    };
    for (const auto &c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL outranks the other locale variables. LANG is set to the same value so that
        // nothing inherited from the parent's environment disagrees with it.
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(c.locale));
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(c.locale));
        env.insert(QString::fromLatin1(kChildExpectation), QString::fromLatin1(c.expected));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The child test is disabled, so an ordinary run skips it and only this command line
        // enables it. The filter names the child's suite alone, which also keeps the child from
        // running this test and starting children of its own.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=LanguageFirstStartChild.*")});
        ASSERT_TRUE(child.waitForFinished(TestSupport::kWaitMs)) << c.locale;
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << c.locale << "\n" << output.constData();
        // The exit code is not enough, because gtest can also return 0 when the filter matches no
        // test. This line of output shows that one test really ran and passed.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << c.locale;
    }
}

TEST(LanguageFirstStartChild, DISABLED_AppliesAndSavesTheSystemLanguage) {
    const QString expected = qEnvironmentVariable(kChildExpectation);
    // Stops the test when it is enabled by hand without a parent to supply the expectation.
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_TRUE(QDir::setCurrent(TestSupport::binDir()));
    // A language already in the configuration would decide the result in place of the system
    // locale, so the case is meaningful only without one.
    ASSERT_FALSE(ConfigurationManager::instance()->AppConfigJsonObj().contains("language"));
    LanguageManager::instance()->applySavedLanguage();
    EXPECT_EQ(LanguageManager::instance()->currentLanguage(), expected);
    EXPECT_EQ(savedLanguage(), expected);
}

// Texts from tables and data files have no tr() call beside them; each one must still be in
// the English file.
TEST(Translations, EveryDataTextHasItsEnglish) {
    // Loaded but not installed, so the application's own language is untouched. Asked directly, a
    // translator returns an empty string for a missing entry, without the fallback to the source
    // text, and this is what makes the check below possible.
    QTranslator english;
    ASSERT_TRUE(english.load(TestSupport::binDir() + QStringLiteral("/languages/glimora_en.qm")));
    for (const TranslatedDataTexts::Text &text : TranslatedDataTexts::kTexts) {
        const QString translated = english.translate(text.context, text.source);
        EXPECT_FALSE(translated.isEmpty()) << text.context << " / " << text.source;
        // An entry that merely repeats its source counts as untranslated.
        EXPECT_NE(translated, QString::fromUtf8(text.source)) << text.context;
    }
}

TEST(Translations, EveryInstalledEffectGroupHasItsEnglish) {
    QTranslator english;
    ASSERT_TRUE(english.load(TestSupport::binDir() + QStringLiteral("/languages/glimora_en.qm")));
    const QDir effects(TestSupport::binDir() + QStringLiteral("/effects"));
    int groups = 0;
    for (const QString &name : effects.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(effects.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QJsonArray array =
            QJsonDocument::fromJson(file.readAll()).object()["groups"].toArray();
        for (const QJsonValue &group : array) {
            // Both texts of a group are looked up under the one context "GroupInformation", with
            // the text in the data file as the key.
            for (const char *key : {"name", "desc"}) {
                const QByteArray source = group[key].toString().toUtf8();
                EXPECT_FALSE(english.translate("GroupInformation", source).isEmpty())
                    << name.toStdString() << ": " << source.constData();
            }
            ++groups;
        }
    }
    // A missing or empty folder would run no check at all, and the test would pass without having
    // looked at anything.
    EXPECT_GT(groups, 0);
}

// What a .ts file says of each (context, source) pair.
struct TsMessage {
    QString translation;
    // True only when the translation element carries no type attribute; one marked "unfinished",
    // for example, stays false.
    bool finished = false;
};
using TsMessages = QMap<QPair<QString, QString>, TsMessage>;

// Adds the entries of one .ts file to the map and returns false, with the reason in error, if the
// file cannot be opened or parsed. After a parse failure the map may already hold the entries read
// up to that point.
bool readTs(const QString &path, TsMessages *messages, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QXmlStreamReader xml(&file);
    // Both values outlive a single element: a context's name comes once, ahead of its messages,
    // and each source comes ahead of its translation. Two messages under "EffectNames" thus give
    // two keys with the same first half.
    QString context;
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // The attribute has to be examined before the element's text is read, because reading
            // the text moves the parser on to the end tag and the attributes are gone.
            const QStringRef type = xml.attributes().value(QLatin1String("type"));
            TsMessage message;
            message.finished = type.isEmpty();
            // Accepts plain text only. A child element inside the translation, as plural forms
            // have, puts the parser into its error state, which ends the loop and makes the
            // function return false.
            message.translation = xml.readElementText();
            // If the same pair occurs twice, the later entry replaces the earlier one.
            messages->insert(qMakePair(context, source), message);
        }
    }
    // The loop ends at the end of the document and on a parse error alike; only this check tells
    // the two apart.
    if (xml.hasError()) {
        *error = path + QStringLiteral(": ") + xml.errorString();
        return false;
    }
    return true;
}

bool hasChinese(const QString &text) {
    // A single Han character anywhere is enough, so mixed text such as "退出Glimora" counts as
    // Chinese.
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    return han.match(text).hasMatch();
}

// Both source-scanning tests below walk these folders. Texts in a folder not listed here go
// unchecked.
const char *const kSourceFolders[] = {"Glimora", "LibGlimora"};

// Every text the sources hand to a translation call, as the translation tool extracts it into a
// fresh file, is in both committed files: English for every one of them, and Chinese wherever
// the source text is not Chinese already.
TEST(Translations, EveryTextOfTheSourcesIsTranslatedInBothFiles) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString extracted = scratch.filePath(QStringLiteral("extracted.ts"));
    QStringList arguments{QStringLiteral("-locations"), QStringLiteral("none"),
                          QStringLiteral("-no-obsolete"), QStringLiteral("-target-language"),
                          QStringLiteral("en")};
    for (const char *folder : kSourceFolders) {
        arguments << TestSupport::sourceDir() + QLatin1Char('/') + QLatin1String(folder);
    }
    // The option comes after the folders because lupdate takes the names that follow it as output
    // files, not as sources.
    arguments << QStringLiteral("-ts") << extracted;
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(GLIMORA_LUPDATE), arguments);
    // Waits up to two minutes. It also returns false when the tool could not be started, and the
    // error string then gives the reason.
    ASSERT_TRUE(lupdate.waitForFinished(120000)) << lupdate.errorString().toStdString();
    const QString report = QString::fromUtf8(lupdate.readAll());
    ASSERT_EQ(lupdate.exitCode(), 0) << report.toStdString();
    // tr() of a class without Q_OBJECT translates in its base class's context at run time, not
    // in the one the extraction files the text under.
    EXPECT_FALSE(report.contains(QLatin1String("lacks Q_OBJECT"))) << report.toStdString();

    QString error;
    TsMessages sources;
    ASSERT_TRUE(readTs(extracted, &sources, &error)) << error.toStdString();
    // A nearly empty extraction would leave the loop below with little to compare and let it pass.
    ASSERT_GT(sources.size(), 100) << "the extraction found too little to be the program";

    const QString languages = TestSupport::sourceDir() + QStringLiteral("/Glimora/languages/");
    TsMessages english;
    TsMessages chinese;
    ASSERT_TRUE(readTs(languages + QStringLiteral("glimora_en.ts"), &english, &error))
        << error.toStdString();
    ASSERT_TRUE(readTs(languages + QStringLiteral("glimora_zh.ts"), &chinese, &error))
        << error.toStdString();

    // Gathered and reported together, so that one run names every entry that needs work.
    QStringList problems;
    for (auto it = sources.constBegin(); it != sources.constEnd(); ++it) {
        const QString pair =
            QStringLiteral("(\"%1\", \"%2\")").arg(it.key().first, it.key().second);
        const auto en = english.constFind(it.key());
        if (en == english.constEnd()) {
            // An entry must be marked finished, have text and contain no Chinese. For "降低亮度",
            // "Decrease brightness" passes and a copy of the source does not, while "Glimora" may
            // stay "Glimora".
            problems << QStringLiteral("glimora_en.ts lacks ") + pair;
        } else if (!en->finished || en->translation.isEmpty() || hasChinese(en->translation)) {
            problems << QStringLiteral("glimora_en.ts has no English for ") + pair;
        }
        const auto zh = chinese.constFind(it.key());
        if (zh == chinese.constEnd()) {
            // A Chinese source text needs only an entry, which may be empty or unfinished, since
            // the source itself can be shown. "Glimora" has no Chinese in it, so its entry must be
            // finished and filled.
            problems << QStringLiteral("glimora_zh.ts lacks ") + pair;
        } else if (!hasChinese(it.key().second) && (!zh->finished || zh->translation.isEmpty())) {
            problems << QStringLiteral("glimora_zh.ts has no translation for ") + pair;
        }
    }
    EXPECT_TRUE(problems.isEmpty())
        << problems.size() << " (context, source) pairs need entries (refresh both files with "
        << "the GlimoraUpdateTranslations target, then translate):\n"
        << problems.join('\n').toStdString();
}

// The extraction sees a translation call only when its context is written out where the call
// is: a context held in a variable hides the call's text from it.
TEST(Translations, EveryTranslationCallNamesItsContextWhereTheExtractorSeesIt) {
    // Matches a call whose first argument has no quotes, commas or parentheses and whose second
    // starts a string literal. translate(context, "text") is caught with "context" captured;
    // translate("MainWindow", "text") is not, as its first argument opens with a quote. A call
    // with variables in both places is passed over too, having no literal text to extract. White
    // space includes line breaks, so wrapped calls are found as well.
    static const QRegularExpression call(
        QStringLiteral("\\b(?:translate|QT_TRANSLATE_NOOP3?)\\(\\s*([^\",()]+?)\\s*,\\s*(?:"
                       "QStringLiteral\\()?\""));
    QStringList hidden;
    for (const char *folder : kSourceFolders) {
        QDirIterator files(TestSupport::sourceDir() + QLatin1Char('/') + QLatin1String(folder),
                           {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            const QString text = QString::fromUtf8(file.readAll());
            QRegularExpressionMatchIterator matches = call.globalMatch(text);
            while (matches.hasNext()) {
                const QRegularExpressionMatch match = matches.next();
                const int line = text.leftRef(match.capturedStart()).count(QLatin1Char('\n')) + 1;
                hidden << QStringLiteral("%1:%2: context %3")
                              .arg(file.fileName())
                              .arg(line)
                              .arg(match.captured(1));
            }
        }
    }
    EXPECT_TRUE(hidden.isEmpty()) << "texts translated in a context the extraction cannot read "
                                     "(use tr() of the class, or write the context out):\n"
                                  << hidden.join('\n').toStdString();
}

// Qt's own dialogs speak the chosen language too, also after a switch while the program runs.
TEST_F(LanguageManagerTest, QtsOwnDialogsFollowTheLanguage) {
    // The third row goes back to Chinese to show that a switch works in both directions. It has no
    // picture name, since the first row has already saved the same dialogs.
    const struct {
        const char *lang;
        const char *ok;
        const char *cancel;
        const char *yes;
        const char *no;
        const char *colourTitle;
        const char *picture; // saved among the test artifacts
    } steps[] = {
        {"zh", "确定", "取消", "是(&Y)", "否(&N)", "选择颜色", "zh"},
        {"en", "OK", "Cancel", "&Yes", "&No", "Select Color", "en"},
        {"zh", "确定", "取消", "是(&Y)", "否(&N)", "选择颜色", nullptr},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.lang);
        LanguageManager::instance()->setLanguage(QString::fromUtf8(step.lang));
        ASSERT_EQ(LanguageManager::instance()->currentLanguage(), QString::fromUtf8(step.lang));

        // Built anew in every row, after the switch, so its texts are looked up in the language
        // just chosen.
        QColorDialog colours(Qt::darkCyan);
        // The colour dialog offers no accessor for its buttons, so the box is searched for among
        // its children and checked before use.
        auto *buttons = colours.findChild<QDialogButtonBox *>();
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text(), QString::fromUtf8(step.ok));
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(),
                  QString::fromUtf8(step.cancel));
        EXPECT_EQ(colours.windowTitle(), QString::fromUtf8(step.colourTitle));

        QMessageBox question(
            QMessageBox::Question, QStringLiteral("Glimora"),
            tr("SettingsDialog", "清理配置文件需要重启应用程序, 这个操作将退出Glimora. "),
            QMessageBox::Yes | QMessageBox::No);
        // The ampersand marks the shortcut letter and is part of the button's text, so the
        // expected strings contain it.
        EXPECT_EQ(question.button(QMessageBox::Yes)->text(), QString::fromUtf8(step.yes));
        EXPECT_EQ(question.button(QMessageBox::No)->text(), QString::fromUtf8(step.no));

        if (step.picture != nullptr) {
            // Shown without exec(), which would block until somebody closed the dialog. The
            // picture is taken only once the window is exposed.
            colours.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&colours, TestSupport::kWaitMs));
            saveScreen(QStringLiteral("colour-chooser-") + QLatin1String(step.picture));
            // Hidden first, so that the colour dialog does not appear in the picture of the
            // message box.
            colours.hide();
            question.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&question, TestSupport::kWaitMs));
            saveScreen(QStringLiteral("yes-no-box-") + QLatin1String(step.picture));
        }
    }
}

} // namespace
