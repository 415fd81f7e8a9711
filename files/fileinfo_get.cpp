// Reading an open file's descriptive values and names.
//
// Every value is read from the header image, the FCB or the file's ISAM key
// map entry; nothing here changes the file, only the cached first and last
// active member numbers of a partitioned host.
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/helpers_bytes.h"
#include "base/instance.h"
#include "files/defblocks.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/fileinfo_rules.h"
#include "files/header.h"
#include "files/records.h"
#include "isam/isam.h"

namespace {

constexpr uint32_t kFailed = 0xFFFFFFFFu;

uint32_t fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return kFailed;
}

uint32_t low_high(uint64_t value)
{
    kvCur().high_word = static_cast<uint32_t>(value >> 32);
    return static_cast<uint32_t>(value);
}

const IsamKeyMap* key_map(int16_t filno)
{
    const EngineInstanceState& inst = kvCur();
    return inst.key_maps != nullptr ? &inst.key_maps[filno] : nullptr;
}

// Modes 38..40 on a partitioned host's member table: the first (38) or
// last (39) active member number, or the number of active members (40).
uint32_t partition_members(FCB* f, int16_t mode)
{
    if (!info_is_partition_host(f)) return fail(713);
    if (hdr_filetype(f) == kInfoTypeIndex) return fail(48);
    if (f->ptmbr == nullptr) return mode == 40 ? 0 : fail(715);
    const int32_t rows = f->ptcur;
    auto active = [&](int32_t i) { return f->ptmbr[i].state == kMemberClosed || f->ptmbr[i].state == kMemberOpen; };
    auto number = [&](int32_t i) { return f->pt_base + i; };
    if (mode == 38 || mode == 39) {
        int32_t& cached = mode == 38 ? f->pt_first : f->pt_last;
        if (cached != -1) return static_cast<uint32_t>(cached);
        for (int32_t k = 0; k < rows; ++k) {
            const int32_t i = mode == 38 ? k : rows - 1 - k;
            if (active(i)) return static_cast<uint32_t>(cached = number(i));
        }
        return fail(715);
    }
    int32_t from = 0;
    int32_t to = rows - 1;
    if (f->pt_first != -1 && f->pt_last != -1) {
        from = std::max(from, f->pt_first - f->pt_base);
        to = std::min(to, f->pt_last - f->pt_base);
    }
    uint32_t count = 0;
    for (int32_t i = from; i <= to; ++i) {
        if (!active(i)) continue;
        ++count;
        if (f->pt_first == -1 || number(i) < f->pt_first) f->pt_first = number(i);
        if (f->pt_last == -1 || number(i) > f->pt_last) f->pt_last = number(i);
    }
    return count;
}

// Mode 31, by file kind.
uint32_t kind_word(FCB* f)
{
    const uint16_t type = hdr_filetype(f);
    if (hdr_superrole(f) & 0x2) {
        // a member's or directory's counter word; an index member has none
        if (type == kInfoTypeIndex && hdr_superrole(f) != kInfoRoleDirectory) return fail(48);
        return low_high(hget64(f, hdroff::kMemberCounter));
    }
    if (type == kInfoTypeIndex) return fail(48);
    if (type == kInfoTypeVariable) return f->nodesize;
    return kvfstrecpos(f);
}

}  // namespace

