// Positioned file I/O: memory files, the data page cache, the direct road to
// the Windows file layer with reopening of virtually closed files, mirror
// write-through and fail-over, and the traffic counters.
#include "files/fileio.h"

#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/memfile.h"
#include "files/mirrors.h"
#include "files/pagecache.h"
#include "platform/seam.h"

namespace {

uint32_t g_next_file_id = 1;      // unique id of the next file created in this process
int32_t g_memsize_reports = 0;    // memory-file size discrepancies logged so far

}  // namespace

namespace {

int16_t memfile_io(uint32_t mode, FCB* fcb, FCB* f, uint64_t position, uint8_t* buffer,
                   int32_t length, uint32_t* done, int32_t origin)
{
    // a negative origin would reach in front of the record's data
    const uint64_t address = position - static_cast<uint64_t>(static_cast<int64_t>(origin));
    MemBlockHeader* block = origin < 0 ? nullptr : kvmemblock(f, address);
    if (block == nullptr) {
        *done = 0;
        return kvfileerror(160);
    }
    const bool write = (mode & kIoModeWrite) != 0;
    int16_t result = 0;
    int64_t moved = length;
    if (static_cast<int64_t>(length) + origin > block->size) {
        moved = static_cast<int64_t>(block->size) - origin;
        result = write ? 37 : 36;
        if (g_memsize_reports < 10) {
            ++g_memsize_reports;
            const int32_t code = kLogOneAttempt - result;
            kvLogStatus("ikvio81x: detected memory file record size discrepancy for file...", code);
            kvLogStatus(fcb->name, code);
            char line[96];
            std::snprintf(line, sizeof line, "iosize(%d) + torigin(%d) > msiz(%d)", length, origin,
                          block->size);
            kvLogStatus(line, code);
        }
    }
    if (moved < 0) moved = 0;
    *done = static_cast<uint32_t>(moved);
    uint8_t* record = reinterpret_cast<uint8_t*>(address) + origin;
    if (moved > 0) {
        if (write) {
            std::memcpy(record, buffer, static_cast<size_t>(moved));
        } else {
            std::memcpy(buffer, record, static_cast<size_t>(moved));
        }
    }
    return kvfileerror(result);
}

bool cacheable(uint32_t mode, const FCB* fcb)
{
    if (mode & kIoModeNoCache) return false;
    if (fcb->rtflags2 & kRt2WriteThrough) return false;
    if (fcb->status == kFcbStandAlone) return false;
    if (hdr_filetype(fcb) != 1) return true;
    const uint32_t base = mode & ~(kIoModeRaw | kIoModeSegment | kIoModePhysical | kIoModeIgnored);
    return (hdr_superrole(fcb) & 0x2) && base == 0x21;
}

// Every transfer makes its file the most recently used one (of those that
// hold a handle), so that a virtual close takes the idlest file.
void touch(FCB* fcb)
{
    FCB* f = fcb_physical(fcb);
    if (f->status == kFcbOpen) kvlrutouch(f);
}

uint16_t layer_mode(uint32_t mode)
{
    return static_cast<uint16_t>(mode & (kIoModeWrite | kIoModeNoCache | kIoModeRaw |
                                         kIoModeSegment | kIoModePhysical));
}

}  // namespace

