#pragma once

#include "libglimora_export.h"

#include <QObject>
#include <QString>

// Short texts about the machine for feedback reports: processor, graphics adapters, memory,
// disks, system, screens and the network hardware address. Every query asks the system again;
// none fails: what cannot be found gives an empty text.
class LIBGLIMORA_EXPORT HardwareInfo : public QObject {
    Q_OBJECT
public:
    static QString cpuType();
    static QString get_cpuId();
    // Runs CPUID for the leaf (sub-leaf 0) and stores EAX, EBX, ECX, EDX in regs; zeros where
    // the processor has no CPUID.
    static void getcpuid(unsigned int *regs, unsigned int leaf);
    static QString dCard();
    static QString memory();
    static QString disk();
    static QString osVersion();
    static QString screen();
    // The hardware address without colons: of the first interface with a real one when which
    // is "0", else of the interface whose address is which, else of the last one found.
    static QString getMacStr(QString which);

    // The parts of the summary that read system files, on given texts (for tests).
    static QString cpuTypeFrom(const QString &cpuinfo);
    static QString memoryFrom(const QString &meminfo);
    static QString dCardFrom(const QString &drmFolder);
    static QString diskFrom(const QString &mountTable);
    static bool isRealHardwareAddress(const QString &addressWithoutColons);

private:
    HardwareInfo() = default;
};
