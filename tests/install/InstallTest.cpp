#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

const QString kBuildDir = QStringLiteral(GLIMORA_BUILD_DIR);
const QString kAppId = QStringLiteral(GLIMORA_APP_ID);
const QString kBinDir = QStringLiteral(GLIMORA_INSTALL_BINDIR);
const QString kDataDir = QStringLiteral(GLIMORA_INSTALL_DATADIR);
const QString kProgramDir = QStringLiteral(GLIMORA_INSTALL_PROGRAM_DIR);
const QString kGlimoraDataDir = QStringLiteral(GLIMORA_INSTALL_DATA_DIR);
const QStringList kDataFolders =
    QStringLiteral(GLIMORA_INSTALL_DATA_FOLDERS).split(QLatin1Char(' '), Qt::SkipEmptyParts);
// What lies in the program folder besides the data folders: the program, what it loads, and the
// virtual strip.
const QStringList kProgramFiles = {"Glimora", "ledsim", "libGlimora.so", "libGlimoraPipeWire.so"};
// Installing, packing and the program's start each take seconds; on a machine whose every core
// is busy many times that.
const int kToolWaitMs = 10 * 60 * 1000;

struct ToolRun {
    bool ended = false;
    int status = -1;
    QString output; // standard output and error together
};

ToolRun run(const QString &program, const QStringList &arguments,
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun result;
    result.ended = process.waitForStarted(kToolWaitMs) && process.waitForFinished(kToolWaitMs);
    result.status =
        result.ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

std::string describe(const QString &what, const ToolRun &result) {
    return QStringLiteral("%1 %2 with status %3:\n%4")
        .arg(what, result.ended ? QStringLiteral("ended") : QStringLiteral("did not end"))
        .arg(result.status)
        .arg(result.output)
        .toStdString();
}

ToolRun install(const QString &prefix) {
    return run(QStringLiteral(GLIMORA_CMAKE), {"--install", kBuildDir, "--prefix", prefix});
}

QString readLink(const QString &path) {
    QByteArray target(4096, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(),
                                      static_cast<size_t>(target.size()));
    return length < 0 ? QString() : QFile::decodeName(target.left(int(length)));
}

// Every file and link below root, relative to it; a link as "path -> its target as written".
// Links are not followed.
QStringList treeOf(const QString &root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = base.relativeFilePath(path);
        if (info.isSymLink()) {
            entries.append(relative + QStringLiteral(" -> ") + readLink(path));
        } else if (!info.isDir()) {
            entries.append(relative);
        }
    }
    entries.sort();
    return entries;
}

QStringList filesBelow(const QString &root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(QDir(root).relativeFilePath(it.next()));
    }
    files.sort();
    return files;
}

QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The keys of a desktop entry's main group.
QMap<QString, QString> desktopEntry(const QString &path) {
    QMap<QString, QString> keys;
    bool inEntry = false;
    for (const QString &line : QString::fromUtf8(contentOf(path)).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
        } else if (inEntry && line.contains(QLatin1Char('='))) {
            const int at = line.indexOf(QLatin1Char('='));
            keys.insert(line.left(at), line.mid(at + 1));
        }
    }
    return keys;
}

// The one program an Exec value names, read as a desktop shell would: the value is a string
// (backslash escapes), then one argument, quoted or not, with "%%" for a '%'. Empty when the
// value is anything else.
QString execProgram(const QString &value) {
    QString unescaped;
    for (int i = 0; i < value.size(); ++i) {
        if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            unescaped += next == QLatin1Char('s')   ? QChar(' ')
                         : next == QLatin1Char('n') ? QChar('\n')
                         : next == QLatin1Char('t') ? QChar('\t')
                                                    : next;
        } else {
            unescaped += value.at(i);
        }
    }
    QString argument;
    if (unescaped.startsWith(QLatin1Char('"'))) {
        int i = 1;
        for (; i < unescaped.size() && unescaped.at(i) != QLatin1Char('"'); ++i) {
            if (unescaped.at(i) == QLatin1Char('\\') && i + 1 < unescaped.size()) {
                ++i;
            }
            argument += unescaped.at(i);
        }
        if (i != unescaped.size() - 1) {
            return QString(); // unterminated, or something after the closing quote
        }
    } else {
        if (unescaped.contains(QRegularExpression(QStringLiteral("[ \\t\"'\\\\><~|&;$*?#()`]")))) {
            return QString();
        }
        argument = unescaped;
    }
    QString program;
    for (int i = 0; i < argument.size(); ++i) {
        if (argument.at(i) == QLatin1Char('%')) {
            if (i + 1 == argument.size() || argument.at(i + 1) != QLatin1Char('%')) {
                return QString(); // a field code: not the program alone
            }
            ++i;
        }
        program += argument.at(i);
    }
    return program;
}

