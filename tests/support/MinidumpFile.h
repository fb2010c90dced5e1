#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>

// A reader of the parts of a minidump that the crash tests and the reports of a crashed program
// look at. Every offset and size is checked against the file, so a damaged dump reads as invalid
// instead of as garbage.
struct MinidumpFile {
    struct Module {
        uint64_t base = 0;
        uint32_t size = 0;
        QString name;
        QByteArray codeView; // the raw code-view record
    };

    bool valid = false;
    QString error;
    QSet<uint32_t> streamTypes;

    uint16_t processorArchitecture = 0;
    uint32_t platformId = 0;
    uint8_t numberOfProcessors = 0;
    QString systemDescription;

    uint32_t exceptionThreadId = 0;
    uint32_t exceptionCode = 0;
    uint64_t exceptionAddress = 0;

    uint32_t threadCount = 0;
    uint32_t threadId = 0;
    uint64_t stackStart = 0;
    QByteArray stack;
    bool sameContextInThreadAndException = false;
    uint32_t contextFlags = 0;
    uint64_t rsp = 0;
    uint64_t rip = 0;

    uint32_t memoryRangeCount = 0;
    QList<Module> modules;

    static MinidumpFile read(const QString &path);

    // The GNU build id of an ELF file on disk, empty when it has none.
    static QByteArray buildIdOfFile(const QString &path);

    // The module whose image holds the address, or nullptr.
    const Module *moduleAt(uint64_t address) const;
};
