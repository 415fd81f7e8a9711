// A partial record or resource at the end of a data file: reported, saved
// to a dump file and blanked (a plain rebuild as well as a purging one: the
// piece left past the logical end would fail the set's verification).
//
// The dump can be the only copy of the piece's bytes. It is created
// exclusively (a name already taken, by a file or a link, gets another),
// readable by its owner alone, and it is written, flushed to disk and
// closed without error before a byte of the data file is overwritten;
// otherwise the piece stays where it is. Its layout (little-endian u32
// words): the position's high word (8-byte positions only), its low word,
// the length, then the bytes.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "files/fileio.h"
#include "files/header.h"
#include "maint/rebuild.h"
#include "platform/seam.h"

namespace {

constexpr int32_t kLogLine = -199;
constexpr size_t kDumpNameBytes = 512;

void log_failure(const char* why)
{
    kvLogStatus("Could not dump partial record in temporary file because ...", kLogLine);
    kvLogStatus(why, kLogLine);
}

bool write_all(int fd, const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const long n = plat().protect.keyfile_write(fd, p, length);
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes the dump: its name in `name`, or false after logging why.
bool dump(FCB* fcb, uint64_t pos, const uint8_t* bytes, uint32_t length, char* name)
{
    char candidate[kDumpNameBytes];
    if (rbltmpname(candidate, sizeof candidate) != 0) {
        log_failure("TMPNAME function failed");
        return false;
    }
    const int fd = plat().protect.keyfile_create_temp(candidate, name, kDumpNameBytes);
    if (fd < 0) {
        log_failure("temporary file could not be created");
        return false;
    }
    std::vector<uint8_t> head;
    if (hdr_is_huge(fcb)) put32(head, static_cast<uint32_t>(pos >> 32));
    put32(head, static_cast<uint32_t>(pos));
    put32(head, length);
    bool ok = write_all(fd, head.data(), head.size()) && write_all(fd, bytes, length);
    ok = plat().protect.keyfile_sync(fd) == 0 && ok;
    ok = plat().protect.keyfile_close(fd) == 0 && ok;
    if (!ok) {
        plat().protect.keyfile_remove(name);
        log_failure("partial record write to temporary file failed");
        return false;
    }
    return true;
}

}  // namespace

void rblpartial(FCB* fcb, uint64_t pos, uint64_t actual, uint64_t expected, bool record, int32_t* partial)
{
    EngineInstanceState& inst = kvCur();
    const char* what = record ? "record" : "resource";
    *partial = static_cast<int32_t>(actual);
    char line[256];
    std::snprintf(line, sizeof line, "WARNING: scndat() ignored partial %s at end of data file...", what);
    kvLogStatus(line, kLogLine);
    kvLogStatus(fcb->name, kLogLine);
    std::snprintf(line, sizeof line, "partial %s offset %x%08xx. actual size %u. expected size %u.", what,
                  static_cast<unsigned>(pos >> 32), static_cast<unsigned>(pos), static_cast<unsigned>(actual),
                  static_cast<unsigned>(expected));
    kvLogStatus(line, kLogLine);
    if (actual == 0) return;

    const auto length = static_cast<uint32_t>(actual);
    uint8_t* buffer = rblbuf(length);
    if (buffer == nullptr) {
        log_failure("space could not be allocated for record read buffer");
        return;
    }
    uint32_t done = 0;
    const int16_t rc = kviocount(0, fcb, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), buffer,
                                 static_cast<int32_t>(length), &done);
    if ((rc != 0 && rc != 36) || done != length) {
        log_failure("partial record read failed");
        return;
    }
    char name[kDumpNameBytes];
    if (!dump(fcb, pos, buffer, length, name)) return;
    kvLogStatus("Temporary file for partial record dump ...", kLogLine);
    kvLogStatus(name, kLogLine);

    std::memset(buffer, 0xFF, length);
    const uint16_t sysio = inst.sysiocod;
    if (ikvio81x(kIoModeWrite, fcb, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), buffer,
                 static_cast<int32_t>(length), nullptr, 0) != 0) {
        inst.sysiocod = sysio;
        log_failure("0xff overwrite failed");
        return;
    }
    *partial = -static_cast<int32_t>(length);
}