// The menu entry installed under the prefix: valid, and naming the program installed there.
void expectMenuEntryStartsProgramOf(const QString &prefix) {
    const QString entry = prefix + "/" + kDataDir + "/applications/" + kAppId + ".desktop";
    ASSERT_TRUE(QFileInfo::exists(entry)) << entry.toStdString();
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (!validator.isEmpty()) {
        const ToolRun validated = run(validator, {entry});
        EXPECT_EQ(validated.status, 0) << describe("desktop-file-validate", validated);
        EXPECT_TRUE(validated.output.trimmed().isEmpty()) << validated.output.toStdString();
    } else {
        ADD_FAILURE() << "desktop-file-validate (desktop-file-utils) is not installed";
    }
    const auto keys = desktopEntry(entry);
    const QString program = execProgram(keys.value("Exec"));
    EXPECT_EQ(program.toStdString(), (prefix + "/" + kBinDir + "/Glimora").toStdString())
        << keys.value("Exec").toStdString();
    EXPECT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
}

// One install of the build for all cases: it is only read.
class InstalledTree : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = new QTemporaryDir();
        // A space in the prefix, as in many a user's folder names.
        s_prefix = s_root->path() + "/installed Glimora";
        s_install = new ToolRun(install(s_prefix));
    }
    static void TearDownTestSuite() {
        delete s_install;
        delete s_root;
    }
    void SetUp() override {
        ASSERT_TRUE(s_root->isValid());
        ASSERT_EQ(s_install->status, 0) << describe("cmake --install", *s_install);
    }

    static QString prefixed(const QString &relative) { return s_prefix + "/" + relative; }

    static QTemporaryDir *s_root;
    static QString s_prefix;
    static ToolRun *s_install;
};
QTemporaryDir *InstalledTree::s_root = nullptr;
QString InstalledTree::s_prefix;
ToolRun *InstalledTree::s_install = nullptr;

