/*
 * Writes a minidump of the crashing process from within it: the fault, one thread with its
 * registers and stack, the system and the loaded modules. prepare() has to run beforehand, as it
 * collects the system data and opens the probe pipe in gPrepared. write() then goes through the
 * file front to back, noting each stream's position as Output counts it, and finally returns to
 * the start to fill in the header and directory it had reserved. One reading of /proc/self/maps
 * into gMaps serves both the stack range and the module list. These buffers are static and shared,
 * so two calls of write() must not overlap.
 */
#include "MinidumpWriter.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {
// Minidump constants; all numbers in the file are little-endian.
constexpr uint32_t kSignature = 0x504d444d; // "MDMP"
constexpr uint32_t kVersion = 0xa793;
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
// Has to match the directory entries write() fills, indices 0 to 4: the room for them is reserved
// before the first stream is written.
constexpr uint32_t kStreamCount = 5;
#if defined(__x86_64__)
constexpr uint16_t kCpuArchitectureAmd64 = 9;
#else
constexpr uint16_t kCpuArchitectureUnknown = 0xffff;
#endif
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kContextAmd64 = 0x00100000;
constexpr uint32_t kContextAmd64Full = kContextAmd64 | 0x1 | 0x2 | 0x8; // control, integer, fp
constexpr uint32_t kCvSignatureElf = 0x4270454c;                        // "BpEL"

// Scratch limits: everything lives in static storage, nothing is allocated after a crash.
constexpr size_t kMapsCapacity = 1 << 20;
constexpr size_t kMaxModules = 2048;
constexpr size_t kMaxBuildId = 32;
constexpr size_t kOutCapacity = 16 * 1024;
// The x86-64 System V ABI lets a function use 128 bytes below the stack pointer without moving it.
constexpr uint64_t kStackRedZone = 128;
// Counted upwards from the start of the copied range, so the innermost frames are kept and the
// oldest callers are cut off.
constexpr uint64_t kMaxStackBytes = 256 * 1024;
// One PIPE_BUF on Linux, so a probe fits into the drained pipe in one piece.
constexpr size_t kMaxProbe = 4096;

#pragma pack(push, 1)
// Points to a block of the file: rva is an offset from the start of the file, not a memory
// address. These structures are written byte for byte, hence the packing.
struct Location {
    uint32_t dataSize;
    uint32_t rva;
};
struct Header {
    uint32_t signature;
    uint32_t version;
    uint32_t streamCount;
    uint32_t streamDirectoryRva;
    uint32_t checksum;
    uint32_t timeDateStamp;
    uint64_t flags;
};
struct Directory {
    uint32_t streamType;
    Location location;
};
struct SystemInfo {
    uint16_t processorArchitecture;
    uint16_t processorLevel;
    uint16_t processorRevision;
    uint8_t numberOfProcessors;
    uint8_t productType;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId;
    uint32_t csdVersionRva;
    uint16_t suiteMask;
    uint16_t reserved2;
    uint32_t vendorId[3];
    uint32_t versionInformation;
    uint32_t featureInformation;
    uint32_t amdExtendedCpuFeatures;
};
struct ExceptionStream {
    uint32_t threadId;
    uint32_t alignment;
    uint32_t exceptionCode;
    uint32_t exceptionFlags;
    uint64_t exceptionRecord;
    uint64_t exceptionAddress;
    uint32_t numberParameters;
    uint32_t unusedAlignment;
    uint64_t exceptionInformation[15];
    Location threadContext;
};
struct MemoryDescriptor {
    uint64_t startOfMemoryRange;
    Location memory;
};
struct Thread {
    uint32_t threadId;
    uint32_t suspendCount;
    uint32_t priorityClass;
    uint32_t priority;
    uint64_t teb;
    MemoryDescriptor stack;
    Location threadContext;
};
// Packing matters here: reserved0 falls at offset 92, which is no multiple of 8. Natural alignment
// would move it to 96 and make the entry 112 bytes instead of 108.
struct Module {
    uint64_t baseOfImage;
    uint32_t sizeOfImage;
    uint32_t checksum;
    uint32_t timeDateStamp;
    uint32_t moduleNameRva;
    uint32_t versionInfo[13];
    Location cvRecord;
    Location miscRecord;
    uint64_t reserved0;
    uint64_t reserved1;
};
// floatSave starts at offset 256 and takes the 512-byte FXSAVE image. The debug and vector fields
// stay zero, as contextFlags does not announce them.
struct ContextAmd64 {
    uint64_t homes[6];
    uint32_t contextFlags;
    uint32_t mxCsr;
    uint16_t cs, ds, es, fs, gs, ss;
    uint32_t eflags;
    uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
    uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    uint64_t rip;
    uint8_t floatSave[512];
    uint8_t vectorRegisters[26 * 16];
    uint64_t vectorControl;
    uint64_t debugControl;
    uint64_t lastBranchToRip;
    uint64_t lastBranchFromRip;
    uint64_t lastExceptionToRip;
    uint64_t lastExceptionFromRip;
};
#pragma pack(pop)
// File offsets are computed from these sizes, so a changed field has to stop the build instead of
// shifting everything written after it.
static_assert(sizeof(Header) == 32, "minidump header");
static_assert(sizeof(Directory) == 12, "minidump directory entry");
static_assert(sizeof(SystemInfo) == 56, "minidump system info");
static_assert(sizeof(ExceptionStream) == 168, "minidump exception stream");
static_assert(sizeof(MemoryDescriptor) == 16, "minidump memory descriptor");
static_assert(sizeof(Thread) == 48, "minidump thread");
static_assert(sizeof(Module) == 108, "minidump module");
static_assert(sizeof(ContextAmd64) == 1232, "minidump amd64 context");

