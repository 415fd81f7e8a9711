// Creating data files: CREATEDATFILX and the physical data-file create.
#include <cstring>

#include "base/alloc.h"
#include "base/file_settings.h"
#include "base/errors.h"
#include "base/instance.h"
#include "crypto/cmprec.h"
#include "crypto/file_keys.h"
#include "files/create.h"
#include "files/create_steps.h"
#include "files/dar.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/filehelpers.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keygeom.h"
#include "files/mirrors.h"
#include "files/nodepool.h"
#include "files/resources.h"
#include "files/segments.h"
#include "files/superfile.h"
#include "isam/isam.h"

namespace {

// Memory-file refusals of the x-mode.
constexpr uint32_t kXmNotMemory = 0xE00608u;

// The memory file a data-file create makes: its bucket count from the
// memory size, the bucket array allocated. 0, 749, 667 or 10.
int16_t prepare_memory_file(CreateRun& r, uint32_t bucket_bytes)
{
    EngineInstanceState& inst = kvCur();
    XCREblk& x = *r.block;
    if ((r.mode & 0x220) || x.segmax > 1 || x.segsize != 0 || (x.x8mode & kXmNotMemory) || r.mirror ||
        r.member || (x.lmtsize_high == 0 && x.lmtsize_low == 0)) {
        return 749;
    }
    x.x8mode = (x.x8mode & ~0x10000000u) | 0x40u;
    x.fstsize = 0;
    const uint64_t size = (static_cast<uint64_t>(x.lmtsize_high) << 32) | x.lmtsize_low;
    uint64_t buckets = size / bucket_bytes;
    if (inst.memfile_bucket_limit != 0 && buckets > inst.memfile_bucket_limit) buckets = inst.memfile_bucket_limit;
    if (buckets == 0) return 667;
    if (buckets > 0x0FFFFFFFu) buckets = 0x0FFFFFFFu;
    r.buckets = static_cast<uint32_t>(buckets);
    r.bucket_array = kvAlloc(static_cast<int32_t>(buckets * 8));
    if (r.bucket_array == nullptr) return 10;
    r.extsize = 0;
    return 0;
}

// The physical data-file create: 0 or the error; the FCB is open ('y')
// and counted on success.
int16_t physical_data_create(CreateRun& r, uint16_t reclen)
{
    EngineInstanceState& inst = kvCur();
    uint16_t mode = static_cast<uint16_t>(r.mode & 0x7FF6);
    if (r.host != nullptr && kvmemberkindmissing(r.host, mode)) return 419;
    if (mode & 0x200) mode |= 0x6;
    if (r.block->segmax > 1 && (r.block->x8mode & 0x200000u) == 0) return 977;
    FCB* f = r.take_fcb(r.filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    hset16(f, hdroff::kSuperRole, (mode & 0x200) ? 1 : r.host != nullptr ? 2 : 0);
    // no members: an FCB last used by an index member keeps its number
    hset16(f, hdroff::kMembers, 0);
    hset16(f, hdroff::kMemberNo, 0);

    XCREblk scratch{};
    int header_kind = 0;
    int width = 0;
    // a member takes its header kind from its host
    // a data file takes the partition words (shift, partition key, member
    // number and generation) from its block
    XCREblk* x = kvhdrfromxcre(f, r.host, r.host != nullptr ? nullptr : r.block, &scratch, &header_kind, &width,
                               &mode, 1);
    if (r.mirror && (x->x8mode & 0x8)) return 552;
    const bool huge = (x->x8mode & 0x40) != 0;
    const bool extended = (x->x8mode & 0x10000u) == 0;

    if ((mode & 0x4) == 0) {
        hset16(f, hdroff::kFileType, 0);
        f->hdr[hdroff::kKeyFlag10] = 0;
        if (reclen < (huge ? 9 : 5)) return 21;
    } else {
        const uint32_t node = kvspaceindexnode(f, r.host != nullptr, huge);
        const uint32_t usable = node - (huge ? 28 : 18);
        const uint32_t keylen = huge ? 16 : 12;
        if (usable / (keylen + (huge ? 8 : 4)) < 3) return 20;
        if (huge && inst.sector_factor < 2) return 670;
        hset16(f, hdroff::kFileType, 2);
        f->nodesize = node;
        const uint32_t n = usable / keylen;
        // the header also describes the space index: its key flag byte
        // says so (files made before carry 0 there and read the same)
        f->hdr[hdroff::kKeyFlag10] = 2;
        hset16(f, hdroff::kNodeSpace, static_cast<uint16_t>(node / 4));
        hset16(f, hdroff::kKeyBytesPerNode, static_cast<uint16_t>(huge ? n * 16 - 16 : n * 12 - 12));
        hset16(f, hdroff::kUsableNodeBytes, static_cast<uint16_t>(usable));
    }
    hset16(f, hdroff::kNodeSizeCode, (mode & 0x4) ? kvnodsizfld(f) : 0);
    if ((mode & 0x4) && hget16(f, hdroff::kNodeSizeCode) == 0) return 668;

    uint32_t features = 0;
    const uint32_t opts = x->callopts;
    if (opts & (kXcOptCompressed | kXcOptVarOption | kXcOptLayouts)) {
        if ((mode & 0x4) == 0 || (mode & 0x200)) return 944;
        features |= opts & (kXcOptCompressed | kXcOptVarOption | kXcOptLayouts);
    }
    if (opts & kXcOptNoShared) {
        if (mode & 0x20) return 48;
        features |= kXcOptNoShared;
    }
    if (opts & kXcOptKept) features |= kXcOptKept;
    xset32(f, xhdroff::kFileFeatures, features);

    uint32_t hfeatures = extended ? 0x9AFu : 0xAFu;
    if (features & kXcOptCompressed) hfeatures |= 0x10000u;
    if (features & kXcOptLayouts) hfeatures |= 0x200000u;
    // a partitioned host with global unique indexes keeps their entry counts
    if ((x->x8mode & 0x2400000u) == 0x2400000u) hfeatures |= 0x20000u;
    hset32(f, hdroff::kFeatures, hfeatures);
    r.init_fcb_words(f, mode);
    if (mode & 0x10) x->x8mode |= 0x400;
    if (mode & 0x20) x->x8mode |= 0x200;
    mode &= static_cast<uint16_t>(~0x30u);
    hset16(f, hdroff::kRecLen, reclen);
    hset16(f, hdroff::kFileMode, mode);
    hset16(f, hdroff::kPermMode, static_cast<uint16_t>(mode & 0x86F4));
    if ((x->x8mode & 0x600) == 0) x->x8mode &= ~kXmA1Format;
    // the block alone gives the bits: an FCB used before keeps the header
    // image of its last file (a segmented or mirrored one would pass it on)
    hset16(f, hdroff::kXModeBits, static_cast<uint16_t>(x->x8mode & 0xFFFF));
    xset32(f, xhdroff::kXMode, x->x8mode);
    if (!extended) {
        // a standard header keeps no extended part
        std::memset(f->xhdr, 0, kXhdrBytes);
        hset16(f, hdroff::kXModeBits, static_cast<uint16_t>(hdr_xmodebits(f) & ~kXbExtMask));
    }
    kvsethdrlens(f);

    int16_t rc = r.host != nullptr ? r.place_member(f) : r.create_files(f, kCreateData, mode, opts);
    if (rc != 0) return rc;
    f->status = kFcbOpen;
    f->cachequota = static_cast<uint32_t>(kvFileSettingPages(f, f->name));
    if (kvFileSetting3(f, f->name) != 0 || fcb_is_memfile(f)) f->rtflags2 |= kRt2WriteThrough;

    kvhdrclear(f);
    hset32(f, hdroff::kMemberId, r.member_id);
    if (hdr_filetype(f) == 2) {
        rc = kvkeybufs(f, static_cast<int16_t>(huge ? 16 : 12));
        if (rc != 0) return rc;
        hset16(f, hdroff::kKeyLen, static_cast<uint16_t>(huge ? 16 : 12));
        f->hdrpos2_low += 12;
        r.set_logical_end(f, kvfirstnode(f) - 1u);
    } else {
        const uint32_t hsize = kHdrBytes + hdr_xhdr_bytes(f);
        r.set_logical_end(f, (hsize + reclen - 1) / reclen * reclen - 1);
        f->nodesize = 0;
    }
    f->hdr[hdroff::kPadByte] = 0;
    f->hdr[hdroff::kKeyFlags] = 0;
    f->hdr[hdroff::kKeyKind] = 1;
    f->dupflag = 1;
    f->posshift = kvposshift(f);
    r.set_step(f, reclen);
    if (hdr_xmodebits(f) & kXbSegmented) {
        rc = kvsegcreate(f);
        if (rc != 0) return kvfreesegs(f, rc);
    }
    if (r.host != nullptr) r.member_ends(f);
    rc = r.finish_header(f);
    if (rc != 0 && f->seg_handles != nullptr) kvfreesegs(f, rc);
    return rc;
}

// A compressed file: the instance's default compression bound and its
// "QZ!CMPR" resource added, then both streams, as open makes them (946 with
// sysiocod 35 or 36 when one cannot be made). A failure leaves the binding
// to the close that removes the new file.
int16_t bind_new_compression(CreateRun& r)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = r.fcb;
    if ((xget32(f, xhdroff::kFileFeatures) & kXcOptCompressed) == 0 || (hdr_filemode(f) & 0x800) ||
        (inst.optflags & 0x8000u)) {
        return 0;
    }
    const int16_t rc = addCMPRECres(r.filno, f);
    if (rc != 0) return rc;
    auto* module = static_cast<CMPREC*>(f->cmpr_module);
    f->cmpr_stream = module->CmpInit(module);
    if (f->cmpr_stream == nullptr) {
        inst.sysiocod = SEEK_ERR;
        return static_cast<int16_t>(COMPRESS_ERR);
    }
    f->expn_stream = module->ExpInit(module);
    if (f->expn_stream == nullptr) {
        inst.sysiocod = READ_ERR;
        return static_cast<int16_t>(COMPRESS_ERR);
    }
    return 0;
}

// The post-create resource step: the anchor, the compression binding, the
// DAR anchor of an extended header and the empty layout-version resource.
// A superfile member takes these as any data file does (its resources are
// units of its host, its anchor in its own header inside the host); the
// encryption, segment and partition resources are kept by files of their
// own only, as a member's pages, segments and partitions are its host's.
int16_t add_resources(CreateRun& r)
{
    FCB* f = r.fcb;
    int16_t rc = r.after_create();
    if (rc == 0) rc = bind_new_compression(r);
    if (rc == 0 && hdr_is_extended(f) && hget32(f, hdroff::kResAnchor) != 0) rc = kvAddDarAnchor(r.filno, f);
    if (rc == 0 && (xget32(f, xhdroff::kFileFeatures) & kXcOptLayouts) && (kvCur().optflags & 0x8000u) == 0)
        rc = kvflxradd(r.filno, f);
    if (rc != 0 || r.member) return rc;
    if (r.encrypt_wanted()) rc = kvAddFileEncryptionRes(f, r.block->enckey, r.filno);
    if (rc == 0) rc = r.add_segment_resource();
    if (rc == 0 && (hdr_xmode(f) & 0xC00000u)) rc = kvpartaddres(f, r.filno);
    return rc;
}

}  // namespace