// The program folder holds the program, its library, the PipeWire module and the virtual strip,
// and links to the data in share; the data are the build's, file for file; nothing else is
// installed (no test, benchmark or build leftover).
TEST_F(InstalledTree, HoldsTheProgramItsLibrariesAndItsDataAndNothingElse) {
    QStringList expectedProgramFolder;
    for (const QString &file : kProgramFiles) {
        expectedProgramFolder.append(file);
    }
    for (const QString &folder : kDataFolders) {
        const QString target =
            QDir(prefixed(kProgramDir)).relativeFilePath(prefixed(kGlimoraDataDir + "/" + folder));
        expectedProgramFolder.append(folder + " -> " + target);
    }
    expectedProgramFolder.sort();
    QStringList programFolder;
    for (const QString &entry :
         QDir(prefixed(kProgramDir))
             .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDir::Name)) {
        const QString path = prefixed(kProgramDir + "/" + entry);
        programFolder.append(QFileInfo(path).isSymLink() ? entry + " -> " + readLink(path) : entry);
    }
    EXPECT_EQ(programFolder, expectedProgramFolder);
    for (const QString &file : kProgramFiles) {
        const QFileInfo info(prefixed(kProgramDir + "/" + file));
        EXPECT_TRUE(info.isFile() && !info.isSymLink()) << file.toStdString();
    }
    for (const QString &program : {QStringLiteral("Glimora"), QStringLiteral("ledsim")}) {
        EXPECT_TRUE(QFileInfo(prefixed(kProgramDir + "/" + program)).isExecutable())
            << program.toStdString();
    }

    const QFileInfo command(prefixed(kBinDir + "/Glimora"));
    EXPECT_TRUE(command.isSymLink());
    EXPECT_EQ(command.canonicalFilePath(),
              QFileInfo(prefixed(kProgramDir + "/Glimora")).canonicalFilePath());
    EXPECT_FALSE(readLink(command.filePath()).startsWith('/'))
        << "the command's link is tied to one prefix: "
        << readLink(command.filePath()).toStdString();

    for (const QString &folder : kDataFolders) {
        SCOPED_TRACE(folder.toStdString());
        const QString built = kBuildDir + "/bin/" + folder;
        const QString installed = prefixed(kGlimoraDataDir + "/" + folder);
        const QStringList files = filesBelow(built);
        EXPECT_FALSE(files.isEmpty());
        EXPECT_EQ(filesBelow(installed), files);
        for (const QString &file : files) {
            EXPECT_EQ(contentOf(installed + "/" + file), contentOf(built + "/" + file))
                << file.toStdString();
        }
        // Through the program folder's link, as the program reads them.
        EXPECT_EQ(filesBelow(prefixed(kProgramDir + "/" + folder)), files);
    }
    for (const QString &file :
         {QStringLiteral("controler_config/GMController.json"),
          QStringLiteral("effects/groups.json"), QStringLiteral("languages/glimora_en.qm"),
          QStringLiteral("languages/glimora_zh.qm"), QStringLiteral("styles/default.qss"),
          QStringLiteral("images/productIcons/GM5100.jpg")}) {
        EXPECT_TRUE(QFileInfo(prefixed(kProgramDir + "/" + file)).isFile()) << file.toStdString();
    }

    // Everything else there is goes to the places a desktop looks in.
    const QRegularExpression desktopFile(
        QStringLiteral("^%1/(applications/%2\\.desktop|metainfo/%2\\.metainfo\\.xml|"
                       "icons/hicolor/[^/]+/apps/%2\\.(png|svg))$")
            .arg(QRegularExpression::escape(kDataDir), QRegularExpression::escape(kAppId)));
    for (const QString &entry : treeOf(s_prefix)) {
        const bool known =
            entry.startsWith(kProgramDir + "/") || entry.startsWith(kGlimoraDataDir + "/") ||
            entry.startsWith(kBinDir + "/Glimora -> ") || desktopFile.match(entry).hasMatch();
        EXPECT_TRUE(known) << "installed though no part of the program: " << entry.toStdString();
    }
}

// The programs and libraries find each other through their own folder ($ORIGIN) and nothing of
// the build tree.
TEST_F(InstalledTree, ProgramsAndLibrariesFindEachOtherInTheProgramFolderOnly) {
    const QString readelf = QStandardPaths::findExecutable("readelf");
    const QString ldd = QStandardPaths::findExecutable("ldd");
    ASSERT_FALSE(readelf.isEmpty() || ldd.isEmpty()) << "readelf (binutils) and ldd are needed";
    QProcessEnvironment clean = QProcessEnvironment::systemEnvironment();
    clean.remove("LD_LIBRARY_PATH");
    const QString programDir = QFileInfo(prefixed(kProgramDir)).canonicalFilePath();
    for (const QString &file : kProgramFiles) {
        SCOPED_TRACE(file.toStdString());
        const QString path = prefixed(kProgramDir + "/" + file);
        const ToolRun dynamic = run(readelf, {"-d", path});
        ASSERT_EQ(dynamic.status, 0) << describe("readelf", dynamic);
        QStringList searchPaths;
        const QRegularExpression pathEntry(QStringLiteral("\\((RPATH|RUNPATH)\\).*\\[(.*)\\]"));
        for (const QString &line : dynamic.output.split('\n')) {
            const auto match = pathEntry.match(line);
            if (match.hasMatch()) {
                searchPaths.append(match.captured(2));
            }
        }
        EXPECT_EQ(searchPaths, QStringList{"$ORIGIN"});

        const ToolRun linked = run(ldd, {path}, clean);
        ASSERT_EQ(linked.status, 0) << describe("ldd", linked);
        EXPECT_FALSE(linked.output.contains("not found")) << linked.output.toStdString();
        EXPECT_FALSE(linked.output.contains(kBuildDir)) << linked.output.toStdString();
        const QRegularExpression ours(QStringLiteral("libGlimora\\S*\\.so => (\\S.*) \\(0x"));
        auto it = ours.globalMatch(linked.output);
        while (it.hasNext()) {
            const QString found = QFileInfo(it.next().captured(1)).canonicalFilePath();
            EXPECT_EQ(QFileInfo(found).absolutePath(), programDir) << found.toStdString();
        }
    }
}