// The name points into gMaps and has no terminator; it holds until the maps are read again.
struct ModuleEntry {
    uint64_t base;
    uint64_t end;
    uint64_t firstEnd; // end of the mapping at file offset 0, where the ELF headers are
    const char *name;
    uint32_t nameLength;
    bool executable;
    bool firstReadable;
    uint8_t buildId[kMaxBuildId];
    uint32_t buildIdLength;
};

// Filled by prepare() ahead of a crash, so that write() has only to copy it.
struct Prepared {
    SystemInfo systemInfo;
    char16_t description[320]; // kernel description, written as the service-pack text
    uint32_t descriptionLength;
    // -1 marks a pipe that could not be made; modules are then listed without build ids. The zeros
    // of static storage do not carry that mark, so prepare() has to come before write().
    int probe[2]; // pipe through which unknown memory is read without faulting
};

Prepared gPrepared{};
char gMaps[kMapsCapacity];
ModuleEntry gModules[kMaxModules];
uint8_t gOut[kOutCapacity];
const uint8_t gZeros[4096] = {};

// Writes process memory to a file by address. The system call itself, not the C library's
// wrapper: a sanitizer's wrapper would check the range and report the stack's poisoned guards.
ssize_t rawWrite(int fd, uint64_t address, size_t size) {
    // Failure is reported as by the wrapper, -1 with errno set, which putMemory() needs to tell an
    // unreadable page from a file error.
    return static_cast<ssize_t>(::syscall(SYS_write, fd, address, size));
}

// Buffered output that keeps track of the file position (the RVA of the next byte).
class Output {
public:
    // Counting starts at 0 whatever the file offset is, so the descriptor has to stand at the
    // start of the file. It is not closed here.
    explicit Output(int fd)
        : m_fd(fd) {}

    uint32_t position() const { return m_position; }
    bool ok() const { return m_ok; }

    // The position advances when bytes are buffered, not when they reach the file, so it can be
    // taken as an rva at any time. With 16000 bytes buffered and 1000 to add, 384 fill the buffer,
    // it is flushed, and the other 616 start it anew.
    void put(const void *data, size_t size) {
        const uint8_t *bytes = static_cast<const uint8_t *>(data);
        while (size > 0) {
            if (m_used == kOutCapacity) {
                flush();
            }
            const size_t chunk = size < kOutCapacity - m_used ? size : kOutCapacity - m_used;
            memcpy(gOut + m_used, bytes, chunk);
            m_used += chunk;
            bytes += chunk;
            size -= chunk;
            m_position += static_cast<uint32_t>(chunk);
        }
    }

    // Copies process memory straight from its address: a page that cannot be read makes
    // write() fail instead of faulting, and is written as zeros.
    void putMemory(uint64_t address, size_t size) {
        // Memory bypasses gOut, so the buffered bytes have to go out first or the file would be
        // out of order.
        flush();
        while (size > 0) {
            const ssize_t written = rawWrite(m_fd, address, size);
            // The kernel can stop short at an unreadable page and report the bytes before it. The
            // next round then starts at that page and gets the error.
            if (written > 0) {
                address += static_cast<uint64_t>(written);
                size -= static_cast<size_t>(written);
                m_position += static_cast<uint32_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) {
                continue;
            }
            // Other errors concern the file, a full disk for example; zeros would fail the same
            // way, so the dump is given up.
            if (written < 0 && errno != EFAULT) {
                m_ok = false;
                return;
            }
            // The gap keeps its length, so an offset into the block still matches the offset from
            // its start address. Reading is tried again after at most 4096 bytes.
            const size_t chunk = size < sizeof(gZeros) ? size : sizeof(gZeros);
            writeAll(gZeros, chunk);
            address += chunk;
            size -= chunk;
            m_position += static_cast<uint32_t>(chunk);
        }
    }