uint32_t kvGetFileInfo(int16_t filno, int16_t mode)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    inst.high_word = 0;
    if (f == nullptr) return kFailed;
    if (mode < 0 || mode > 41 || mode == 8 || mode == 9 || mode == 19) return fail(116);
    inst.uerr_cod = 0;
    const IsamKeyMap* map = key_map(filno);
    const RecordLayoutDef* layout = f->layoutlen >= sizeof(RecordLayoutDef)
                                        ? reinterpret_cast<const RecordLayoutDef*>(f->layout)
                                        : nullptr;
    switch (mode) {
    case 0: return hget16(f, hdroff::kRecLen);
    case 1: return hget16(f, hdroff::kKeyLen);
    case 2: return hdr_filetype(f);
    case 3: return hdr_filemode(f);
    case 4: return map ? static_cast<uint16_t>(map->kv_rvmap) : 0;
    case 5: return f->hdr[hdroff::kKeyFlags];
    case 6: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(f->dupflag)));
    case 7: return map ? map->key_flags : 0;
    case 10: return low_high(hget64(f, hdroff::kNumrec) + 1);
    case 11: return low_high(hget64(f, hdroff::kPhyrec) + 1);
    case 12: return f->nodesize;
    case 13: return hget16(f, hdroff::kMemberNo);
    case 14: return f->hdr[hdroff::kPadByte];
    case 15: return layout ? layout->pad_byte : 0;
    case 16: return layout ? layout->delimiter : ' ';
    case 17: return f->mirrorstate;
    case 18: return map ? map->relative_key : 0;
    case 20: return hget32(f, hdroff::kFeatures);
    case 21: {
        if (layout) return layout->alignment;
        const uint8_t a = f->hdr[hdroff::kLayoutBytes + 1];
        return a != 0 ? a : 8;
    }
    case 22: return hget16(f, hdroff::kExtStep);
    case 23: return hdr_superrole(f);
    case 24: return hget32(f, hdroff::kMemberId);
    case 25: return f->hdr[hdroff::kUpdFlag];
    case 26: return hdr_xmodebits(f);
    case 27: return xget32(f, xhdroff::kExtSize);
    case 28: return xget32(f, xhdroff::kFirstExt);
    case 29: return hget16(f, hdroff::kMembers);
    case 30:
        if (!info_is_partition_host(f) || hdr_filetype(f) == kInfoTypeIndex) return fail(48);
        return xget32(f, xhdroff::kPartParam);
    case 31: return kind_word(f);
    case 32: return fail(454);
    case 33: return hdr_xmode(f);
    case 34: return xget32(f, xhdroff::kFileFeatures);
    case 35: return hget32(f, hdroff::kFileId);
    case 36: return hget32(f, hdroff::kCreateTime);
    case 37: return hget32(f, hdroff::kFileId2);
    case 38:
    case 39:
    case 40: return partition_members(f, mode);
    case 41: return xget16(f, xhdroff::kLayoutVersion);
    default: return fail(116);
    }
}

namespace {

// Kinds 7 and 8: the extensions stored with the file's definition.
int16_t stored_extension(int16_t filno, char* buffer, int32_t size, int32_t kind, FCB* f)
{
    EngineInstanceState& inst = kvCur();
    buffer[0] = '\0';
    uint32_t length = 0;
    uint8_t* image = kvReadSystemResource(filno, &length, 0, 0);
    if (image == nullptr) return static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : 438);
    char data_ext[kFcbNameBytes] = {};
    char index_ext[kFcbNameBytes] = {};
    uint32_t used = 0;
    // mode 1 takes the image over and frees it
    IFIL* ifil = kvifilunpack(image, data_ext, index_ext, hget32(fcb_physical(f), hdroff::kFeatures), length, &used, 1);
    if (ifil == nullptr) return static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : 438);
    kvFree(ifil);
    const char* ext = kind == kNameDataExt ? data_ext : index_ext;
    if (std::strlen(ext) >= static_cast<size_t>(size)) return kvfileerror(153);
    kvStrCopy(buffer, ext, static_cast<uint32_t>(size));
    return 0;
}

}  // namespace

int16_t kvGetFileName(int16_t filno, char* buffer, int32_t size, int32_t kind)
{
    EngineInstanceState& inst = kvCur();
    if (kind >= 128 || kind < 0) return kvfileerror(116);
    if (buffer == nullptr) return kvfileerror(540);
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    const IsamKeyMap* map = key_map(filno);
    const char* text = nullptr;
    switch (kind) {
    case kNameFile: text = f->name; break;
    case kNameMirror: text = f->mirrorname != nullptr ? f->mirrorname : ""; break;
    case kNameFirstField: text = map ? map->first_field : nullptr; break;
    case kNameLastField: text = map ? map->last_field : nullptr; break;
    case kNameIndex: text = map ? map->index_name : nullptr; break;
    case kNameDataExt:
    case kNameIndexExt: {
        if (size < 1) return kvfileerror(153);
        const int16_t rc = stored_extension(filno, buffer, size, kind, f);
        inst.uerr_cod = static_cast<uint16_t>(rc);
        return rc;
    }
    default: return kvfileerror(116);
    }
    if (text == nullptr) text = "";
    if (size < 1 || std::strlen(text) >= static_cast<size_t>(size)) return kvfileerror(153);
    kvStrCopy(buffer, text, static_cast<uint32_t>(size));
    inst.uerr_cod = 0;
    return 0;
}
