#include "FuzzSupport.h"

#include "ConfigurationManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {
namespace {
QTemporaryDir *gScratch = nullptr;

// Every damaged input is logged by the code under test; thousands of lines a second would
// only slow the run.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}
} // namespace

void start() {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "glimora-fuzz";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
    qInstallMessageHandler(dropMessage);
    // The code under test saves settings as it goes (an effect that unloads keeps its speed),
    // each save synced to disk: on a memory file system, where there is one, that costs nothing.
    const QFileInfo memory(QStringLiteral("/dev/shm"));
    gScratch = memory.isDir() && memory.isWritable()
                   ? new QTemporaryDir(memory.filePath() + "/glimora-fuzz-XXXXXX")
                   : new QTemporaryDir;
    ConfigurationManager::setConfigPath(gScratch->path() + "/config");
    ConfigurationManager::instance();
    QDir::setCurrent(QStringLiteral(GLIMORA_BIN_DIR));
}

QString scratchFolder() {
    return gScratch->path();
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the input can be written");
    require(file.write(bytes) == bytes.size(), "the whole input is written");
}

bool sameJson(const QJsonValue &a, const QJsonValue &b) {
    if (a.isDouble() && b.isDouble()) {
        return a.toDouble() == b.toDouble();
    }
    if (a.type() != b.type()) {
        return false;
    }
    if (a.isArray()) {
        const QJsonArray left = a.toArray();
        const QJsonArray right = b.toArray();
        if (left.size() != right.size()) {
            return false;
        }
        for (int i = 0; i < left.size(); ++i) {
            if (!sameJson(left.at(i), right.at(i))) {
                return false;
            }
        }
        return true;
    }
    if (a.isObject()) {
        // By iteration, not lookup: Qt sorts keys holding a NUL differently after a round trip,
        // and its lookup then misses keys that are there.
        const QJsonObject left = a.toObject();
        const QJsonObject right = b.toObject();
        QHash<QString, QJsonValue> rightValues;
        for (auto it = right.begin(); it != right.end(); ++it) {
            rightValues.insert(it.key(), it.value());
        }
        if (left.size() != rightValues.size()) {
            return false;
        }
        for (auto it = left.begin(); it != left.end(); ++it) {
            const auto match = rightValues.constFind(it.key());
            if (match == rightValues.constEnd() || !sameJson(it.value(), match.value())) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

void require(bool property, const char *what) {
    if (!property) {
        std::fprintf(stderr, "fuzz: property broken: %s\n", what);
        std::abort();
    }
}

Controller::Controller(const QString &id) {
    m_options.id = id;
    m_options.portName = QStringLiteral("fuzz");
}

void Controller::writeColors(const QVector<QVector<GM_RGB>> &colors) {
    require(colors.size() < 1 << 16, "a frame has a sane number of lines");
    ++written;
}

} // namespace FuzzSupport

// Every target starts the same way, before libFuzzer reads its corpus.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    FuzzSupport::start();
    return 0;
}