int16_t ikvio81x(uint32_t mode, FCB* fcb, uint32_t high, uint32_t low, void* buffer,
                 int32_t length, uint32_t* done, int32_t origin)
{
    EngineInstanceState& inst = kvCur();
    uint32_t local_done = 0;
    if (done == nullptr) done = &local_done;
    if (fcb == nullptr) return kvfileerror(61);
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint64_t position = (static_cast<uint64_t>(high) << 32) | low;

    FCB* phys = fcb_physical(fcb);
    if (fcb_is_memfile(phys)) return memfile_io(mode, fcb, phys, position, bytes, length, done, origin);

    if (!(mode & kIoModeNoCache) && inst.io_pos_adjust != 0) {
        position += inst.io_pos_adjust;
        inst.io_pos_adjust = 0;
        high = static_cast<uint32_t>(position >> 32);
        low = static_cast<uint32_t>(position);
    }
    if (cacheable(mode, fcb)) {
        const int16_t rc = kvcacheio(mode, fcb, high, low, buffer, length, done);
        touch(fcb);
        return rc;
    }

    const uint16_t role = hdr_superrole(fcb);
    if ((role & 0x2) && role != 0xFFFF) {
        fcb = fcb->host;
        if (fcb == nullptr) return kvfileerror(61);
    }
    inst.uerr_cod = 0;
    *done = 0;
    if (fcb->status == kFcbVirtClosed && kvreopen(fcb) != 0) return kvfileerror(38);

    touch(fcb);
    const bool write = (mode & kIoModeWrite) != 0;
    if (write && length < 0) {
        kvLogStatus("Warning: write size request > 2GB", 0);
        kvLogStatus(fcb->name, 0);
    }
    const uint16_t lmode = layer_mode(mode);
    const auto len = static_cast<uint32_t>(length);
    int16_t mirror_rc = 0;
    uint32_t mirror_done = 0;
    const bool mirrored = fcb->mirrorstate == 1;
    const bool patch = write && (mode & (kIoModeSegment | kIoModePhysical)) == 0;
    if (patch && (mode & kIoModeRaw)) {
        // stored bytes do not belong in the cache's pages: those of the
        // range reach the disk first and leave the cache
        const int16_t rc = kvcacheevict(fcb, position, len);
        if (rc != 0) return kvfileerror(rc);
    }
    if (mirrored && write) {
        mirror_rc = kvFileIO(lmode, fcb, -1, high, low, buffer, len, &mirror_done);
        if (mirror_rc != 0) {
            if (inst.opflags & 0x1000) {
                inst.sysiocod = static_cast<uint16_t>(-mirror_rc);
                kvLogFileError(fcb->name, fcb->mirrorname, 546);
                return kvfileerror(546);
            }
            mirror_done = 0;
        }
    }
    int16_t rc = kvFileIO(lmode, fcb, 0, high, low, buffer, len, done);
    // a primary write that fails over leaves the bytes the mirror took
    if (mirrored && write && rc != 0 && mirror_rc == 0 && !(inst.opflags & 0x1000)) *done = mirror_done;
    if (rc == 35) {
        kvLogStatus("SEEK_ERR...", kLogOneAttempt);
        kvLogStatus(fcb->name, kLogOneAttempt);
    }
    if (write) {
        ++inst.write_calls;
        inst.bytes_written += *done;
    } else {
        ++inst.read_calls;
        inst.bytes_read += *done;
    }
    if (patch && !(mode & kIoModeRaw) && *done > 0) {
        // keep cached pages of the range in step with what reached the disk
        kvcachepatch(fcb, position, buffer, *done);
    }
    if (!mirrored || (rc == 0 && mirror_rc == 0)) return kvfileerror(rc);

    if (!write) {
        const uint64_t numrec = hget64(fcb, hdroff::kNumrec);
        if (position + len > numrec + 1) return kvfileerror(rc);
        *done = 0;
        const int16_t mrc = kvFileIO(lmode, fcb, -1, high, low, bytes, len, done);
        if (mrc != 0) {
            kvLogFileError(fcb->name, fcb->mirrorname, 548);
            return kvfileerror(rc);
        }
        kvmirswap(fcb, 555);
        kvwritehdr(fcb);
        return kvfileerror(0);
    }
    if ((rc != 0 && mirror_rc != 0) || (inst.opflags & 0x1000)) return kvfileerror(rc);
    if (rc != 0) {
        kvmirswap(fcb, 556);
        kvwritehdr(fcb);
        return kvfileerror(0);
    }
    fcb->mirrorstate = 3;
    kvclosehandles(fcb, kCloseModeAll, kCloseQuiet);
    inst.opflags |= 0x4000;
    kvLogFileError(fcb->name, fcb->mirrorname, 557);
    kvwritehdr(fcb);
    return kvfileerror(0);
}

int16_t kviocount(uint32_t mode, FCB* fcb, uint32_t high, uint32_t low, void* buffer,
                  int32_t length, uint32_t* done)
{
    return ikvio81x(mode, fcb, high, low, buffer, length, done, 0);
}

int16_t kvio32(uint32_t mode, FCB* fcb, uint32_t low, void* buffer, int32_t length,
               uint32_t* done)
{
    return ikvio81x(mode, fcb, 0, low, buffer, length, done, 0);
}

int16_t kvrecioofs(uint32_t mode, FCB* fcb, uint32_t high, uint32_t low, void* buffer,
                   int32_t length, int32_t origin)
{
    if (fcb == nullptr) return kvfileerror(61);
    if (length == 0) length = hget16(fcb, hdroff::kRecLen);
    if (length < 0) return kvfileerror(469);
    return ikvio81x(mode, fcb, high, low, buffer, length, nullptr, origin);
}

