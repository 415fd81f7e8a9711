// Renaming a member inside its host and the host's part of deleting one.
//
// The directory key and the stored name in front of the member's headers
// are the same K bytes (the name padded with the directory's pad byte), so a
// rename rewrites exactly those K bytes and never the unit header before
// them.
#include <algorithm>
#include <cstring>

#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/superfile.h"
#include "files/varrec.h"

namespace {

uint64_t take_high(uint32_t low)
{
    EngineInstanceState& inst = kvCur();
    const uint64_t pos = (static_cast<uint64_t>(inst.high_word) << 32) | low;
    inst.high_word = 0;
    return pos;
}

// The directory key of a member part: the name, then the pad byte.
void member_key(const FCB* dir, const char* member, uint8_t* key)
{
    std::memset(key, dir->hdr[hdroff::kPadByte], kMemberKeyBytes);
    std::memcpy(key, member, std::min(std::strlen(member), static_cast<size_t>(kMemberKeyBytes)));
}

int16_t add_key(int16_t dir_filno, const uint8_t* key, uint64_t pos)
{
    kvCur().high_word = static_cast<uint32_t>(pos >> 32);
    const int16_t rc = ADDKEYPOS(static_cast<uint16_t>(dir_filno), key, static_cast<uint32_t>(pos), kAddDirectory);
    kvCur().high_word = 0;
    return rc;
}

int16_t delete_key(int16_t dir_filno, const uint8_t* key, uint64_t pos)
{
    kvCur().high_word = static_cast<uint32_t>(pos >> 32);
    const int16_t rc = DELKEYPOS(static_cast<uint16_t>(dir_filno), key, static_cast<uint32_t>(pos));
    kvCur().high_word = 0;
    return rc;
}

FCB* open_directory(FCB* host)
{
    if (host == nullptr || hdr_superrole(host) != 1) return nullptr;
    FCB* d = host->host;
    if (d == nullptr || hdr_superrole(d) != 6 || (d->status != kFcbOpen && d->status != kFcbVirtClosed)) return nullptr;
    return d;
}

}  // namespace

int16_t kvrenmbr(int16_t member_filno, const char* current_name, const char* new_name)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(member_filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (hdr_superrole(f) != 2) return kvfileerror(48);
    if (hdr_filemode(f) & (0x1 | 0x8)) return kvfileerror(62);
    if (current_name == nullptr || new_name == nullptr) return kvfileerror(418);
    FCB* host = f->host;
    FCB* dir = open_directory(host);
    if (dir == nullptr) return kvfileerror(411);

    // the stored name is K bytes: a member whose header says otherwise
    // would have its unit header overwritten
    const uint32_t k = kvmbrkeyk();
    const uint32_t stored = hget16(f, hdroff::kMaxNameLen);
    if (stored != k) return kvfileerror(418);
    const char* bang = std::strchr(f->name, '!');
    if (bang == nullptr) return kvfileerror(418);
    const size_t prefix = static_cast<size_t>(bang - f->name) + 1;
    if (prefix + std::strlen(new_name) >= stored || std::strlen(current_name) > k) return kvfileerror(418);

    uint8_t old_key[kMemberKeyBytes];
    uint8_t new_key[kMemberKeyBytes];
    member_key(dir, current_name, old_key);
    member_key(dir, new_name, new_key);
    const int16_t dir_filno = dir->filno;
    inst.high_word = 0;
    const uint64_t pos = take_high(EQLKEY(dir_filno, old_key));
    if (pos == 0) return kvfileerror(inst.uerr_cod != 0 ? inst.uerr_cod : 67);
    if (pos != hdr_position(f)) return kvfileerror(67);

    int16_t add_rc = 0;
    int16_t rc = delete_key(dir_filno, old_key, pos);
    if (rc == 0) rc = add_rc = add_key(dir_filno, new_key, pos);
    if (rc == 0) {
        const uint64_t name_pos = pos - k;
        rc = kvrecioofs(kIoModeWrite, host, static_cast<uint32_t>(name_pos >> 32), static_cast<uint32_t>(name_pos),
                        new_key, static_cast<int32_t>(k), static_cast<int32_t>(kvvarhdrsize(host)));
    }
    if (rc != 0) {
        if ((hdr_filemode(host) & 0x10) == 0) {
            const uint16_t saved = inst.uerr_cod;
            if (add_rc != 2) delete_key(dir_filno, new_key, pos);
            add_key(dir_filno, old_key, pos);
            inst.uerr_cod = saved;
        }
        return kvfileerror(rc);
    }

    char renamed[kFcbNameBytes];
    std::memcpy(renamed, f->name, prefix);
    std::strncpy(renamed + prefix, new_name, sizeof renamed - prefix - 1);
    renamed[sizeof renamed - 1] = '\0';
    std::memcpy(f->name, renamed, sizeof renamed);
    inst.uerr_cod = 0;
    return 0;
}

int16_t kvmbrdelete(FCB* host, const char* name)
{
    EngineInstanceState& inst = kvCur();
    FCB* dir = open_directory(host);
    if (dir == nullptr) return kvfileerror(411);
    const int32_t sep = kvsupsep(name);
    if (sep <= 0) return kvfileerror(67);
    uint8_t key[kMemberKeyBytes];
    kvmbrkey(name, sep, host->filno, key);
    inst.high_word = 0;
    inst.uerr_cod = 0;
    const uint64_t pos = take_high(EQLKEY(dir->filno, key));
    if (pos == 0) return kvfileerror(inst.uerr_cod != 0 ? inst.uerr_cod : 67);
    int16_t rc = delete_key(dir->filno, key, pos);
    if (rc != 0) return kvfileerror(rc);
    const uint64_t unit = pos - hget16(host, hdroff::kMaxNameLen) - kvvarhdrsize(host);
    VarRecHeader h{};
    rc = kvvhdrread(host, static_cast<uint32_t>(unit >> 32), static_cast<uint32_t>(unit), &h);
    if (rc == 0) {
        h.mark = VR_FREE_MARK;
        rc = kvvhdrwrite(host, static_cast<uint32_t>(unit >> 32), static_cast<uint32_t>(unit), &h);
    }
    if (rc != 0) return kvfileerror(rc);
    inst.uerr_cod = 0;
    return 0;
}
