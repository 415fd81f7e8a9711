// The file-information operations that nothing else in the engine calls:
// raw extended-header attributes, member names of a host by position, the
// state of a file number, the highest free pair of numbers, sizes in the
// status log and the copy of a header's identity words.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/superfile.h"

namespace {

constexpr int kAttrOffset = 304;            // the 8 bytes kind 0 returns
constexpr uint32_t kFeaturePacked = 0x40000;   // kind 1: layouts stored packed

bool number_free(const EngineInstanceState& inst, int32_t n)
{
    const FCB* f = inst.fcb_table[n];
    return f == nullptr || f->status == kFcbFree;
}

}  // namespace

int16_t kvGetFileAttr(int16_t filno, int32_t kind, void* buffer, int32_t* size)
{
    EngineInstanceState& inst = kvCur();
    if (kind != 0 && kind != 1) return kvfileerror(116);
    if (buffer == nullptr || size == nullptr) return kvfileerror(540);
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    const int32_t need = kind == 0 ? 8 : 1;
    if (*size < need) {
        *size = need;
        return kvfileerror(153);
    }
    auto* out = static_cast<uint8_t*>(buffer);
    if (kind == 0) {
        // the two words as stored: little-endian
        const uint32_t lo = xget32(f, kAttrOffset);
        const uint32_t hi = xget32(f, kAttrOffset + 4);
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<uint8_t>(lo >> (8 * i));
            out[4 + i] = static_cast<uint8_t>(hi >> (8 * i));
        }
    } else {
        out[0] = (xget32(f, xhdroff::kFileFeatures) & kFeaturePacked) != 0 ? 1 : 0;
    }
    *size = need;
    inst.uerr_cod = 0;
    return 0;
}

int16_t kvGetMemberName(int16_t host_filno, char* buffer, int32_t size, int32_t n)
{
    EngineInstanceState& inst = kvCur();
    if (buffer == nullptr) return kvfileerror(540);
    FCB* host = kvgetfcb(host_filno);
    if (host == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (hdr_superrole(host) != 1 || host_filno + 1 >= inst.file_table_size) return kvfileerror(411);
    if (n < 1) return kvfileerror(116);
    // the directory keys run in name order; the n-th is the n-th member
    uint8_t key[1024 + 8] = {};
    const auto directory = static_cast<int16_t>(host_filno + 1);
    // a position is its low word and the high-word cell: both 0 is the end
    inst.high_word = 0;
    bool found = FRSKEY(directory, key) != 0 || inst.high_word != 0;
    for (int32_t i = 1; found && i < n; ++i) {
        inst.high_word = 0;
        found = NXTKEY(directory, key) != 0 || inst.high_word != 0;
    }
    inst.high_word = 0;
    if (!found) return kvfileerror(101);
    const FCB* dir = inst.fcb_table[directory];
    const uint8_t pad = dir != nullptr ? dir->hdr[hdroff::kPadByte] : ' ';
    uint32_t length = kvmbrkeyk();
    if (length > 1024) length = 1024;
    while (length > 0 && (key[length - 1] == ' ' || key[length - 1] == pad)) --length;
    if (size < 1 || length >= static_cast<uint32_t>(size)) return kvfileerror(153);
    std::memcpy(buffer, key, length);
    buffer[length] = '\0';
    inst.uerr_cod = 0;
    return 0;
}

int16_t kvFileNumberState(int16_t number)
{
    EngineInstanceState& inst = kvCur();
    if (inst.fcb_table == nullptr) return 47;
    if (number < 0 || number >= inst.file_table_size) return 22;
    return number_free(inst, number) ? 0 : 46;
}

int16_t kvFindFreePair(int16_t n)
{
    EngineInstanceState& inst = kvCur();
    if (inst.fcb_table == nullptr) return -1;
    int32_t top = n < inst.file_table_size ? n : inst.file_table_size;
    for (int32_t k = top - 2; k >= 0; --k)
        if (number_free(inst, k) && number_free(inst, k + 1)) return static_cast<int16_t>(k);
    return -1;
}

void kvLogSizeMB(uint32_t ignored, const char* text, uint64_t bytes)
{
    (void)ignored;
    // the caller's text is printed as text, never used as a format
    char line[kLogMessageMax];
    std::snprintf(line, sizeof line, "%s %" PRIu64 ".%" PRIu64 " MB", text != nullptr ? text : "",
                  bytes / 1048576, bytes % 1048576 * 10 / 1048576);
    kvLogStatus(line, 0);
}

void kvCopyFileId(FCB* to, const FCB* from)
{
    if (to == nullptr || from == nullptr) return;
    hset32(to, hdroff::kFileId, hget32(from, hdroff::kFileId));
    hset32(to, hdroff::kFileId2, hget32(from, hdroff::kFileId2));
    hset32(to, hdroff::kCreateTime, hget32(from, hdroff::kCreateTime));
}
