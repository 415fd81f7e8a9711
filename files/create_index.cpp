// Creating index files and defining their further members.
#include <cstring>

#include "base/instance.h"
#include "base/winfile.h"
#include "crypto/file_keys.h"
#include "files/close.h"
#include "files/create.h"
#include "files/create_steps.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/filehelpers.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keygeom.h"
#include "files/nodepool.h"
#include "files/open.h"
#include "files/segments.h"
#include "files/superfile.h"

namespace {

// x-mode bits a replaceable index refuses.
constexpr uint32_t kXmNotReplaceable = 0xE00608u;

uint32_t allowed_key_flags(uint32_t flags)
{
    if ((kvCur().optflags & 0xC000u) == 0) flags &= ~0x60u;
    return flags;
}

// An existing file that was itself created as a replaceable index.
bool is_replaceable_index(const char* name)
{
    FCB probe{};
    if (kvfcbname(&probe, name) != 0) return false;
    const uint16_t saved = kvCur().uerr_cod;
    const int16_t rc = kvopenalone(8, &probe);
    kvCur().uerr_cod = saved;
    const bool replaceable = rc == 0 && hdr_filetype(&probe) == 1 &&
                             (xget32(&probe, xhdroff::kFileFeatures) & 0x100001u) == 0x100001u;
    if (probe.oshandle >= 0) kvOsCloseFile(&probe, probe.oshandle);
    return replaceable;
}

int16_t physical_index_create(CreateRun& r, int16_t keylen, uint32_t keyflags, int16_t keykind, int16_t members)
{
    EngineInstanceState& inst = kvCur();
    uint16_t mode = static_cast<uint16_t>(r.mode & 0x7FF6);
    if (members > 127 || members < 0) return 23;
    if (r.filno < 0 || r.filno + members >= inst.file_table_size) return 22;
    if (keykind > 5 || keykind < 0) return 115;
    if (r.host != nullptr && kvmemberkindmissing(r.host, mode)) return 419;
    if (r.block->segmax > 1 && (r.block->x8mode & 0x200000u) == 0) return 977;
    keyflags = allowed_key_flags(keyflags);

    // The numbers taken keep nothing of the files they held before: an FCB
    // freed by a close still holds its old member chain, which a memberless
    // index must not take over (its members would become 'm' below, and
    // their numbers refuse the next create with 46).
    FCB* f = r.take_fcb(r.filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    f->nextmbr = nullptr;
    FCB* last = f;
    for (int16_t k = 1; k <= members; ++k) {
        FCB* m = r.take_fcb(static_cast<int16_t>(r.filno + k));
        if (m == nullptr) return static_cast<int16_t>(inst.uerr_cod);
        m->first = f;
        m->nextmbr = nullptr;
        m->host = nullptr;
        last->nextmbr = m;
        last = m;
    }
    FCB* chain = f->nextmbr;
    hset16(f, hdroff::kSuperRole, r.host == nullptr ? 0 : r.member_id == 1 ? 6 : 2);

    XCREblk scratch{};
    int header_kind = 0;
    int width = 0;
    // a member takes its header kind from its host
    XCREblk* x = kvhdrfromxcre(f, r.host, r.host != nullptr ? nullptr : r.block, &scratch, &header_kind, &width,
                               &mode, 0);
    if (r.mirror && (x->x8mode & 0x8)) return 552;
    const bool extended = (x->x8mode & 0x10000u) == 0;
    const uint32_t opts = x->callopts;
    uint32_t features = 0;
    if (opts & kXcOptReplaceable) features |= 0x100001u;
    if (opts & (kXcOptCompressed | kXcOptVarOption)) return 944;
    if (opts & kXcOptNoShared) {
        if (mode & 0x20) return 48;
        features |= kXcOptNoShared;
    }
    xset32(f, xhdroff::kFileFeatures, features);
    hset32(f, hdroff::kFeatures, extended ? 0x9A8u : 0xA8u);
    r.init_fcb_words(f, mode);
    f->nextmbr = chain;
    if (mode & 0x10) x->x8mode |= 0x400;
    if (mode & 0x20) x->x8mode |= 0x200;
    mode &= static_cast<uint16_t>(~0x30u);
    if ((x->x8mode & 0x600) == 0) x->x8mode &= ~kXmA1Format;
    hset16(f, hdroff::kXModeBits, static_cast<uint16_t>(x->x8mode & 0xFFFF));
    xset32(f, xhdroff::kXMode, x->x8mode);
    if (!extended) {
        std::memset(f->xhdr, 0, kXhdrBytes);
        hset16(f, hdroff::kXModeBits, static_cast<uint16_t>(hdr_xmodebits(f) & ~kXbExtMask));
    }
    hset16(f, hdroff::kFileType, 1);
    hset16(f, hdroff::kMembers, static_cast<uint16_t>(members));
    hset16(f, hdroff::kMemberNo, 0);
    hset16(f, hdroff::kRecLen, 0);
    hset16(f, hdroff::kFileMode, mode);
    hset16(f, hdroff::kPermMode, static_cast<uint16_t>(mode & 0x86F4));
    kvsethdrlens(f);
    f->nodesize = static_cast<uint32_t>(inst.page_size);
    if (r.host != nullptr) f->nodesize -= hdr_is_huge(f) ? 22 : 18;
    const uint16_t code = kvnodsizfld(f);
    if (code == 0) return 668;
    hset16(f, hdroff::kNodeSizeCode, code);
    if (extended) xset32(f, xhdroff::kStatVersion, 4);
    f->hdrpos2_low = 12;
    f->hdrpos2_high = 0;
    f->dupflag = static_cast<uint8_t>(keykind & 1);
    int16_t rc = kvkeyparms(f, keylen, keykind, keyflags, (x->x8mode & 0x600) != 0);
    if (rc != 0) return rc;
    f->hdr[hdroff::kKeyFlag10] = static_cast<uint8_t>(keyflags & 0x10);

    rc = r.host != nullptr ? r.place_member(f) : r.create_files(f, kCreateIndex, mode, opts);
    if (rc == 18 && r.host == nullptr && (opts & kXcOptReplaceable) && is_replaceable_index(f->name)) {
        kvRemoveFile(f->name);
        inst.uerr_cod = 0;
        rc = r.create_files(f, kCreateIndex, mode, opts);
    }
    if (rc != 0) return rc;
    rc = kvkeybufs(f, static_cast<int16_t>(keylen + ((keyflags & 0x4) ? 1 : 0) + ((keyflags & 0x8) ? 1 : 0)));
    if (rc != 0) return rc;
    const uint32_t keep_keylen = hget16(f, hdroff::kKeyLen);
    const uint8_t keep[4] = {f->hdr[hdroff::kKeyFlags], f->hdr[hdroff::kKeyKind], f->hdr[hdroff::kPadByte],
                             f->hdr[hdroff::kKeyFlag10]};
    kvhdrclear(f);
    hset32(f, hdroff::kMemberId, r.member_id);
    hset16(f, hdroff::kKeyLen, static_cast<uint16_t>(keep_keylen));
    f->hdr[hdroff::kKeyFlags] = keep[0];
    f->hdr[hdroff::kKeyKind] = keep[1];
    f->hdr[hdroff::kPadByte] = keep[2];
    f->hdr[hdroff::kKeyFlag10] = keep[3];
    f->defblock = nullptr;
    f->status = kFcbOpen;
    r.set_logical_end(f, kvfirstnode(f) - 1u);
    f->posshift = kvposshift(f);
    r.set_step(f, f->nodesize);
    if (hdr_xmodebits(f) & kXbSegmented) {
        rc = kvsegcreate(f);
        if (rc != 0) return kvfreesegs(f, rc);
    }
    if (r.host != nullptr) r.member_ends(f);
    rc = r.finish_header(f);
    if (rc != 0 && f->seg_handles != nullptr) kvfreesegs(f, rc);
    if (rc != 0) return rc;
    if (inst.optflags & 0x1) f->rtflags3 |= kRt3RestrictedClose;
    for (FCB* m = f->nextmbr; m != nullptr; m = m->nextmbr) m->status = kFcbMemberNew;
    return 0;
}

}  // namespace

int16_t kvcreateindexcore(CreateRun& r, int16_t keylen, uint32_t keyflags, int16_t keykind, int16_t members)
{
    return physical_index_create(r, keylen, keyflags, keykind, members);
}

int16_t CREATEIDXFILX(int16_t filno, const char* name, int16_t keylen, int16_t keyflags, int16_t keykind,
                      int16_t members, uint16_t extsize, uint16_t mode, uint32_t access, const char* group,
                      const char* password, XCREblk* xcre)
{
    (void)access;
    (void)group;
    (void)password;
    CreateRun r(filno, name, mode, extsize);
    int16_t rc = r.begin(xcre);
    if (rc == 0) rc = r.memory_by_name();
    if (rc == 0 && (r.block->x8mode & 0x80000000u)) {
        // a memory index: a bucket for each node buffer
        rc = kvfileerror(454);
    }
    if (rc == 0) rc = r.prepare();
    if (rc == 0) r.block->callopts &= ~(kXcOptCompressed | kXcOptVarOption);
    if (rc == 0 && (r.block->callopts & kXcOptReplaceable) &&
        ((r.block->x8mode & kXmNotReplaceable) || r.mirror || r.member)) {
        rc = 749;
    }
    if (rc == 0) rc = kvCheckFileKeyWord(r.block->enckey, r.mode, r.block->x8mode);
    if (rc == 0 && r.member) {
        return kvcreatemember(r, static_cast<uint16_t>(keylen), static_cast<uint16_t>(keyflags), keykind, members);
    }
    if (rc == 0) rc = physical_index_create(r, keylen, static_cast<uint16_t>(keyflags), keykind, members);
    if (rc == 0) rc = r.after_create();
    if (rc == 0 && r.encrypt_wanted()) rc = kvAddFileEncryptionRes(r.fcb, r.block->enckey, r.filno);
    if (rc == 0) rc = r.add_segment_resource();
    return r.end(rc);
}

int16_t CREATEIDXMBR(int16_t keyno, int16_t keylen, int16_t keyflags, int16_t keykind, int16_t member)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(keyno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    int16_t rc = kvmarkupd(f);
    if (rc != 0) return kvfileerror(rc);
    if (hdr_filetype(f) != 1) return kvfileerror(48);
    if (member < 1) return kvfileerror(23);
    if (hdr_filemode(f) & 0x21) return kvfileerror(62);
    if (member > hget16(f, hdroff::kMembers)) return kvfileerror(23);
    if (keykind > 5 || keykind < 0) return kvfileerror(115);
    FCB* m = f->nextmbr;
    for (int16_t k = 1; k < member && m != nullptr; ++k) m = m->nextmbr;
    if (m == nullptr || m->status != kFcbMemberNew) return kvfileerror(46);

    const bool extended = hdr_is_extended(f);
    const uint32_t flags = allowed_key_flags(static_cast<uint16_t>(keyflags));
    auto fail = [&](int16_t code) {
        kvfreekeybufs(m);
        m->status = kFcbMemberNew;
        return kvfileerror(code);
    };
    std::memset(m->hdr, 0, kHdrBytes);
    std::memset(m->xhdr, 0, kXhdrBytes);
    if (extended) std::memcpy(m->xhdr + xhdroff::kMark, kXhdrMark, 4);
    xset32(m, xhdroff::kXMode, hdr_xmode(f));
    xset32(m, xhdroff::kFileFeatures, xget32(f, xhdroff::kFileFeatures));
    xset32(m, xhdroff::kPartMemberParam, xget32(f, xhdroff::kPartMemberParam));
    m->rechdrsize = f->rechdrsize;
    m->reshdrsize = f->reshdrsize;
    m->posshift = f->posshift;
    hset32(m, hdroff::kMemberId, hget32(f, hdroff::kMemberId));
    hset16(m, hdroff::kSuperRole, hdr_superrole(f));
    m->host = f->host;
    m->nodesize = f->nodesize;
    hset16(m, hdroff::kNodeSizeCode, hget16(f, hdroff::kNodeSizeCode));
    hset16(m, hdroff::kRecLen, hget16(f, hdroff::kRecLen));
    hset16(m, hdroff::kXModeBits, static_cast<uint16_t>(hdr_xmodebits(f) & ~kXbMirror));
    hset32(m, hdroff::kFeatures, hget32(f, hdroff::kFeatures) & ~0x20000u);
    hset16(m, hdroff::kMemberNo, static_cast<uint16_t>(member));
    hset16(m, hdroff::kFileType, 1);
    m->mirrorstate = 0;
    m->mirrorname = nullptr;
    m->oshandle = kFcbNoHandle;
    m->first = f;
    m->filno = static_cast<int16_t>(keyno + member);
    if (extended) xset32(m, xhdroff::kStatVersion, 4);
    const uint64_t pos = hdr_position(f) + static_cast<uint64_t>(member) * (extended ? 512u : 128u);
    hset64(m, hdroff::kHdrPos, pos);
    m->hdrpos2_low = static_cast<uint32_t>(pos + 12);
    m->hdrpos2_high = static_cast<uint32_t>((pos + 12) >> 32);
    m->dupflag = static_cast<uint8_t>(keykind & 1);
    rc = kvkeyparms(m, keylen, keykind, flags, (hdr_filemode(f) & 0x10) || (hdr_xmodebits(f) & 0x600));
    if (rc != 0) return fail(rc);
    m->hdr[hdroff::kKeyFlag10] = static_cast<uint8_t>(flags & 0x10);
    rc = kvkeybufs(m, static_cast<int16_t>(keylen + ((flags & 0x4) ? 1 : 0) + ((flags & 0x8) ? 1 : 0)));
    if (rc != 0) return fail(rc);
    const uint32_t keep_keylen = hget16(m, hdroff::kKeyLen);
    const uint8_t keep[4] = {m->hdr[hdroff::kKeyFlags], m->hdr[hdroff::kKeyKind], m->hdr[hdroff::kPadByte],
                             m->hdr[hdroff::kKeyFlag10]};
    kvhdrclear(m);
    hset16(m, hdroff::kKeyLen, static_cast<uint16_t>(keep_keylen));
    m->hdr[hdroff::kKeyFlags] = keep[0];
    m->hdr[hdroff::kKeyKind] = keep[1];
    m->hdr[hdroff::kPadByte] = keep[2];
    m->hdr[hdroff::kKeyFlag10] = keep[3];
    hset16(m, hdroff::kFileMode, hdr_filemode(f));
    m->rtflags = m->rtflags2 = m->rtflags4 = 0;
    m->rtflags3 = kRt3BeingCreated;
    hset16(m, hdroff::kExtStep, 0xFFFF);
    m->status = kFcbOpen;
    hset64(m, hdroff::kPhyrec, ~uint64_t{0});
    hset64(m, hdroff::kNumrec, ~uint64_t{0});
    rc = kvwritehdr(m);
    if (rc != 0) return fail(rc);
    m->keynav_word = 0;
    m->keynav_word2 = 0;
    ++inst.file_numbers_in_use;
    if (inst.file_numbers_in_use > inst.file_numbers_in_use_max)
        inst.file_numbers_in_use_max = inst.file_numbers_in_use;
    m->rtflags3 &= ~kRt3BeingCreated;
    inst.uerr_cod = 0;
    return 0;
}
