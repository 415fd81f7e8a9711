// The new file of a compaction: created beside the data file under a
// temporary name with the old file's parameters (or the caller's), its
// encryption and compression, filled with the old file's active records
// and resources, and closed onto the disk.
//
// Invariants:
// - The old file is never renamed or deleted here; a failure leaves it
//   closed and byte for byte as it was (a freed damaged stretch aside): it
//   is opened read-only unless damaged space may be freed in it.
// - The copy reaches the disk before this returns 0: its close flushes it
//   even though the instance is marked as rebuilding (which skips flushes).
// - The instance's default compression and new-file encryption are put
//   back whatever happens.
#include <cstring>

#include "base/instance.h"
#include "base/status_log.h"
#include "crypto/cmprec.h"
#include "crypto/file_keys.h"
#include "files/close.h"
#include "files/create.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/open.h"
#include "files/superfile.h"
#include "isam/isam.h"
#include "isam/layout_of.h"
#include "maint/compact.h"
#include "maint/rebuild.h"

namespace {

constexpr int16_t kKindErr = 48;
constexpr int16_t kMirrorErr = 454;
constexpr int16_t kFileModeErr = 122;
constexpr int16_t kNoLayoutErr = 199;
constexpr int16_t kNoRecordLengthErr = 21;
constexpr uint16_t kModeShared = 0x1;
constexpr uint16_t kModeVariable = 0x4;
constexpr uint16_t kModeReadOnly = 0x8;
constexpr uint16_t kModeUnclean = 0x4000;
constexpr uint32_t kFeatCompressed = 0x200;
constexpr uint32_t kFeatWord = 0x8000;
constexpr uint32_t kXmHuge = 0x40;
constexpr uint32_t kXmStandardHeader = 0x10000;
constexpr uint32_t kXmExtended = 0x2;
constexpr uint32_t kInheritedOptions = 0x40000u | 0x10000000u;
constexpr uint16_t kSerialByOffset = 3;
constexpr uint16_t kSerialByField = 257;
constexpr uint16_t kSerialAgain = 0xFFFF;
constexpr int32_t kLogLine = 0;

// The serial field of the definition's first serial-number segment in the
// old file: *serial1 its offset + 1 (0: none), *length its length. 0 or the
// locating code.
int16_t serial_field(FCB* old, const IFIL* ifil, int32_t* serial1, int32_t* length)
{
    *serial1 = 0;
    *length = 0;
    if (ifil == nullptr || ifil->iidxarr == nullptr) return 0;
    for (int i = 0; i < ifil->dnumidx; ++i) {
        const IIDX& x = ifil->iidxarr[i];
        for (int k = 0; x.isegarr != nullptr && k < x.inumseg; ++k) {
            const ISEG& s = x.isegarr[k];
            const uint16_t mode = static_cast<uint16_t>(s.segmode) & kKeySegModeMask;
            if (mode != kSerialByOffset && mode != kSerialByField) continue;
            if (mode == kSerialByField && kvheldlayout(old) == nullptr) return kNoLayoutErr;
            // located as the ISAM layer locates it, into words of our own:
            // the old file's own registration is left as it was, so its
            // read-only open is no reason to refuse a place
            const IsamKeySeg seg{s.soffset, s.slength, s.segmode, -2};
            const uint16_t saved_offset = old->serial_seg_offset;
            const int16_t saved_length = old->serial_seg_length;
            const uint16_t open_mode = hdr_filemode(old);
            hset16(old, hdroff::kFileMode, static_cast<uint16_t>(open_mode & ~(kModeShared | kModeReadOnly)));
            uint16_t offset = kSerialAgain;
            int16_t width = 0;
            const uint16_t rc = kvsersegpos(old, &offset, &width, 0, 0, &seg);
            hset16(old, hdroff::kFileMode, open_mode);
            old->serial_seg_offset = saved_offset;
            old->serial_seg_length = saved_length;
            if (rc != 0) return static_cast<int16_t>(rc);
            *serial1 = offset;
            *length = width;
            return 0;
        }
    }
    return 0;
}

// The copy's creation block and file mode. *variable_now is set when the
// copy becomes variable-length although the old file is fixed-length.
void copy_parameters(FCB* old, const XCREblk* caller, const CompactBlock* block, uint16_t* mode, XCREblk* x,
                     bool* variable_now)
{
    const bool huge = hdr_is_huge(old);
    if (caller != nullptr && !kvXcreIsMarker(caller)) {
        *x = *caller;
        if (huge) x->x8mode = (x->x8mode | kXmHuge | kXmExtended) & ~kXmStandardHeader;
    } else {
        kvfcbtoxcre(x, old);
    }
    const bool fixed = hdr_filetype(old) == 0;
    const uint32_t features = xget32(old, xhdroff::kFileFeatures);
    *variable_now = false;
    // each option switches its form: off when the old file has it, else on
    auto switch_form = [&](uint32_t option, uint32_t feature, uint32_t callopt) {
        if ((block->features & option) == 0) return;
        if (features & feature) {
            x->callopts &= ~callopt;
        } else {
            x->callopts |= callopt;
            if (fixed) x->callopts |= kXcOptVarOption;
        }
    };
    switch_form(kCompactRecompress, kFeatCompressed, kXcOptCompressed);
    switch_form(kCompactRecword, kFeatWord, kXcOptLayouts);
    if (fixed && (x->callopts & (kXcOptCompressed | kXcOptLayouts))) {
        *mode = static_cast<uint16_t>(*mode | kModeVariable);
        *variable_now = true;
    }
}

// The old file closed after a failure, its close keeping the failure's
// codes: the failure.
int16_t close_old(int16_t oldno, int16_t code)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t sysio = inst.sysiocod;
    CLOSEFILE(oldno, 0);
    inst.sysiocod = sysio;
    inst.uerr_cod = static_cast<uint16_t>(code);
    return code;
}

}  // namespace