TEST_F(InstalledTree, TheMenuEntryIsValidAndNamesTheInstalledProgramAndIcon) {
    expectMenuEntryStartsProgramOf(s_prefix);
    const auto keys = desktopEntry(prefixed(kDataDir + "/applications/" + kAppId + ".desktop"));
    EXPECT_EQ(keys.value("Type"), "Application");
    EXPECT_EQ(keys.value("Name"), "Glimora");
    EXPECT_EQ(keys.value("Icon"), kAppId);
    EXPECT_TRUE(keys.value("Categories").split(';').contains("Utility"))
        << keys.value("Categories").toStdString();
}

// How far two pictures of one size are apart: the mean difference of their channels, 0 to 255.
double meanDifference(const QImage &first, const QImage &second) {
    const QImage a = first.convertToFormat(QImage::Format_ARGB32);
    const QImage b = second.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
        }
    }
    return sum / (4.0 * a.width() * a.height());
}

// The icon at every size a menu asks the theme for is the program's icon drawn at that size, and
// the scalable one is the same picture. Edges are smoothed a little differently at each size (and
// the scalable ring's sectors step where the gradient glides): a few levels of 255 on average,
// where a ring whose hues ran the other way round would be off by far more.
TEST_F(InstalledTree, TheIconIsInTheThemeAtEveryMenuSizeAndScalable) {
    const double kSamePicture = 3.0;
    const QStringList sizes =
        QStringLiteral(GLIMORA_ICON_SIZES).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        EXPECT_TRUE(sizes.contains(QString::number(size))) << size;
    }
    const auto themeIcon = [&](const QString &size) {
        return QImage(prefixed(
            QStringLiteral("%1/icons/hicolor/%2x%2/apps/%3.png").arg(kDataDir, size, kAppId)));
    };
    const QImage largest = themeIcon(QStringLiteral("256"));
    ASSERT_EQ(largest.size(), QSize(256, 256));
    for (const QString &size : sizes) {
        SCOPED_TRACE(size.toStdString());
        const QImage icon = themeIcon(size);
        const int side = size.toInt();
        ASSERT_EQ(icon.size(), QSize(side, side));
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
        EXPECT_LT(meanDifference(icon, largest.scaled(side, side, Qt::IgnoreAspectRatio,
                                                      Qt::SmoothTransformation)),
                  kSamePicture);
    }

    const QImage scalable =
        QImage(prefixed(kDataDir + "/icons/hicolor/scalable/apps/" + kAppId + ".svg"));
    ASSERT_FALSE(scalable.isNull()) << "the SVG icon cannot be read (Qt's SVG image plugin, "
                                       "libqt5svg5, reads it)";
    ASSERT_EQ(scalable.size(), largest.size());
    EXPECT_LT(meanDifference(scalable, largest), kSamePicture);
}

TEST_F(InstalledTree, TheAppStreamMetadataIsValidAndNamesTheMenuEntry) {
    const QString validator = QStandardPaths::findExecutable("appstreamcli");
    if (validator.isEmpty()) {
        GTEST_SKIP() << "appstreamcli (appstream) is not installed to validate the metadata";
    }
    const QString metainfo = prefixed(kDataDir + "/metainfo/" + kAppId + ".metainfo.xml");
    const ToolRun validated = run(validator, {"validate", "--no-net", metainfo});
    EXPECT_EQ(validated.status, 0) << describe("appstreamcli validate", validated);
    const QString text = QString::fromUtf8(contentOf(metainfo));
    EXPECT_TRUE(
        text.contains("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"))
        << text.toStdString();
}

