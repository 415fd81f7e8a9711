// The header checks of the data scan: what the data file's header says
// that the file on disk cannot be. A logical end raised past the physical
// end makes the file's next allocation land far beyond its bytes, and
// every later reader take the gap for records: it is damage, reported
// before any record is read.
//
// A superfile member's ends are its host's; a memory file has no bytes on
// disk to hold the ends against.
//
// A header that says a mirror is attached to a file that has none makes
// the open for writing refuse the set (550): reported for every file.
//
// The definition stored in the data file is what the open built the set
// from; a record length in it that contradicts the header's is damage of
// its own (a plain rebuild keeps it), reported, and the scan goes on by the
// header's geometry: the record buffer and every slot read take the
// header's record length.
#include <cinttypes>

#include "base/alloc.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "isam/isam.h"
#include "maint/verify.h"
#include "maint/verify_file_run.h"

namespace verifyfile {

namespace {

bool check_definition(VerifyFileParams* params, FCB* data)
{
    EngineInstanceState& inst = kvCur();
    if (params->file_name == nullptr) return true;
    const uint16_t keep = inst.uerr_cod;
    char* names = nullptr;
    char dext[16] = {};
    char iext[16] = {};
    IFIL* def = kvLoadIfil(&names, params->file_name, dext, iext, data->filno);
    inst.uerr_cod = keep;
    if (def == nullptr) return true;   // the open read it: nothing new to say
    const uint16_t stored = static_cast<uint16_t>(def->dreclen);
    kvFree(def);
    kvFree(names);
    const uint16_t header = hget16(data, hdroff::kRecLen);
    if (stored == header) return true;
    return report(params, kDefinitionContradicts,
                  "Record length in the stored file definition (%u) differs from the data file header's (%u); "
                  "records are checked by the header's",
                  static_cast<unsigned>(stored), static_cast<unsigned>(header));
}

// The open for writing refuses a file whose header says a mirror is
// attached when no mirror came with it (550); a read-only open, the
// verifier's default, does not look. Every file of the set is held to it.
bool check_mirror(VerifyFileParams* params, FCB* f)
{
    if (f == nullptr || (hdr_xmodebits(f) & kXbMirror) == 0 || f->mirrorstate == 1 || kvCur().mirrors_disabled != 0)
        return true;
    return report(params, kMirrorMissing, "Header of %s says a mirror is attached, but the file has none", f->name);
}

bool check_mirrors(VerifyFileParams* params, int16_t datno)
{
    if (!check_mirror(params, kvgetfcb(datno))) return false;
    const uint16_t* list = index_list(datno);
    for (int slot = 0; list != nullptr && slot < kIndexListSlots && list[slot] != kIndexListEnd; ++slot) {
        if (list[slot] == kIndexListMember) continue;
        FCB* f = kvgetfcb(static_cast<int16_t>(list[slot]));
        if (f != nullptr && hget16(f, hdroff::kMemberNo) == 0 && !check_mirror(params, f)) return false;
    }
    return true;
}

}  // namespace

bool check_header(VerifyFileParams* params, int16_t datno, FCB* data, uint64_t size)
{
    if (!check_mirrors(params, datno)) return false;
    FCB* f = holder(data);
    if (fcb_is_memfile(fcb_physical(f)) || size == ~uint64_t{0}) return true;
    // the check the open makes (a physical end past the file's last byte
    // is the end check's 1134; the last unit's slack may lie there)
    if (kvhdrends(f) != nullptr) {
        return report(params, kEndPastFile,
                      "Logical end of file 0x%" PRIx64 " lies beyond the physical end 0x%" PRIx64 " (file size 0x%" PRIx64
                      ")",
                      hdr_logical_end(f), hdr_physical_end(f), size);
    }
    return check_definition(params, data);
}

}  // namespace verifyfile