int16_t kvrecio(uint32_t mode, FCB* fcb, uint32_t high, uint32_t low, void* buffer,
                int32_t length)
{
    return kvrecioofs(mode, fcb, high, low, buffer, length, 0);
}

int16_t kvrecio32(uint32_t mode, FCB* fcb, uint32_t low, void* buffer, int32_t length)
{
    return kvrecioofs(mode, fcb, 0, low, buffer, length, 0);
}

int16_t kvreopen(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t mode = hdr_filemode(fcb) & ~0x800u;
    const char* name = fcb->mirrorstate == 2 && fcb->mirrorname ? fcb->mirrorname : fcb->name;
    const OsHandle h = kvOsOpenFile(fcb, name, fcb->mirrorstate == 2 ? mode | 0x800u : mode);
    if (h == kInvalidOsHandle) return kvfileerror(38);
    fcb->oshandle = h;
    if (fcb->mirrorstate == 1 && fcb->mirrorname != nullptr) {
        const OsHandle m = kvOsOpenFile(fcb, fcb->mirrorname, mode | 0x800u);
        if (m == kInvalidOsHandle) {
            // the file stays virtually closed: the primary's new handle goes again
            kvOsCloseFile(fcb, h);
            fcb->oshandle = kFcbNoHandle;
            inst.sysiocod = static_cast<uint16_t>(-543);
            return kvfileerror(38);
        }
        fcb->mirrorhandle = m;
    }
    fcb->status = kFcbOpen;
    kvlrutouch(fcb);
    return 0;
}

FILE* kvfopen(const char* name, const char* mode, int32_t retries)
{
    EngineInstanceState& inst = kvCur();
    char path[kMaxFileName + 1];
    const char* use = name;
    if (inst.local_directory != nullptr && inst.local_directory[0] != '\0') {
        if (std::strlen(name) > kMaxFileName) return nullptr;
        std::strcpy(path, name);
        if (kvPrependDirectory(path, inst.local_directory) > 0) return nullptr;
        use = path;
    }
    for (int32_t attempt = 0;; ++attempt) {
        FILE* f = plat().base.open_stream(use, mode);
        if (f != nullptr) return f;
        if (attempt > retries) return nullptr;
        vtclose(attempt);
    }
}

uint32_t kvsethdrlens(FCB* fcb)
{
    const bool huge = hdr_is_huge(fcb);
    if (hdr_superrole(fcb) != 0) {
        fcb->rechdrsize = huge ? 22 : 18;
    } else if (hdr_filemode(fcb) & 0x4) {
        fcb->rechdrsize = 10;
    } else {
        fcb->rechdrsize = 0;
    }
    fcb->reshdrsize = huge ? 30 : 22;
    return fcb->rechdrsize;
}

void kvnewfileid(FCB* fcb)
{
    hset32(fcb, hdroff::kFileId, g_next_file_id++);
    hset32(fcb, hdroff::kFileId2, 0);
    hset32(fcb, hdroff::kCreateTime, static_cast<uint32_t>(plat().base.now()));
}

int kvsamefile(const uint8_t* header, uint32_t id, uint32_t id2, uint32_t created)
{
    return rd32(header + hdroff::kFileId) == id && rd32(header + hdroff::kFileId2) == id2 &&
           rd32(header + hdroff::kCreateTime) == created;
}

uint32_t kvnextfileid(int advance)
{
    const uint32_t id = g_next_file_id;
    if (advance) ++g_next_file_id;
    return id;
}

int16_t kvsyncfile(FCB* fcb)
{
    if ((hdr_xmode(fcb) & 0x80000000u) || fcb->oshandle == kFcbMemoryFile) return 0;
    if (fcb->rtflags3 & kRt3SkipSync) return 0;
    return kvsave(fcb);
}

void kvgetint(int64_t* out, const void* address, int width)
{
    const auto* p = static_cast<const uint8_t*>(address);
    switch (width) {
    case 1:
        *out = static_cast<int8_t>(p[0]);
        break;
    case 2:
        *out = static_cast<int16_t>(rd16(p));
        break;
    case 4:
        *out = static_cast<int32_t>(rd32(p));
        break;
    case 8:
        *out = static_cast<int64_t>((static_cast<uint64_t>(rd32(p + 4)) << 32) | rd32(p));
        break;
    default:
        break;
    }
}

int16_t kvseterrlog(int16_t code, int16_t os_code, const char* message)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = static_cast<uint16_t>(code);
    inst.sysiocod = static_cast<uint16_t>(os_code);
    if (message != nullptr) kvLogStatus(message, kLogOneAttempt);
    return code;
}
