// An index file's resources carried across its re-creation: copied into a
// temporary variable-length data file before the old file goes
// (rblsaveres), and added to the new file from there (rblrestres).
//
// Invariants:
// - The temporary file holds one record per resource after the old file's
//   first, each the whole resource body (type, number, name, data), in
//   chain order.
// - A failing save leaves no temporary file behind and the old index file
//   closed.
// - Damage in the old file's resources (an unreadable header or body, a
//   body length past the file's end) fails nothing: the file is about to be
//   replaced. Each resource left behind is logged and counted; the caller
//   keeps the old file under a logged name. No allocation is larger than
//   the old file.
// - The new file never takes the old file's type 0 numbers 6 to 8 (the
//   file's own bookkeeping); its type 0 number 2 is replaced, not doubled.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/instance.h"
#include "base/names.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "crypto/file_keys.h"
#include "files/close.h"
#include "files/create.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/open.h"
#include "files/resources.h"
#include "files/superfile.h"
#include "files/varrec.h"
#include "maint/rblwalk.h"
#include "maint/rebuild.h"

namespace {

constexpr int16_t kNotFoundErr = 12;
constexpr int16_t kMembersErr = 608;
constexpr int16_t kNoMemoryErr = 82;
constexpr int16_t kExistsErr = 405;
constexpr uint16_t kOldOpenMode = 0x7000;
constexpr uint16_t kTempMode = 0x1004;
constexpr uint32_t kFirstBuffer = 8192;
constexpr uint32_t kXmodeKept = 0x600;
constexpr uint32_t kMaxNameBytes = 256;
constexpr int16_t kEmptyBodyErr = 409;
constexpr int32_t kLogLine = -199;

int16_t code_or(int16_t rc)
{
    const uint16_t u = kvCur().uerr_cod;
    return rc != 0 ? rc : static_cast<int16_t>(u != 0 ? u : 36);
}

// A resource of the old file that cannot be carried across, logged with
// the file's name: the old file, kept under a logged name, still holds it.
void log_lost(FCB* old, uint64_t pos, int16_t code)
{
    char line[160];
    std::snprintf(line, sizeof line, "Index file resource at %" PRIx64 "x could not be read and was not carried over",
                  pos);
    kvLogStatus(line, code);
    kvLogStatus(old->name, kLogLine);
}

// The old file's size on disk, which bounds every body length read from it
// (a damaged length must not become an allocation); all ones unknown.
uint64_t disk_size(FCB* old)
{
    uint32_t high = 0;
    const uint32_t low = kvSegmentedFileSize(&high, old, old->oshandle);
    return static_cast<uint64_t>(high) << 32 | low;
}

// Copies every resource after the first of the open file old into the
// new temporary file tmpno: 0 or the temporary file's error. A resource
// that does not read back (a header, a body length past the file's end, a
// body) is damage of the file being replaced: logged and counted in *lost,
// never a failure. A header that cannot be read ends the chain there.
int16_t copy_chain(FCB* old, int16_t tmpno, int32_t* lost)
{
    const uint64_t anchor = hget64(old, hdroff::kResAnchor);
    const uint32_t hsize = hdr_is_huge(old) ? kResHdrLong : kResHdrShort;
    const uint64_t size = disk_size(old);
    std::vector<uint8_t> body;
    ResourceHeader h;
    if (int16_t rc = kvresread(old, anchor, hsize, &h, 0); rc != 0) {
        log_lost(old, anchor, rc);
        ++*lost;
        return 0;
    }
    const uint64_t most = (hget64(old, hdroff::kPhyrec) + 1) / hsize + 1;
    uint64_t visited = 0;
    for (uint64_t pos = h.next(); pos != anchor && pos != 0; pos = h.next()) {
        if (++visited > most) {
            log_lost(old, pos, 512);
            ++*lost;
            return 0;
        }
        if (int16_t rc = kvresread(old, pos, hsize, &h, 0); rc != 0) {
            log_lost(old, pos, rc);
            ++*lost;
            return 0;
        }
        const uint64_t length = h.bodylen();
        if (length == 0 || size == ~uint64_t{0} || pos + hsize + length > size) {
            log_lost(old, pos, kEmptyBodyErr);
            ++*lost;
            continue;
        }
        body.assign(length, 0);
        if (int16_t rc = kvresbody(old, pos, body.data(), static_cast<uint32_t>(body.size()), &h); rc != 0) {
            log_lost(old, pos, rc);
            ++*lost;
            continue;
        }
        EngineInstanceState& inst = kvCur();
        const uint32_t at = NEWVARREC(tmpno, static_cast<uint32_t>(body.size()));
        const uint32_t at_high = inst.high_word;
        if (at == 0 && at_high == 0) return code_or(0);
        inst.high_word = at_high;
        if (int16_t rc = WRITEVARREC(tmpno, at, body.data(), static_cast<uint32_t>(body.size())); rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int16_t rblsaveres(int16_t datno, int16_t keyno, const char* name, const char* password, char* tmpname,
                   int16_t* tmpno, int32_t members, uint32_t* xmode, EncryptSave* save, int32_t* flag)
{
    int32_t lost = 0;
    return rblsaveresx(datno, keyno, name, password, tmpname, tmpno, members, xmode, save, flag, &lost);
}

int16_t rblsaveresx(int16_t datno, int16_t keyno, const char* name, const char* password, char* tmpname,
                    int16_t* tmpno, int32_t members, uint32_t* xmode, EncryptSave* save, int32_t* flag,
                    int32_t* lost)
{
    (void)password;
    *lost = 0;
    EngineInstanceState& inst = kvCur();
    *tmpno = -1;
    if (flag != nullptr) *flag = 0;
    if (xmode != nullptr) *xmode = 0;   // no old file: no bits to carry
    if (kvsupsep(name) > 0) return 0;
    int16_t rc = OPENFILE(keyno, name, kOldOpenMode);
    if (rc == kNotFoundErr) {
        // a lost index file is what a rebuild re-creates: no resources to
        // carry, and the new file takes the data file's encryption
        inst.uerr_cod = 0;
        if (save == nullptr) return 0;
        rc = kvEncryptSaveSet(save, datno);
        if (rc == 0 && flag != nullptr) *flag = 1;
        return rc;
    }
    if (rc != 0) return rc;
    FCB* old = kvgetfcb(keyno);
    if (xmode != nullptr) *xmode = hdr_xmodebits(old) & kXmodeKept;
    if (hget16(old, hdroff::kMembers) != members) {
        CLOSEFILE(keyno, 0);
        inst.uerr_cod = kMembersErr;
        return kMembersErr;
    }
    const uint64_t anchor = hget64(old, hdroff::kResAnchor);
    bool more = false;
    if (anchor != 0) {
        ResourceHeader h;
        const uint32_t hsize = hdr_is_huge(old) ? kResHdrLong : kResHdrShort;
        const int16_t read = kvresread(old, anchor, hsize, &h, 0);
        more = read == 0 && h.next() != anchor && h.next() != 0;
        if (read != 0) {
            // the first resource itself is damaged: whatever follows it
            // cannot be found
            log_lost(old, anchor, read);
            ++*lost;
        }
    }
    if (more) {
        rc = rbltmpname(tmpname, kMaxNameBytes);
        const uint16_t number = rc == 0 ? kvFreeFileNumber(1) : 0xFFFF;
        if (rc == 0 && number == 0xFFFF) rc = code_or(0);
        if (rc == 0) rc = CREATEDATFIL(static_cast<int16_t>(number), tmpname, 0, 0, kTempMode);
        if (rc == 0) {
            *tmpno = static_cast<int16_t>(number);
            rc = copy_chain(old, *tmpno, lost);
        }
        if (rc == 0 && save != nullptr) {
            rc = kvEncryptSaveSet(save, keyno);
            if (rc == 0 && flag != nullptr) *flag = 1;
        }
    }
    const int16_t closed = CLOSEFILE(keyno, 0);
    if (rc == 0) rc = closed;
    if (rc != 0 && *tmpno >= 0) {
        const uint16_t keep = inst.uerr_cod;
        // this run's own file: removed whatever its close meets
        kvDeleteOpenFile(kvgetfcb(*tmpno));
        inst.uerr_cod = keep;
        *tmpno = -1;
    }
    if (rc != 0) inst.uerr_cod = static_cast<uint16_t>(rc);
    return rc;
}

int16_t rblrestres(int16_t keyno, int16_t tmpno)
{
    EngineInstanceState& inst = kvCur();
    FCB* tmp = kvgetfcb(tmpno);
    if (tmp == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (rblbuf(kFirstBuffer) == nullptr) {
        inst.uerr_cod = kNoMemoryErr;
        return kNoMemoryErr;
    }
    rbl::RecordWalk walk(tmp);
    for (;;) {
        uint64_t pos = 0;
        const uint16_t step = walk.next(&pos);
        if (step == 1) break;
        if (step != 0) return static_cast<int16_t>(inst.uerr_cod = step);
        uint8_t* image = nullptr;
        uint32_t length = 0;
        if (const uint16_t rc = rbl::read_record(tmpno, tmp, pos, &image, &length); rc != 0)
            return static_cast<int16_t>(inst.uerr_cod = rc);
        if (length < 8) continue;
        const uint32_t type = rd32(image);
        const uint32_t number = rd32(image + 4);
        if (type == 0 && number >= 6 && number <= 8) continue;
        int16_t rc = kvAddResource(keyno, image, length);
        if (rc == kExistsErr && type == 0 && number == 2) rc = kvUpdateResource(keyno, image, length);
        if (rc != 0) return rc;
    }
    inst.uerr_cod = 0;
    return 0;
}
