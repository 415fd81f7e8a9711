// The small companions of the file information services: the open mode,
// free file numbers, the growth step, the directory part of a path and
// temporary names.
#include <cstring>

#include "base/helpers_files.h"
#include "base/instance.h"
#include "base/names.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/fileinfo_rules.h"
#include "files/header.h"
#include "files/header_io.h"
#include "isam/isam.h"

namespace {

constexpr uint32_t kRtModeChangeBlocked = 0x3C0000u;   // states in which mode 1 is refused
constexpr uint16_t kPermModeMask = 0x86F4;
constexpr uint16_t kModeVariable = 0x4;
constexpr uint16_t kModeFollows = 0x2;   // follows the file's current mode

}  // namespace

int16_t kvSetFileMode(int16_t filno, uint16_t mode)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (!info_is_exclusive(f)) return kvfileerror(62);
    if (hget16(f, hdroff::kMemberNo) > 0) return kvfileerror(23);
    const uint16_t current = hdr_filemode(f);
    if (mode == 1) {
        if (f->rtflags & kRtModeChangeBlocked) return kvfileerror(46);
        mode = static_cast<uint16_t>(current | kModeShared);
    }
    mode = static_cast<uint16_t>((mode & ~kModeFollows) | (current & kModeFollows));
    const bool variable = hdr_filetype(f) == kInfoTypeVariable;
    if (variable != ((mode & kModeVariable) != 0)) return kvfileerror(48);
    const uint16_t old_perm = hget16(f, hdroff::kPermMode);
    for (FCB* m = f; m != nullptr; m = m->nextmbr) {
        hset16(m, hdroff::kFileMode, mode);
        hset16(m, hdroff::kPermMode, static_cast<uint16_t>(mode & kPermModeMask));
    }
    for (FCB* m = f; m != nullptr; m = m->nextmbr) {
        const int16_t rc = kvwritehdr(m);
        if (rc == 0) continue;
        // the headers on disk keep the old mode: so does every FCB
        for (FCB* b = f; b != nullptr; b = b->nextmbr) {
            hset16(b, hdroff::kFileMode, current);
            hset16(b, hdroff::kPermMode, old_perm);
        }
        for (FCB* b = f; b != m; b = b->nextmbr) kvwritehdr(b);
        return kvfileerror(rc);
    }
    if (info_is_partition_host(f)) {
        const int16_t rc = kvpartsetinfo(f, filno, mode, 65535);
        if (rc != 0) return kvfileerror(rc);
    }
    inst.uerr_cod = 0;
    return 0;
}

uint16_t kvFreeFileNumber(int16_t count)
{
    EngineInstanceState& inst = kvCur();
    if (count < 1) {
        inst.uerr_cod = 22;
        return 0xFFFF;
    }
    const int32_t first = kvAllocFileNumbersNamed(-1, count - 1, 0, nullptr);
    if (first < 0) return 0xFFFF;
    inst.uerr_cod = 0;
    return static_cast<uint16_t>(first);
}

uint32_t kvChooseBlockSize(FCB* fcb, uint32_t request, uint32_t length)
{
    if (xget32(fcb, xhdroff::kExtSize) != 0) return 0;
    if (request > length && request >= 16384) return request;
    if (length <= 2048) return 16384;
    if (length <= 32768) return 32768;
    return length & 0xFFFF;
}

void kvDirectoryPart(char* name, char* copy)
{
    if (name == nullptr) return;
    char* text = name;
    if (copy != nullptr) {
        std::memmove(copy, name, std::strlen(name) + 1);
        text = copy;
    }
    size_t keep = std::strlen(text);
    while (keep > 0 && std::strchr("\\/:!", text[keep - 1]) == nullptr) --keep;
    text[keep] = '\0';
}

int16_t kvTempNameChecked(char* buffer, int32_t size)
{
    EngineInstanceState& inst = kvCur();
    if (kvTempFileName(buffer, size, nullptr) != 0) return static_cast<int16_t>(inst.uerr_cod);
    inst.uerr_cod = 0;
    return 0;
}

int16_t kvFileTagStub(int16_t filno, const char* text, int32_t length, int32_t kind)
{
    (void)filno;
    (void)text;
    (void)length;
    (void)kind;
    return 0;
}