int16_t kvcreatedatacore(CreateRun& r, uint16_t reclen)
{
    return physical_data_create(r, reclen);
}

int16_t CREATEDATFILX(int16_t filno, const char* name, uint16_t reclen, uint16_t extsize, uint16_t mode,
                      uint32_t access, const char* group, const char* password, XCREblk* xcre)
{
    (void)access;
    (void)group;
    (void)password;
    CreateRun r(filno, name, mode, extsize);
    int16_t rc = r.begin(xcre);
    if (rc == 0) rc = r.memory_by_name();
    if (rc == 0 && (r.block->x8mode & 0x80000000u)) rc = prepare_memory_file(r, reclen + 100u);
    if (rc == 0 && (r.block->callopts & kXcOptRefused)) rc = kvfileerror(454);
    if (rc == 0) rc = r.prepare();
    if (rc == 0 && (r.mode & 0x200)) {
        // a host keeps variable-length units only
        reclen = 0;
        r.mode |= 0x2;
        if (r.extsize < 32768 && r.block->extsize == 0) r.extsize = 32768;
    }
    if (rc == 0) rc = kvCheckFileKeyWord(r.block->enckey, r.mode, r.block->x8mode);
    if (rc == 0 && r.member) {
        // the member is made (open, counted, in the directory) by its own
        // run; a failure of its resources deletes it from the host again
        rc = kvcreatemember(r, reclen, kMemberDataKeyType, 0, 0);
        if (rc == 0) rc = r.adopt_member();
        return rc != 0 ? rc : r.end(add_resources(r));
    }
    if (rc == 0) rc = physical_data_create(r, reclen);
    if (rc == 0) rc = add_resources(r);
    rc = r.end(rc);
    if (rc == 0 && (r.mode & 0x200)) rc = kvcredir(0, filno, r.mode);
    return rc;
}

int16_t CREATEDATFIL(int16_t filno, const char* name, uint16_t reclen, uint16_t extsize, uint16_t mode)
{
    return CREATEDATFILX(filno, name, reclen, extsize, mode, 0, nullptr, nullptr, kvXcreDefaults());
}