int16_t cmpcloseflushed(int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t mark = inst.rebuild_in_progress;
    const uint32_t override = inst.partition_override;
    inst.rebuild_in_progress = 0;
    inst.partition_override = 0;
    const int16_t rc = CLOSEFILE(filno, 0);
    inst.rebuild_in_progress = mark;
    inst.partition_override = override;
    return rc;
}

int16_t cmpdat(int16_t datno, const char* name, const char* tmpname, uint16_t reclen, uint16_t extsize,
               uint16_t filmod, uint32_t access, const char* group, const char* password, XCREblk* xcre,
               CompactBlock* block)
{
    EngineInstanceState& inst = kvCur();
    CompactBlock none;
    if (block == nullptr) block = &none;
    if (kvsupsep(name) > 0) return kKindErr;
    if (std::strchr(name, '|') != nullptr) return kMirrorErr;
    rblphase("Compressing data file.");

    const auto oldno = static_cast<int16_t>(datno + 1);
    // opened without the kind bit, so that a kind unlike filmod's is told
    // by its own code; and read-only unless damaged space may be freed in
    // it, as an open for writing stores its mode and update count in the
    // header, and a failed compaction must leave the old file byte for byte
    const uint16_t old_mode =
        static_cast<uint16_t>((filmod & ~(kModeShared | kModeReadOnly | kModeVariable)) | kModeUnclean |
                              (block->stop_on_damage != 0 ? kModeReadOnly : 0));
    int16_t rc = OPENFILE(oldno, name, old_mode);
    if (rc != 0) return rc;
    FCB* old = kvgetfcb(oldno);
    if (old == nullptr) return close_old(oldno, static_cast<int16_t>(inst.uerr_cod));
    const bool variable = hdr_filetype(old) == 2;
    if (variable != ((filmod & kModeVariable) != 0)) return close_old(oldno, kFileModeErr);
    if (!variable) {
        // slots stepped at another length than the records were written
        // with would copy pieces of neighbouring records as records
        const uint16_t stored = hget16(old, hdroff::kRecLen);
        if (stored == 0) return close_old(oldno, kNoRecordLengthErr);
        if (stored != reclen) return close_old(oldno, kFileModeErr);
    }

    int32_t serial1 = 0;
    int32_t serial_length = 0;
    if (block->ifil != nullptr) {
        rc = serial_field(old, block->ifil, &serial1, &serial_length);
        if (rc != 0) return close_old(oldno, rc);
    }

    uint16_t mode = static_cast<uint16_t>(filmod & ~(kModeShared | kModeReadOnly));
    XCREblk x{};
    bool variable_now = false;
    copy_parameters(old, xcre, block, &mode, &x, &variable_now);
    if (variable_now) block->features |= kCompactFixedToVar;

    // the copy takes the old file's encryption and, when it stays
    // compressed, the old file's compression
    EncryptSave encryption{};
    bool encryption_saved = false;
    if (old->enc_keylen != 0 && block->no_encryption == 0) {
        rc = kvEncryptSaveSet(&encryption, oldno);
        if (rc != 0) return close_old(oldno, rc);
        encryption_saved = true;
    }
    CompressSave compression{};
    bool compression_saved = false;
    if ((x.callopts & kXcOptCompressed) && (xget32(old, xhdroff::kFileFeatures) & kFeatCompressed) &&
        old->cmpr_image != nullptr && old->cmpr_image != kCmprecImageMarker) {
        rc = kvCompressSaveSet(old->cmpr_image, &compression);
        if (rc != 0) {
            if (encryption_saved) kvEncryptRestore(&encryption);
            return close_old(oldno, rc);
        }
        compression_saved = true;
    }
    const uint32_t mark = inst.rebuild_in_progress;
    inst.rebuild_in_progress = 1;
    rc = CREATEDATFILX(datno, tmpname, reclen, extsize, mode, access, group, password, &x);
    inst.rebuild_in_progress = mark;
    if (compression_saved) kvCompressRestore(&compression, 1);
    if (encryption_saved) kvEncryptRestore(&encryption);
    if (rc != 0) return close_old(oldno, rc);
    rc = CLOSEFILE(datno, 0);
    if (rc == 0) rc = OPENFILE(datno, tmpname, static_cast<uint16_t>(mode & ~(kModeShared | kModeReadOnly)));
    if (rc != 0) {
        kvLogStatus("Compact: data file error", rc);
        kvLogStatus(tmpname, kLogLine);
        return close_old(oldno, rc);
    }
    kvLogStatus("Compact: started.", kLogLine);
    FCB* copy = kvgetfcb(datno);
    hset32(copy, hdroff::kFeatures,
           (hget32(copy, hdroff::kFeatures) & ~kInheritedOptions) | (hget32(old, hdroff::kFeatures) & kInheritedOptions));
    rc = kvmarkupd(copy);

    if (rc == 0) {
        const void* layout = kvheldlayout(old);
        if (hdr_filetype(old) == 0) {
            rc = cmpcopyfix(datno, oldno, reclen, serial1, serial_length, layout);
        } else if (hdr_filetype(old) == 2) {
            rc = cmpcopyvar(datno, oldno, reclen, serial1, serial_length, layout, block);
        } else {
            rc = kKindErr;
        }
    }
    kvLogStatus(rc == 0 ? "Compact: data file completed ..." : "Compact: data file error", rc == 0 ? kLogLine : rc);
    kvLogStatus(tmpname, kLogLine);
    if (rc != 0) {
        const uint16_t sysio = inst.sysiocod;
        CLOSEFILE(datno, 0);
        inst.sysiocod = sysio;
        return close_old(oldno, rc);
    }
    rc = cmpcloseflushed(datno);
    if (rc != 0) return close_old(oldno, rc);
    inst.uerr_cod = 0;
    return 0;
}