    // The outer modulo turns a whole alignment into none: at position 92 with alignment 8 the
    // padding is 8 - 4 = 4, at 96 it is 8 % 8 = 0. The padding must not exceed the size of gZeros.
    void align(uint32_t alignment) {
        const uint32_t padding = (alignment - m_position % alignment) % alignment;
        put(gZeros, padding);
    }

    void flush() {
        writeAll(gOut, m_used);
        m_used = 0;
    }

    // Leaves m_position alone: putMemory() counts its zeros itself, flush() sends bytes already
    // counted, and write() uses it to overwrite the start of the file. A failure sticks in m_ok,
    // after which further calls write nothing.
    void writeAll(const void *data, size_t size) {
        const uint8_t *bytes = static_cast<const uint8_t *>(data);
        while (size > 0 && m_ok) {
            const ssize_t written = ::write(m_fd, bytes, size);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                m_ok = false;
                return;
            }
            bytes += written;
            size -= static_cast<size_t>(written);
        }
    }

private:
    int m_fd;
    uint32_t m_position = 0;
    size_t m_used = 0;
    bool m_ok = true;
};

// Reads memory whose mapping may have gone away: the kernel refuses to copy an unreadable
// address into the pipe (EFAULT) where a plain read would fault inside the crash handler.
bool probeRead(void *target, uint64_t address, size_t size) {
    if (gPrepared.probe[0] < 0 || size == 0 || size > kMaxProbe) {
        return false;
    }
    const ssize_t written = rawWrite(gPrepared.probe[1], address, size);
    if (written <= 0) {
        return false;
    }
    // A short write is read back as well, though the probe then fails: bytes left in the pipe
    // would come out as the beginning of the next probe.
    const ssize_t got = ::read(gPrepared.probe[0], target, static_cast<size_t>(written));
    return written == static_cast<ssize_t>(size) && got == written;
}

// Stops at the first character that is no hex digit and leaves the cursor on it; without a single
// digit it fails. "1a-" gives 1, then 1 << 4 | 10 = 26, with the cursor on the dash.
bool parseHex(const char *&cursor, const char *end, uint64_t &value) {
    value = 0;
    const char *start = cursor;
    while (cursor < end) {
        const char c = *cursor;
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        value = value << 4 | digit;
        ++cursor;
    }
    return cursor != start;
}

// Expects the cursor on the field's first character and leaves it on the next field, or at the end
// of the line.
void skipField(const char *&cursor, const char *end) {
    while (cursor < end && *cursor != ' ') {
        ++cursor;
    }
    while (cursor < end && *cursor == ' ') {
        ++cursor;
    }
}

// One mapping, as far as it is needed here. The name points into gMaps without a terminator, and
// its length is 0 for an anonymous mapping.
struct MapsLine {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    char perms[4];
    const char *name;
    uint32_t nameLength;
};

bool parseMapsLine(const char *line, const char *end, MapsLine &out) {
    const char *cursor = line;
    // Each separator is consumed as it is checked. The final test makes sure that the four
    // permission letters and the space after them are there before they are copied and skipped.
    if (!parseHex(cursor, end, out.start) || cursor >= end || *cursor++ != '-' ||
        !parseHex(cursor, end, out.end) || cursor >= end || *cursor++ != ' ' || end - cursor < 5) {
        return false;
    }
    memcpy(out.perms, cursor, 4);
    cursor += 5;
    if (!parseHex(cursor, end, out.offset)) {
        return false;
    }
    while (cursor < end && *cursor == ' ') {
        ++cursor;
    }
    skipField(cursor, end); // device
    skipField(cursor, end); // inode
    // All that remains is the name, so a path with spaces stays whole. A line that ends after the
    // inode gives length 0.
    out.name = cursor;
    out.nameLength = static_cast<uint32_t>(end - cursor);
    return true;
}

