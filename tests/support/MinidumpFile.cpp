/*
 * Reads a minidump's header, its stream directory and the contents of selected streams into plain
 * fields, and finds the GNU build id in a 64-bit ELF file. Both readers go through Bytes, which
 * checks offsets and sizes against the data and clears a shared ok flag, so a run of reads can be
 * judged once at its end. A dump is marked valid only after its checks have passed; otherwise
 * error gives the reason. moduleAt then finds the module an address lies in.
 */
#include "MinidumpFile.h"

#include <QFile>

#include <cstring>
#include <elf.h>

namespace {
constexpr uint32_t kSignature = 0x504d444d;
constexpr uint32_t kThreadList = 3;
constexpr uint32_t kModuleList = 4;
constexpr uint32_t kMemoryList = 5;
constexpr uint32_t kException = 6;
constexpr uint32_t kSystemInfo = 7;
// The register offsets used in read() hold for a context of exactly this size, so another size is
// refused.
constexpr uint32_t kContextSize = 1232;

// Refers to the array without owning it, so the array must outlive the reader. A failed read gives
// zero or nothing and sets ok to false; no method sets it back to true, so one failure survives
// the reads after it.
class Bytes {
public:
    explicit Bytes(const QByteArray &data)
        : m_data(data) {}

    bool has(uint64_t offset, uint64_t size) const {
        // Subtracts instead of adding, so a huge size cannot wrap round. With 100 bytes of data,
        // offset 90 leaves 10, and a size of 20 is refused.
        return offset <= static_cast<uint64_t>(m_data.size()) &&
               size <= static_cast<uint64_t>(m_data.size()) - offset;
    }

    template <typename T>
    T at(uint64_t offset, bool &ok) const {
        T value{};
        if (!has(offset, sizeof(T))) {
            ok = false;
            return value;
        }
        // Copied because the offset need not be aligned for T.
        memcpy(&value, m_data.constData() + offset, sizeof(T));
        return value;
    }

    QByteArray slice(uint64_t offset, uint64_t size, bool &ok) const {
        if (!has(offset, size)) {
            ok = false;
            return {};
        }
        return m_data.mid(static_cast<int>(offset), static_cast<int>(size));
    }

    // The text is UTF-16 behind a 32-bit count of bytes, not characters: a count of 8 gives 4 code
    // units. An odd count is refused.
    QString string(uint32_t rva, bool &ok) const {
        const uint32_t bytes = at<uint32_t>(rva, ok);
        const QByteArray text = slice(rva + 4ull, bytes, ok);
        if (!ok || bytes % 2 != 0) {
            ok = false;
            return {};
        }
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(text.constData()),
                                  static_cast<int>(bytes / 2));
    }

private:
    const QByteArray &m_data;
};
} // namespace