// Started by its command in the prefix, the installed program finds its data, library and
// translations there: a strip of a model it has defaults for lights with no question asked, and
// nothing of the build tree is mapped into the process. SIGTERM ends it the normal way.
TEST_F(InstalledTree, TheInstalledProgramLightsAStripAndEndsOnSigterm) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    FakeSerialDevice device(FakeSerialDevice::Script::Right, "GM6120",
                            QByteArray::fromHex("6120AA02"));
    ASSERT_TRUE(device.open(home.path() + "/ttyStrip"));
    QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
    env.insert("GLIMORA_SERIAL_PORTS", device.portName());
    env.remove("LD_LIBRARY_PATH");

    QProcess program;
    // Ended however the test ends, after saying what the program was doing when it failed.
    struct Ender {
        QProcess &process;
        ~Ender() { GlimoraProcess::end(process); }
    } ender{program};
    ASSERT_TRUE(
        GlimoraProcess::start(program, prefixed(kBinDir + "/Glimora"), env, {"--auto_startup"}));
    const bool lit = TestSupport::waitUntil([&] {
        const auto frames = device.frames();
        if (frames.isEmpty() || program.state() == QProcess::NotRunning) {
            return program.state() == QProcess::NotRunning;
        }
        const QByteArray colours = frames.last().bytes.mid(6);
        return colours.count('\0') != colours.size();
    });
    ASSERT_TRUE(lit && program.state() == QProcess::Running)
        << "the strip never lit (" << device.frameCount() << " frames)";

    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromLocal8Bit(maps.readAll());
    const QString programDir = QFileInfo(prefixed(kProgramDir)).canonicalFilePath();
    EXPECT_FALSE(mapped.contains(kBuildDir + "/")) << mapped.toStdString();
    EXPECT_TRUE(mapped.contains(programDir + "/Glimora\n")) << mapped.toStdString();
    EXPECT_TRUE(mapped.contains(programDir + "/libGlimora.so\n")) << mapped.toStdString();

    EXPECT_TRUE(GlimoraProcess::stop(program));
}

// A prefix with the characters a desktop entry's Exec key must quote or escape still gets an
// entry that names its program.
TEST(InstallPrefix, TheMenuEntryNamesTheProgramWhateverThePrefixHolds) {
    // (CMake itself takes a backslash in a path for a separator, so none is tried.)
    const char *const names[] = {"plain", "double \"quote\" and $dollar", "`tick` 100%"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString prefix = root.path() + "/" + QString::fromUtf8(name);
        const ToolRun installed = install(prefix);
        ASSERT_EQ(installed.status, 0) << describe("cmake --install", installed);
        expectMenuEntryStartsProgramOf(prefix);
    }
}

// The Debian package made by CPack from the same rules holds the same tree under /usr, with the
// dependencies read from the libraries the program links.
TEST_F(InstalledTree, TheDebianPackageHoldsTheSameTreeAndItsDependencies) {
    for (const char *tool : {"dpkg-deb", "dpkg-shlibdeps"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            GTEST_SKIP() << tool << " (dpkg-dev) is not installed to make a Debian package";
        }
    }
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const ToolRun packed =
        run(QStringLiteral(GLIMORA_CPACK),
            {"-G", "DEB", "--config", kBuildDir + "/CPackConfig.cmake", "-B", out.path()});
    ASSERT_EQ(packed.status, 0) << describe("cpack", packed);
    const QStringList debs = QDir(out.path()).entryList({"*.deb"}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << packed.output.toStdString();
    const QString deb = out.path() + "/" + debs.first();

    const ToolRun contents = run("dpkg-deb", {"--contents", deb});
    ASSERT_EQ(contents.status, 0) << describe("dpkg-deb --contents", contents);
    QStringList packaged;
    const QRegularExpression entry(QStringLiteral("^(\\S)\\S*\\s+\\S+\\s+\\d+\\s+\\S+\\s+\\S+\\s+"
                                                  "\\./usr/(.*)$"));
    for (const QString &line : contents.output.split('\n')) {
        const auto match = entry.match(line);
        if (match.hasMatch() && match.captured(1) != "d") {
            packaged.append(match.captured(2));
        }
    }
    packaged.sort();
    EXPECT_EQ(packaged, treeOf(s_prefix));

    const auto field = [&](const char *name) {
        return run("dpkg-deb", {"--field", deb, name}).output.trimmed();
    };
    EXPECT_EQ(field("Package"), "glimora");
    const QString depends = field("Depends");
    for (const char *package :
         {"libc6", "libqt5widgets5", "libqt5serialport5", "liblog4cplus", "libpipewire-0.3-0"}) {
        EXPECT_TRUE(depends.contains(package))
            << package << " missing from " << depends.toStdString();
    }
}

} // namespace