size_t readMaps() {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Without maps the dump is still written, with an empty stack and an empty module list.
        return 0;
    }
    size_t used = 0;
    while (used < kMapsCapacity) {
        // The kernel hands this file out in portions, so a short read is not yet the end; a read
        // of 0 is.
        const ssize_t got = ::read(fd, gMaps + used, kMapsCapacity - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        used += static_cast<size_t>(got);
    }
    ::close(fd);
    // A full buffer may end inside a line: keep whole lines only.
    while (used == kMapsCapacity && used > 0 && gMaps[used - 1] != '\n') {
        --used;
    }
    return used;
}

// Visits the lines in the order of the buffer and passes over those that do not parse. A last line
// without a newline ends where the data ends.
template <typename Visitor>
void forEachMapsLine(size_t size, Visitor visit) {
    const char *cursor = gMaps;
    const char *end = gMaps + size;
    while (cursor < end) {
        const char *lineEnd = static_cast<const char *>(memchr(cursor, '\n', end - cursor));
        if (!lineEnd) {
            lineEnd = end;
        }
        MapsLine line;
        if (parseMapsLine(cursor, lineEnd, line)) {
            visit(line);
        }
        cursor = lineEnd + 1;
    }
}

// The names have no terminator, so equal lengths are required before the bytes are compared.
bool sameName(const ModuleEntry &module, const MapsLine &line) {
    return module.nameLength == line.nameLength &&
           memcmp(module.name, line.name, line.nameLength) == 0;
}

// A module is a file mapped from offset 0 together with the following mappings of the same
// file; data files (fonts, locale archives) are left out by requiring an executable mapping.
size_t collectModules(size_t mapsSize) {
    size_t count = 0;
    ModuleEntry *current = nullptr;
    // A slot is taken by raising count. A file without an executable mapping leaves count as it
    // is, and the next candidate overwrites its slot.
    auto finish = [&] {
        if (current && current->executable) {
            ++count;
        }
        current = nullptr;
    };
    forEachMapsLine(mapsSize, [&](const MapsLine &line) {
        // Anonymous mappings (a module's zero-filled data among them) neither end nor extend
        // a module; device mappings are not modules.
        if (line.nameLength == 0 || line.name[0] != '/' ||
            (line.nameLength >= 5 && memcmp(line.name, "/dev/", 5) == 0)) {
            return;
        }
        // A gap between mappings is allowed and becomes part of the module. Mappings 1000-2000 at
        // offset 0, 2000-5000 executable and 6000-7000 (hex) of one file give base 1000, end 7000
        // and firstEnd 2000.
        if (current && sameName(*current, line) && line.start >= current->end) {
            current->end = line.end;
            current->executable = current->executable || line.perms[2] == 'x';
            return;
        }
        finish();
        // A file first seen at another offset has no ELF header at its base. With a full table
        // current stays null, so further modules are dropped.
        if (line.offset != 0 || count == kMaxModules) {
            return;
        }
        current = &gModules[count];
        current->base = line.start;
        current->end = line.end;
        current->firstEnd = line.end;
        current->name = line.name;
        current->nameLength = line.nameLength;
        current->executable = line.perms[2] == 'x';
        current->firstReadable = line.perms[0] == 'r';
        current->buildIdLength = 0;
    });
    finish();
    return count;
}

// Goes from the ELF header over the program headers to the first GNU build id note. Module memory
// is read through the probe, since it may have been unmapped after the maps were read. Without a
// usable note the length stays 0, and write() leaves out the code-view record.
void readBuildId(ModuleEntry &module) {
    module.buildIdLength = 0;
    if (!module.firstReadable) {
        return;
    }
    Elf64_Ehdr header;
    // The Elf64 structures fit only this class and entry size. The limit on entries bounds the
    // number of probes when the header holds nonsense.
    if (!probeRead(&header, module.base, sizeof(header)) ||
        memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 128) {
        return;
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr program;
        if (!probeRead(&program, module.base + header.e_phoff + i * sizeof(Elf64_Phdr),
                       sizeof(program))) {
            return;
        }
        if (program.p_type != PT_NOTE) {
            continue;
        }
        // Static, to keep 4 KB off the stack of the crash handler.
        static uint8_t notes[kMaxProbe];
        const uint64_t size = program.p_filesz < kMaxProbe ? program.p_filesz : kMaxProbe;
        // A file offset can be added to the base only within the mapping that starts at offset 0;
        // firstEnd guards that in the next test.
        const uint64_t address = module.base + program.p_offset;
        if (address + size > module.firstEnd || !probeRead(notes, address, size)) {
            continue;
        }
        uint64_t at = 0;
        // Name and descriptor are each padded to 4 bytes. For a note at 0 with a 4-byte name and a
        // 20-byte id, the name is at 12, the id at 16 and the next note at 36. A note reaching
        // past the data read ends the walk.
        while (at + sizeof(Elf64_Nhdr) <= size) {
            Elf64_Nhdr note;
            memcpy(&note, notes + at, sizeof(note));
            const uint64_t nameAt = at + sizeof(note);
            const uint64_t descAt = nameAt + ((note.n_namesz + 3u) & ~3u);
            const uint64_t next = descAt + ((note.n_descsz + 3u) & ~3u);
            if (next > size) {
                break;
            }
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                memcmp(notes + nameAt, "GNU", 4) == 0) {
                const uint32_t length = note.n_descsz < kMaxBuildId ? note.n_descsz : kMaxBuildId;
                memcpy(module.buildId, notes + descAt, length);
                module.buildIdLength = length;
                return;
            }
            at = next;
        }
    }
}

