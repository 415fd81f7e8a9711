// Superfile members: the naming rules, the directory key, and the creation
// of members and of a new host's directory index.
//
// Invariant: a member exists exactly when its space unit holds its stored
// name and headers and (members after the directory) its key is in the
// directory index; a create that fails at any step gives its unit back and
// leaves the directory as it was.
#include "files/superfile.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/instance.h"
#include "base/winfile.h"
#include "files/close.h"
#include "files/create.h"
#include "files/create_steps.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/varrec.h"

namespace {

char separator_byte()
{
    const EngineInstanceState& inst = kvCur();
    return inst.member_separator != '\0' ? inst.member_separator : '!';
}

bool is_open(const FCB* f)
{
    return f != nullptr && (f->status == kFcbOpen || f->status == kFcbVirtClosed);
}

FCB* table_fcb(int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    if (filno < 0 || filno >= inst.file_table_size || inst.fcb_table == nullptr) return nullptr;
    return inst.fcb_table[filno];
}

// The directory index of an open host, or null.
FCB* directory_of(FCB* host)
{
    if (!is_open(host) || hdr_superrole(host) != 1) return nullptr;
    FCB* d = host->host;
    return is_open(d) && hdr_superrole(d) == 6 ? d : nullptr;
}

// The header area of a member: one header per physical file and the stored
// name before them.
uint32_t member_area(const FCB* host, int16_t further)
{
    const bool wide = (hdr_xmodebits(host) & (kXbExtended | kXbHuge)) != 0;
    return static_cast<uint32_t>(further + 1) * 128u * (wide ? 4u : 1u) + kvmbrkeyk();
}

uint64_t pos64(uint32_t high, uint32_t low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

// What kvcrembr changed in the host before the member's own create, so that
// a failure can put it back.
struct HostMark {
    uint32_t members;
    uint32_t dirpos;
};

void give_back(FCB* host, int16_t host_filno, uint64_t unit, const HostMark& mark)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t err = inst.uerr_cod;
    inst.high_word = static_cast<uint32_t>(unit >> 32);
    FREEVARREC(host_filno, static_cast<uint32_t>(unit));
    inst.high_word = 0;
    hset32(host, hdroff::kMemberCounter, mark.members);
    hset32(host, hdroff::kDirPos, mark.dirpos);
    inst.uerr_cod = err;
}

}  // namespace

int32_t kvsupsep(const char* name)
{
    if (name == nullptr) return 0;
    const char* at = std::strchr(name, separator_byte());
    return at == nullptr ? 0 : static_cast<int32_t>(at - name);
}

uint32_t kvmbrkeyk()
{
    const uint32_t k = kvCur().max_member_name;
    return k == 0 || k > kMemberKeyBytes ? kMemberKeyBytes : k;
}

int32_t kvmbrkey(const char* name, int32_t separator, int16_t host_filno, uint8_t* key)
{
    FCB* dir = directory_of(table_fcb(host_filno));
    if (name == nullptr || separator <= 0 || dir == nullptr) {
        if (key != nullptr) std::memset(key, ' ', kMemberKeyBytes);
        return 0;
    }
    std::memset(key, dir->hdr[hdroff::kPadByte], kMemberKeyBytes);
    const char* member = name + separator + 1;
    const size_t n = std::min(std::strlen(member), static_cast<size_t>(kMemberKeyBytes));
    std::memcpy(key, member, n);
    return separator;
}

uint32_t kvmbrkeylen(const uint8_t* key, FCB* host)
{
    const uint32_t k = kvmbrkeyk();
    FCB* dir = directory_of(host);
    const uint8_t pad = dir != nullptr ? dir->hdr[hdroff::kPadByte] : ' ';
    for (uint32_t i = k; i < kMemberKeyBytes; ++i) {
        if (key[i] != pad) return k + 1;
    }
    return k;
}

