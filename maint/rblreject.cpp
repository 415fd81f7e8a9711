// The index rebuild's reject stream: reject entries (position, length,
// image) for the purge, and the text listings otherwise.
//
// Invariants:
// - A reject entry is the position's high word (only with 8-byte
//   positions), its low word and the record length, each a u32 in machine
//   (little-endian) order, then exactly that many image bytes.
// - A position is listed as an unsigned 64-bit value: a file beyond 2 GB
//   never shows a negative or truncated position.
#include "maint/rblreject.h"

#include <cinttypes>
#include <cstring>

#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "files/header.h"
#include "maint/rblwalk.h"
#include "maint/rebuild.h"

namespace rbl {

void list_duplicate_heading(FILE* out, const char* data_name, int32_t keyno)
{
    std::fprintf(out, "\nDuplicate key(s) found for %s, keyno=%d:\n", data_name, keyno);
}

void list_serial_heading(FILE* out, const char* data_name, int32_t keyno)
{
    std::fprintf(out, "\nBad serial number(s) found for %s, keyno=%d:\n", data_name, keyno);
}

void list_duplicate(FILE* out, uint64_t pos, int32_t record_length, const uint8_t* key, uint32_t key_length)
{
    std::fprintf(out, "key value rejected for recpos=%04x-%08xx record length %d\n", static_cast<uint32_t>(pos >> 32),
                 static_cast<uint32_t>(pos), record_length);
    for (uint32_t at = 0; at < key_length; at += 16) {
        const uint32_t n = key_length - at < 16 ? key_length - at : 16;
        std::fputc('\t', out);
        for (uint32_t i = 0; i < n; ++i) std::fprintf(out, "%02x ", key[at + i]);
        std::fputs("   ", out);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t c = key[at + i];
            std::fputc(c >= 0x20 && c <= 0x7E ? c : '.', out);
        }
        std::fputc('\n', out);
    }
    std::fputc('\n', out);
}

void list_serial(FILE* out, uint64_t pos, int32_t record_length, bool memory_file)
{
    if (memory_file) {
        std::fprintf(out, "serial number rejected for recpos=%" PRIu64 " (%" PRIx64 "x)\n", pos, pos);
        return;
    }
    std::fprintf(out, "serial number rejected for recpos=%" PRIu64 " (%" PRIx64 "x) record length %d\n", pos, pos,
                 record_length);
}

void list_totals(FILE* out, int32_t keyno, int32_t duplicates, int32_t bad_serials)
{
    if (duplicates != 0) std::fprintf(out, "\nkeyno=%d: %ld entries rejected (duplicates).", keyno, long{duplicates});
    if (bad_serials != 0)
        std::fprintf(out, "\nkeyno=%d: %ld entries rejected (bad serial numbers).", keyno, long{bad_serials});
}

}  // namespace rbl

int16_t rblrejwrite(int32_t huge, uint32_t pos_high, uint32_t pos_low, uint32_t length, void** reject)
{
    EngineInstanceState& inst = kvCur();
    FILE* out = reject != nullptr ? static_cast<FILE*>(*reject) : nullptr;
    bool written =
        out != nullptr && (length == 0 || (inst.rebuild_buffer != nullptr && length <= inst.rebuild_buffer_size));
    if (written) {
        uint8_t head[12];
        uint32_t n = 0;
        if (huge != 0) {
            wr32(head, pos_high);
            n = 4;
        }
        wr32(head + n, pos_low);
        wr32(head + n + 4, length);
        n += 8;
        written = std::fwrite(head, 1, n, out) == n &&
                  (length == 0 || std::fwrite(inst.rebuild_buffer, 1, length, out) == length);
    }
    if (written) return 0;
    const uint16_t code = kvLogStatus("Could not write rebuild-duplicate-key temporary file", 37);
    inst.uerr_cod = code;
    return static_cast<int16_t>(code);
}

int16_t rblreject(void** reject, int32_t reserved, FCB* data, uint32_t pos_high, uint32_t pos_low, int16_t datno)
{
    (void)reserved;
    uint8_t* image = nullptr;
    uint32_t length = 0;
    const uint16_t rc = rbl::read_record(datno, data, rbl::pos64(pos_high, pos_low), &image, &length);
    if (rc != 0) {
        kvCur().uerr_cod = rc;
        return static_cast<int16_t>(rc);
    }
    return rblrejwrite(hdr_is_huge(data) ? 1 : 0, pos_high, pos_low, length, reject);
}