// Decodes UTF-8 (file names are bytes; invalid sequences become U+FFFD) to UTF-16, either
// counting the units (out == nullptr) or writing them.
uint32_t utf16Units(const char *text, uint32_t length, Output *out) {
    uint32_t units = 0;
    uint32_t i = 0;
    // Counting and writing take the same path, so the length computed for the offsets in write()
    // equals what is put into the file later.
    auto emit = [&](uint32_t unit) {
        ++units;
        if (out) {
            const uint16_t value = static_cast<uint16_t>(unit);
            out->put(&value, sizeof(value));
        }
    };
    while (i < length) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        uint32_t codePoint = 0xfffd;
        uint32_t extra = 0;
        if (lead < 0x80) {
            codePoint = lead;
        } else if ((lead & 0xe0) == 0xc0) {
            codePoint = lead & 0x1f;
            extra = 1;
        } else if ((lead & 0xf0) == 0xe0) {
            codePoint = lead & 0x0f;
            extra = 2;
        } else if ((lead & 0xf8) == 0xf0) {
            codePoint = lead & 0x07;
            extra = 3;
        }
        ++i;
        // A stray continuation byte, or a lead of 0xf8 and above, matches none of the patterns:
        // extra stays 0 and the byte becomes one U+FFFD.
        bool valid = lead < 0x80 || extra > 0;
        for (uint32_t k = 0; k < extra; ++k) {
            // The byte that breaks the sequence is not consumed and gets decoded by itself: c3 41
            // gives U+FFFD and then "A".
            if (i >= length || (static_cast<uint8_t>(text[i]) & 0xc0) != 0x80) {
                valid = false;
                break;
            }
            codePoint = codePoint << 6 | (static_cast<uint8_t>(text[i]) & 0x3f);
            ++i;
        }
        if (!valid || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
            codePoint = 0xfffd;
        }
        if (codePoint >= 0x10000) {
            // Above U+FFFF a surrogate pair is needed: U+1F600 leaves 0xf600, whose upper bits
            // 0x3d give d83d and whose lower ten bits 0x200 give de00.
            codePoint -= 0x10000;
            emit(0xd800 | (codePoint >> 10));
            emit(0xdc00 | (codePoint & 0x3ff));
        } else {
            emit(codePoint);
        }
    }
    return units;
}