int16_t kvcrembr(uint64_t header_pos, int16_t host_filno, int16_t member_filno, const char* name,
                 const uint8_t* key, uint16_t length, uint16_t key_type, int16_t dup, int16_t further,
                 uint16_t mode)
{
    EngineInstanceState& inst = kvCur();
    FCB* host = table_fcb(host_filno);
    if (!is_open(host) || hdr_superrole(host) != 1) return kvfileerror(411);
    if (member_filno >= inst.file_table_size && member_filno >= 0) kvgrowfcbs(member_filno + 1);
    if (member_filno < 0 || member_filno >= inst.file_table_size) return kvfileerror(22);
    FCB* m = kvallocfcb(member_filno);
    if (m == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (m->status != kFcbFree) return kvfileerror(46);
    if (host->status == kFcbVirtClosed && kvreopen(host) != 0) return kvfileerror(38);

    // the kind is checked again by the create core; asked here, a refused
    // member takes no space of the host
    if (kvmemberkindmissing(host, mode)) return kvfileerror(419);
    const bool directory = key == nullptr;
    FCB* dir = directory_of(host);
    if (!directory) {
        if (dir == nullptr) return kvfileerror(411);
        if (kvmbrkeylen(key, host) > kvmbrkeyk()) return kvfileerror(418);
        inst.high_word = 0;
        const uint32_t found = kvfcbeqlkey(dir, key);
        const uint32_t found_high = inst.high_word;
        inst.high_word = 0;
        if (found != 0 || found_high != 0) return kvfileerror(key_type == kMemberDataKeyType ? 19 : 18);
        if (inst.uerr_cod != 0) return static_cast<int16_t>(inst.uerr_cod);
    } else if (hget32(host, hdroff::kMemberCounter) != 0 || dir != nullptr) {
        return kvfileerror(46);   // the host has its directory already
    }

    // the unit: whole pages holding the unit header, the stored name and
    // the headers, less the unit header
    const uint32_t page = static_cast<uint32_t>(inst.page_size);
    const uint32_t vh = kvvarhdrsize(host);
    const uint32_t unit_len = (vh + member_area(host, further) + page - 1) / page * page - vh;
    uint64_t unit = 0;
    if (header_pos != 0) {
        unit = header_pos - vh - kvmbrkeyk();
    } else {
        inst.high_word = 0;
        const uint32_t low = kvnewspace(host, host_filno, unit_len, page, kSpaceRecord, 0, 0);
        unit = pos64(inst.high_word, low);
        inst.high_word = 0;
        if (unit == 0) return kvfileerror(inst.uerr_cod != 0 ? inst.uerr_cod : 39);
    }
    const HostMark mark{hget32(host, hdroff::kMemberCounter), hget32(host, hdroff::kDirPos)};
    auto fail = [&](int16_t rc) {
        give_back(host, host_filno, unit, mark);
        return kvfileerror(rc);
    };
    VarRecHeader h{};
    int16_t rc = kvvhdrread(host, static_cast<uint32_t>(unit >> 32), static_cast<uint32_t>(unit), &h);
    if (rc != 0) return fail(rc);
    h.record_length = unit_len;
    rc = kvvhdrwrite(host, static_cast<uint32_t>(unit >> 32), static_cast<uint32_t>(unit), &h);
    if (rc != 0) return fail(rc);
    const uint64_t name_pos = unit + vh;
    if (!directory) {
        rc = kvrecioofs(kIoModeWrite, host, static_cast<uint32_t>(name_pos >> 32),
                        static_cast<uint32_t>(name_pos), const_cast<uint8_t*>(key),
                        static_cast<int32_t>(kvmbrkeyk()), static_cast<int32_t>(vh));
        if (rc != 0) return fail(rc);
    }

    const uint64_t pos = name_pos + kvmbrkeyk();
    const uint32_t id = mark.members + 1;
    hset32(host, hdroff::kMemberCounter, id);
    if (id == 1) {
        if ((pos >> 32) != 0) kvInternalError(8993);
        hset32(host, hdroff::kDirPos, static_cast<uint32_t>(pos));
    }

    CreateRun r(member_filno, name != nullptr ? name : "", static_cast<uint16_t>(mode | 0x2), 0);
    r.host = host;
    r.member_pos = pos;
    r.member_id = id;
    r.member = true;
    r.arg = kvXcreDefaults();
    rc = r.prepare();
    if (rc == 0) {
        rc = key_type == kMemberDataKeyType
                 ? kvcreatedatacore(r, length)
                 : kvcreateindexcore(r, static_cast<int16_t>(length), key_type, dup, further);
    }
    if (rc == 0 && !directory) {
        inst.high_word = static_cast<uint32_t>(pos >> 32);
        rc = ADDKEYPOS(static_cast<uint16_t>(host_filno + 1), key, static_cast<uint32_t>(pos), kAddDirectory);
        inst.high_word = 0;
    }
    if (rc == 0 && (hdr_filemode(host) & 0x40)) rc = kvwritehdr(host);
    if (rc != 0) {
        if (r.counted) {
            // the member is open and counted: closed here, as it has no disk
            // file of its own for the run's undo to remove
            const uint16_t saved = inst.uerr_cod;
            kvclosefcb(member_filno, 0, kCloseKeepSegments);
            inst.uerr_cod = saved;
            r.counted = false;
        }
        r.end(rc);
        return fail(rc);
    }
    r.fcb->host = host;
    r.fcb->rtflags2 |= kRt2SuperMember;
    if (directory) host->host = r.fcb;
    return r.end(0);
}

int16_t kvcredir(uint64_t header_pos, int16_t host_filno, uint16_t mode)
{
    EngineInstanceState& inst = kvCur();
    if (inst.uerr_cod != 0 || (mode & 0x200) == 0) return static_cast<int16_t>(inst.uerr_cod);
    const uint32_t k = kvmbrkeyk();
    const int16_t rc = kvcrembr(header_pos, host_filno, static_cast<int16_t>(host_filno + 1), nullptr, nullptr,
                                static_cast<uint16_t>(k), k >= 256 ? 16 : 28, 0, 0,
                                static_cast<uint16_t>((mode & ~0x200u) | 0x1800u));
    if (rc == 0) return 0;
    if (FCB* host = table_fcb(host_filno); is_open(host)) {
        kvMarkForDelete(host);
        kvDeleteOpenFile(host);
    }
    return kvfileerror(rc);
}

int16_t kvcreatemember(CreateRun& r, uint16_t length, uint16_t key_type, int16_t dup, int16_t further)
{
    EngineInstanceState& inst = kvCur();
    if (r.mode & 0x200) return kvfileerror(414);
    const int32_t sep = kvsupsep(r.name);
    if (sep <= 0) return kvfileerror(413);
    char host_name[kFcbNameBytes];
    std::memcpy(host_name, r.name, static_cast<size_t>(sep));
    host_name[sep] = '\0';
    int16_t host = kvfindopen(host_name);
    if (host < 0) {
        // the host is opened on its own, in the highest free number
        inst.uerr_cod = 0;
        const int16_t rc = kvOpenInTopSlot(nullptr, r.filno, r.name, 0);
        if (rc != 0) return kvfileerror(rc);
        host = kvfindopen(host_name);
        if (host < 0) return kvfileerror(413);
    }
    uint8_t key[kMemberKeyBytes];
    inst.uerr_cod = 0;
    if (kvmbrkey(r.name, sep, host, key) == 0) return kvfileerror(411);
    return kvcrembr(0, host, r.filno, r.name, key, length, key_type, dup, further, r.mode);
}