MinidumpFile MinidumpFile::read(const QString &path) {
    MinidumpFile dump;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        dump.error = "cannot open";
        return dump;
    }
    const QByteArray data = file.readAll();
    const Bytes bytes(data);
    bool ok = true;

    // Only the lower 16 bits of the second field are compared; the upper half may hold anything.
    if (bytes.at<uint32_t>(0, ok) != kSignature || (bytes.at<uint32_t>(4, ok) & 0xffff) != 0xa793) {
        dump.error = "no MDMP header";
        return dump;
    }
    const uint32_t streamCount = bytes.at<uint32_t>(8, ok);
    const uint32_t directory = bytes.at<uint32_t>(12, ok);
    uint32_t threadContextRva = 0;
    uint32_t exceptionContextRva = 0;
    // The first failed read ends the loop, so a false stream count cannot keep it running past the
    // file.
    for (uint32_t i = 0; i < streamCount && ok; ++i) {
        // An entry is 12 bytes: type, size and offset. With the directory at 32, entry 2 is at 56;
        // the sum is made in 64 bits so that it cannot wrap.
        const uint64_t entry = directory + 12ull * i;
        const uint32_t type = bytes.at<uint32_t>(entry, ok);
        const uint32_t size = bytes.at<uint32_t>(entry + 4, ok);
        const uint32_t rva = bytes.at<uint32_t>(entry + 8, ok);
        if (!bytes.has(rva, size)) {
            ok = false;
            break;
        }
        dump.streamTypes.insert(type);
        if (type == kSystemInfo) {
            dump.processorArchitecture = bytes.at<uint16_t>(rva, ok);
            dump.numberOfProcessors = bytes.at<uint8_t>(rva + 6, ok);
            dump.platformId = bytes.at<uint32_t>(rva + 20, ok);
            dump.systemDescription = bytes.string(bytes.at<uint32_t>(rva + 24, ok), ok);
        } else if (type == kException) {
            dump.exceptionThreadId = bytes.at<uint32_t>(rva, ok);
            dump.exceptionCode = bytes.at<uint32_t>(rva + 8, ok);
            dump.exceptionAddress = bytes.at<uint64_t>(rva + 24, ok);
            // Only the position is kept; the comparison waits until after the loop, as the two
            // streams may come in either order.
            exceptionContextRva = bytes.at<uint32_t>(rva + 164, ok);
        } else if (type == kThreadList) {
            dump.threadCount = bytes.at<uint32_t>(rva, ok);
            // Details come from the first thread alone; with no threads they keep their defaults.
            if (dump.threadCount > 0) {
                const uint64_t thread = rva + 4ull;
                dump.threadId = bytes.at<uint32_t>(thread, ok);
                dump.stackStart = bytes.at<uint64_t>(thread + 24, ok);
                const uint32_t stackSize = bytes.at<uint32_t>(thread + 32, ok);
                const uint32_t stackRva = bytes.at<uint32_t>(thread + 36, ok);
                dump.stack = bytes.slice(stackRva, stackSize, ok);
                const uint32_t contextSize = bytes.at<uint32_t>(thread + 40, ok);
                threadContextRva = bytes.at<uint32_t>(thread + 44, ok);
                if (contextSize != kContextSize || !bytes.has(threadContextRva, contextSize)) {
                    ok = false;
                    break;
                }
                dump.contextFlags = bytes.at<uint32_t>(threadContextRva + 48, ok);
                dump.rsp = bytes.at<uint64_t>(threadContextRva + 152, ok);
                dump.rip = bytes.at<uint64_t>(threadContextRva + 248, ok);
            }
        } else if (type == kMemoryList) {
            dump.memoryRangeCount = bytes.at<uint32_t>(rva, ok);
        } else if (type == kModuleList) {
            const uint32_t count = bytes.at<uint32_t>(rva, ok);
            for (uint32_t m = 0; m < count && ok; ++m) {
                // Entries of 108 bytes follow the 4-byte count, so module 2 starts 220 bytes into
                // the stream.
                const uint64_t at = rva + 4ull + 108ull * m;
                Module module;
                module.base = bytes.at<uint64_t>(at, ok);
                module.size = bytes.at<uint32_t>(at + 8, ok);
                module.name = bytes.string(bytes.at<uint32_t>(at + 20, ok), ok);
                const uint32_t cvSize = bytes.at<uint32_t>(at + 76, ok);
                const uint32_t cvRva = bytes.at<uint32_t>(at + 80, ok);
                if (cvSize > 0) {
                    module.codeView = bytes.slice(cvRva, cvSize, ok);
                }
                dump.modules.append(module);
            }
        }
    }
    if (!ok) {
        dump.error = "offset or size outside the file";
        return dump;
    }
    // Zero means that no context was found, so two absent ones do not pass as the same.
    dump.sameContextInThreadAndException =
        threadContextRva != 0 && threadContextRva == exceptionContextRva;
    dump.valid = true;
    return dump;
}

// The end is exclusive: base 0x1000 with size 0x200 holds 0x11ff but not 0x1200. The pointer
// refers into modules and lasts only while that list is unchanged.
const MinidumpFile::Module *MinidumpFile::moduleAt(uint64_t address) const {
    for (const Module &module : modules) {
        if (address >= module.base && address - module.base < module.size) {
            return &module;
        }
    }
    return nullptr;
}

// Walks the notes of each PT_NOTE segment and returns the id as raw bytes, or nothing when the
// file cannot be opened, a read falls outside it or no such note exists.
QByteArray MinidumpFile::buildIdOfFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray data = file.readAll();
    const Bytes bytes(data);
    bool ok = true;
    const auto header = bytes.at<Elf64_Ehdr>(0, ok);
    for (unsigned i = 0; ok && i < header.e_phnum; ++i) {
        const auto program = bytes.at<Elf64_Phdr>(header.e_phoff + i * sizeof(Elf64_Phdr), ok);
        if (program.p_type != PT_NOTE) {
            continue;
        }
        uint64_t at = program.p_offset;
        while (ok && at + sizeof(Elf64_Nhdr) <= program.p_offset + program.p_filesz) {
            const auto note = bytes.at<Elf64_Nhdr>(at, ok);
            const uint64_t name = at + sizeof(Elf64_Nhdr);
            // Name and descriptor are padded to 4 bytes: a name of 5 takes up 8, one of 4 stays 4.
            const uint64_t desc = name + ((note.n_namesz + 3u) & ~3u);
            // Note types have meaning only together with their owner, so the name is compared too,
            // including its closing zero byte.
            if (note.n_type == NT_GNU_BUILD_ID &&
                bytes.slice(name, 4, ok) == QByteArray("GNU", 4)) {
                return bytes.slice(desc, note.n_descsz, ok);
            }
            at = desc + ((note.n_descsz + 3u) & ~3u);
        }
    }
    return {};
}