void fillContext(ContextAmd64 &target, const void *context, uint64_t &stackPointer,
                 uint64_t &instructionPointer) {
    // With a null context, or on another architecture, all stays zero: contextFlags then announces
    // no registers, and the zero stack pointer makes write() skip the stack.
    memset(&target, 0, sizeof(target));
    stackPointer = 0;
    instructionPointer = 0;
#if defined(__x86_64__)
    const ucontext_t *uc = static_cast<const ucontext_t *>(context);
    if (!uc) {
        return;
    }
    const greg_t *regs = uc->uc_mcontext.gregs;
    target.contextFlags = kContextAmd64Full;
    // Linux packs these into one value, 16 bits each from the low end: cs, gs, fs. The other
    // segment registers are not taken from it and stay 0.
    const uint64_t segments = static_cast<uint64_t>(regs[REG_CSGSFS]);
    target.cs = static_cast<uint16_t>(segments & 0xffff);
    target.gs = static_cast<uint16_t>((segments >> 16) & 0xffff);
    target.fs = static_cast<uint16_t>((segments >> 32) & 0xffff);
    target.eflags = static_cast<uint32_t>(regs[REG_EFL]);
    target.rax = static_cast<uint64_t>(regs[REG_RAX]);
    target.rcx = static_cast<uint64_t>(regs[REG_RCX]);
    target.rdx = static_cast<uint64_t>(regs[REG_RDX]);
    target.rbx = static_cast<uint64_t>(regs[REG_RBX]);
    target.rsp = static_cast<uint64_t>(regs[REG_RSP]);
    target.rbp = static_cast<uint64_t>(regs[REG_RBP]);
    target.rsi = static_cast<uint64_t>(regs[REG_RSI]);
    target.rdi = static_cast<uint64_t>(regs[REG_RDI]);
    target.r8 = static_cast<uint64_t>(regs[REG_R8]);
    target.r9 = static_cast<uint64_t>(regs[REG_R9]);
    target.r10 = static_cast<uint64_t>(regs[REG_R10]);
    target.r11 = static_cast<uint64_t>(regs[REG_R11]);
    target.r12 = static_cast<uint64_t>(regs[REG_R12]);
    target.r13 = static_cast<uint64_t>(regs[REG_R13]);
    target.r14 = static_cast<uint64_t>(regs[REG_R14]);
    target.r15 = static_cast<uint64_t>(regs[REG_R15]);
    target.rip = static_cast<uint64_t>(regs[REG_RIP]);
    // The pointer is null when no floating-point state was saved. mxcsr is part of the saved area
    // and also has a field of its own in the record.
    if (uc->uc_mcontext.fpregs) {
        static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof(target.floatSave), "fxsave area");
        memcpy(target.floatSave, uc->uc_mcontext.fpregs, sizeof(target.floatSave));
        target.mxCsr = uc->uc_mcontext.fpregs->mxcsr;
    }
    stackPointer = target.rsp;
    instructionPointer = target.rip;
#else
    (void)context;
#endif
}

bool isFaultSignal(int signo) {
    return signo == SIGSEGV || signo == SIGBUS || signo == SIGILL || signo == SIGFPE;
}

void prepareSystemInfo() {
    SystemInfo &info = gPrepared.systemInfo;
    memset(&info, 0, sizeof(info));
    info.platformId = kPlatformLinux;
    const long processors = sysconf(_SC_NPROCESSORS_CONF);
    // The field is one byte: 300 processors are stored as 255, where a plain cast would give 44.
    info.numberOfProcessors =
        static_cast<uint8_t>(processors < 1 ? 1 : (processors > 255 ? 255 : processors));
#if defined(__x86_64__)
    info.processorArchitecture = kCpuArchitectureAmd64;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        // CPUID spreads the vendor's twelve characters over ebx, edx and ecx, in this order.
        info.vendorId[0] = ebx;
        info.vendorId[1] = edx;
        info.vendorId[2] = ecx;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        info.versionInformation = eax;
        info.featureInformation = edx;
        // The extended parts count only for certain families. For eax 0x906ea the family is 6 and
        // the model 0xe plus 9 << 4, which is 0x9e; with stepping 0xa the revision becomes 0x9e0a.
        unsigned family = (eax >> 8) & 0xf;
        unsigned model = (eax >> 4) & 0xf;
        if (family == 0xf) {
            family += (eax >> 20) & 0xff;
        }
        if (family == 0x6 || family >= 0xf) {
            model += ((eax >> 16) & 0xf) << 4;
        }
        info.processorLevel = static_cast<uint16_t>(family);
        info.processorRevision = static_cast<uint16_t>(model << 8 | (eax & 0xf));
    }
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) {
        info.amdExtendedCpuFeatures = edx;
    }
#else
    info.processorArchitecture = kCpuArchitectureUnknown;
#endif

    struct utsname names;
    gPrepared.descriptionLength = 0;
    if (uname(&names) != 0) {
        return;
    }
    // "6.1.0-13-amd64" → 6, 1, 0
    uint32_t parts[3] = {0, 0, 0};
    const char *c = names.release;
    // Parsing ends at the first number not followed by a dot, and what is missing stays 0:
    // "6.1-custom" gives 6, 1, 0.
    for (int part = 0; part < 3 && *c; ++part) {
        while (*c >= '0' && *c <= '9') {
            parts[part] = parts[part] * 10 + static_cast<uint32_t>(*c - '0');
            ++c;
        }
        if (*c != '.') {
            break;
        }
        ++c;
    }
    info.majorVersion = parts[0];
    info.minorVersion = parts[1];
    info.buildNumber = parts[2];

    const char *pieces[] = {names.sysname, names.release, names.version, names.machine};
    const uint32_t capacity = sizeof(gPrepared.description) / sizeof(char16_t);
    uint32_t length = 0;
    for (size_t p = 0; p < sizeof(pieces) / sizeof(pieces[0]); ++p) {
        if (p > 0 && length < capacity) {
            gPrepared.description[length++] = u' ';
        }
        // Each byte becomes one UTF-16 unit, which suits ASCII text. Text beyond the capacity is
        // cut, and no terminator is stored as the length is kept apart.
        for (const char *s = pieces[p]; *s && length < capacity; ++s) {
            gPrepared.description[length++] = static_cast<char16_t>(static_cast<uint8_t>(*s));
        }
    }
    gPrepared.descriptionLength = length;
}

