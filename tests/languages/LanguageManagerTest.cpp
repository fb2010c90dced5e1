#include "LanguageManager.h"
#include "ConfigurationManager.h"
#include "TestSupport.h"
#include "TranslatedDataTexts.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTranslator>
#include <QWidget>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

const char *const kChildExpectation = "GLIMORA_TEST_EXPECTED_LANGUAGE";

QString tr(const char *context, const char *source) {
    return QCoreApplication::translate(context, source);
}

// The language as written to global.json on disk, not as cached in memory.
QString savedLanguage() {
    QFile file(ConfigurationManager::instance()->configPath() + QStringLiteral("/global.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("<no file>");
    }
    return QJsonDocument::fromJson(file.readAll()).object().value("language").toString();
}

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
        previousFolder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(TestSupport::binDir()));
    }
    void TearDown() override { QDir::setCurrent(previousFolder); }

    QString previousFolder;
};

TEST_F(LanguageManagerTest, SwitchingLanguagesTranslatesSavesAndAnnounces) {
    LanguageManager *manager = LanguageManager::instance();
    manager->setLanguage(QStringLiteral("zh"));
    ASSERT_EQ(manager->currentLanguage(), QStringLiteral("zh"));

    QSignalSpy spy(manager, &LanguageManager::languageChanged);
    LanguageChangeCounter widget;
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
        const int signalsBefore = spy.count();
        widget.count = 0;
        manager->setLanguage(QString::fromUtf8(step.lang));
        QCoreApplication::processEvents();

        EXPECT_EQ(manager->currentLanguage(), QString::fromUtf8(step.current));
        EXPECT_EQ(savedLanguage(), QString::fromUtf8(step.current));
        EXPECT_EQ(spy.count() - signalsBefore, step.announced ? 1 : 0);
        if (step.announced) {
            EXPECT_EQ(spy.last().at(0).toString(), QString::fromUtf8(step.lang));
        }
        EXPECT_EQ(widget.count > 0, step.announced) << "language-change events: " << widget.count;
        EXPECT_EQ(tr("HotkeyDescription", "降低亮度"), QString::fromUtf8(step.brightnessDown));
        EXPECT_EQ(tr("MainWindow", "Glimora"), QStringLiteral("Glimora"));
    }
}

TEST_F(LanguageManagerTest, TheSavedLanguageIsApplied) {
    LanguageManager *manager = LanguageManager::instance();
    manager->setLanguage(QStringLiteral("zh"));
    ConfigurationManager *config = ConfigurationManager::instance();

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
    EXPECT_EQ(LanguageManager::instance()->installedLanguages(),
              (QStringList{QStringLiteral("en"), QStringLiteral("zh")}));
}

// On a first start the system's language decides; the system locale is read once per process,
// so each case runs in a child test program with its own locale and configuration folder.
TEST(LanguageFirstStart, TheSystemLocaleChoosesChineseOrEnglish) {
    const struct {
        const char *locale;
        const char *expected;
    } cases[] = {
        {"zh_CN.UTF-8", "zh"}, {"zh_TW.UTF-8", "zh"}, {"zh_HK", "zh"},
        {"de_DE.UTF-8", "en"}, {"en_US.UTF-8", "en"}, {"C", "en"},
    };
    for (const auto &c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(c.locale));
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(c.locale));
        env.insert(QString::fromLatin1(kChildExpectation), QString::fromLatin1(c.expected));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=LanguageFirstStartChild.*")});
        ASSERT_TRUE(child.waitForFinished(TestSupport::kWaitMs)) << c.locale;
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << c.locale << "\n" << output.constData();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << c.locale;
    }
}

TEST(LanguageFirstStartChild, DISABLED_AppliesAndSavesTheSystemLanguage) {
    const QString expected = qEnvironmentVariable(kChildExpectation);
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_TRUE(QDir::setCurrent(TestSupport::binDir()));
    ASSERT_FALSE(ConfigurationManager::instance()->AppConfigJsonObj().contains("language"));
    LanguageManager::instance()->applySavedLanguage();
    EXPECT_EQ(LanguageManager::instance()->currentLanguage(), expected);
    EXPECT_EQ(savedLanguage(), expected);
}

// Texts from tables and data files have no tr() call beside them; each one must still be in
// the English file.
TEST(Translations, EveryDataTextHasItsEnglish) {
    QTranslator english;
    ASSERT_TRUE(english.load(TestSupport::binDir() + QStringLiteral("/languages/glimora_en.qm")));
    for (const TranslatedDataTexts::Text &text : TranslatedDataTexts::kTexts) {
        const QString translated = english.translate(text.context, text.source);
        EXPECT_FALSE(translated.isEmpty()) << text.context << " / " << text.source;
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
            for (const char *key : {"name", "desc"}) {
                const QByteArray source = group[key].toString().toUtf8();
                EXPECT_FALSE(english.translate("GroupInformation", source).isEmpty())
                    << name.toStdString() << ": " << source.constData();
            }
            ++groups;
        }
    }
    EXPECT_GT(groups, 0);
}

TEST(Translations, TheEnglishFileLeavesNothingUntranslated) {
    QFile ts(TestSupport::sourceDir() + QStringLiteral("/Glimora/languages/glimora_en.ts"));
    ASSERT_TRUE(ts.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&ts);
    QString context;
    QString source;
    QStringList untranslated;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const bool unfinished = xml.attributes().value("type") == QLatin1String("unfinished");
            if (unfinished || xml.readElementText().isEmpty()) {
                untranslated.append(context + QStringLiteral(" / ") + source);
            }
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(untranslated.isEmpty()) << untranslated.join('\n').toStdString();
}

} // namespace