// The length prefix counts bytes without the terminator: 3 units take 4 + 6 + 2 = 12 bytes and are
// announced as 6.
void putString16(Output &out, const char16_t *text, uint32_t units) {
    const uint32_t bytes = units * 2;
    out.put(&bytes, sizeof(bytes));
    out.put(text, bytes);
    const uint16_t terminator = 0;
    out.put(&terminator, sizeof(terminator));
}
} // namespace

void MinidumpWriter::prepare() {
    static std::atomic<bool> probeReady{false};
    // The pipe is made once per process; a repeated call renews just the system data.
    if (!probeReady.exchange(true)) {
        // Non-blocking, so that a probe fails instead of hanging the crash handler on a full or
        // empty pipe.
        if (::pipe2(gPrepared.probe, O_CLOEXEC | O_NONBLOCK) != 0) {
            gPrepared.probe[0] = gPrepared.probe[1] = -1;
        }
    }
    prepareSystemInfo();
}

// The descriptor has to be seekable and is left open; info and context may be null. False means
// that the file is incomplete.
bool MinidumpWriter::write(int fd, int signo, const siginfo_t *info, const void *context) {
    Output out(fd);
    Directory directory[kStreamCount] = {};
    Header header = {};
    // Zeros hold the place of header and directory, whose contents are known only at the end.
    out.put(&header, sizeof(header));
    out.put(directory, sizeof(directory));
    out.align(8);

    // The kernel's id of the calling thread goes into both the exception and the thread list, so
    // that a reader can match the two.
    const uint32_t threadId = static_cast<uint32_t>(::syscall(SYS_gettid));

    // System information, with the kernel's description as its service-pack text.
    SystemInfo systemInfo = gPrepared.systemInfo;
    directory[0] = {kSystemInfoStream, {sizeof(SystemInfo), out.position()}};
    // The text follows the structure directly. Header and directory take 32 + 60 = 92 bytes,
    // padded to 96, so the structure is at 96 and its text at 96 + 56 = 152.
    systemInfo.csdVersionRva = out.position() + static_cast<uint32_t>(sizeof(SystemInfo));
    out.put(&systemInfo, sizeof(systemInfo));
    putString16(out, gPrepared.description, gPrepared.descriptionLength);
    out.align(8);

    // The crashing thread's registers.
    ContextAmd64 registers;
    uint64_t stackPointer = 0;
    uint64_t instructionPointer = 0;
    fillContext(registers, context, stackPointer, instructionPointer);
    const Location contextLocation = {sizeof(registers), out.position()};
    out.put(&registers, sizeof(registers));

    // Its stack, from just below the stack pointer (the red zone may hold live data) up to
    // the top of the stack's mapping, capped.
    const size_t mapsSize = readMaps();
    uint64_t stackStart = 0;
    uint64_t stackEnd = 0;
    if (stackPointer != 0) {
        forEachMapsLine(mapsSize, [&](const MapsLine &line) {
            if (line.perms[0] == 'r' && line.start <= stackPointer && stackPointer < line.end) {
                // The start is clamped to the mapping: for a stack pointer 0x40 above its start,
                // 128 bytes lower would lie outside. If no readable mapping holds the stack
                // pointer, both bounds stay 0 and the stack is empty.
                stackStart = stackPointer - kStackRedZone < line.start
                                 ? line.start
                                 : stackPointer - kStackRedZone;
                stackEnd =
                    line.end - stackStart > kMaxStackBytes ? stackStart + kMaxStackBytes : line.end;
            }
        });
    }
    out.align(16);
    // The position is noted after the padding and before the copy, so it is the rva of the stack's
    // first byte.
    MemoryDescriptor stack = {stackStart,
                              {static_cast<uint32_t>(stackEnd - stackStart), out.position()}};
    out.putMemory(stackStart, static_cast<size_t>(stackEnd - stackStart));
    out.align(8);

    ExceptionStream exception = {};
    exception.threadId = threadId;
    exception.exceptionCode = static_cast<uint32_t>(signo);
    exception.exceptionFlags = info ? static_cast<uint32_t>(info->si_code) : 0;
    // A positive si_code means the kernel raised the signal. For one sent by kill() si_addr holds
    // no fault address, as its storage is shared with the sender's ids, so the instruction pointer
    // is reported.
    exception.exceptionAddress = info && info->si_code > 0 && isFaultSignal(signo)
                                     ? reinterpret_cast<uint64_t>(info->si_addr)
                                     : instructionPointer;
    exception.threadContext = contextLocation;
    directory[1] = {kExceptionStream, {sizeof(exception), out.position()}};
    out.put(&exception, sizeof(exception));

    Thread thread = {};
    thread.threadId = threadId;
    // The descriptor is repeated in the memory list below; both refer to the same bytes, which are
    // stored once.
    thread.stack = stack;
    thread.threadContext = contextLocation;
    const uint32_t threadCount = 1;
    directory[2] = {kThreadListStream,
                    {static_cast<uint32_t>(sizeof(threadCount) + sizeof(thread)), out.position()}};
    out.put(&threadCount, sizeof(threadCount));
    out.put(&thread, sizeof(thread));

    // An empty stack gives a list with count 0, not an entry of size 0; the stream is then 4 bytes
    // long instead of 20.
    const uint32_t memoryCount = stack.memory.dataSize > 0 ? 1 : 0;
    directory[3] = {
        kMemoryListStream,
        {static_cast<uint32_t>(sizeof(memoryCount) + memoryCount * sizeof(stack)), out.position()}};
    out.put(&memoryCount, sizeof(memoryCount));
    if (memoryCount) {
        out.put(&stack, sizeof(stack));
    }

    // Modules: the list first, then each module's name and code-view record in list order.
    const uint32_t moduleCount = static_cast<uint32_t>(collectModules(mapsSize));
    // The build ids are needed before the list is written, because their lengths decide where the
    // following names and records lie.
    for (uint32_t i = 0; i < moduleCount; ++i) {
        readBuildId(gModules[i]);
    }
    const uint32_t listSize =
        static_cast<uint32_t>(sizeof(moduleCount) + moduleCount * sizeof(Module));
    directory[4] = {kModuleListStream, {listSize, out.position()}};
    // Runs ahead of the output to where each name and record will be. With one module and the list
    // at 1000, the name is at 1112; "/bin/a" takes 4 + 12 + 2 = 18 bytes, so a record with a
    // 20-byte id is at 1130 and ends at 1154.
    uint32_t cursor = out.position() + listSize;
    out.put(&moduleCount, sizeof(moduleCount));
    for (uint32_t i = 0; i < moduleCount; ++i) {
        const ModuleEntry &entry = gModules[i];
        Module module = {};
        module.baseOfImage = entry.base;
        module.sizeOfImage = static_cast<uint32_t>(entry.end - entry.base);
        module.moduleNameRva = cursor;
        cursor += 4 + 2 * utf16Units(entry.name, entry.nameLength, nullptr) + 2;
        if (entry.buildIdLength > 0) {
            module.cvRecord = {4 + entry.buildIdLength, cursor};
            cursor += module.cvRecord.dataSize;
        }
        out.put(&module, sizeof(module));
    }
    // Order and sizes must be exactly those the loop above added to cursor, without padding in
    // between, or the offsets in the list point to the wrong bytes.
    for (uint32_t i = 0; i < moduleCount; ++i) {
        const ModuleEntry &entry = gModules[i];
        const uint32_t bytes = 2 * utf16Units(entry.name, entry.nameLength, nullptr);
        out.put(&bytes, sizeof(bytes));
        utf16Units(entry.name, entry.nameLength, &out);
        const uint16_t terminator = 0;
        out.put(&terminator, sizeof(terminator));
        if (entry.buildIdLength > 0) {
            out.put(&kCvSignatureElf, sizeof(kCvSignatureElf));
            out.put(entry.buildId, entry.buildIdLength);
        }
    }
    // Has to come before the seek, or the buffered tail would be written to the start of the file.
    out.flush();

    header.signature = kSignature;
    header.version = kVersion;
    header.streamCount = kStreamCount;
    header.streamDirectoryRva = sizeof(Header);
    header.timeDateStamp = static_cast<uint32_t>(::time(nullptr));
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return false;
    }
    // After an earlier failure these calls write nothing: the zeros stay in place of the
    // signature, and a reader does not take the file for a minidump.
    out.writeAll(&header, sizeof(header));
    out.writeAll(directory, sizeof(directory));
    return out.ok();
}
