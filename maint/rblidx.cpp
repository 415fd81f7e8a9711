// The index rebuild's entries: the first index of an index file (rblidx)
// and its further members (rblmember, rblaidx) wrap the key building with
// the phase report, the per-index totals of a text reject stream, the
// results of rejects without a stream, and the update flag of an index
// that did not come out whole. Also the rebuild result word (rblerr).
#include <cstdio>

#include "base/instance.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "maint/rblreject.h"
#include "maint/rebuild.h"

namespace {

constexpr int16_t kDuplicateErr = 2;
constexpr int16_t kBadSerialErr = 605;
constexpr int16_t kNotOpenErr = 26;
constexpr int16_t kMemberErr = 23;
constexpr uint8_t kRebuildFlag = 'R';

const char* const kIndexText = "Rebuilding index file.";

// Steps 3 to 6 of both entries, after the phase report.
int16_t fill(int16_t datno, const char* data_name, int16_t keyfile, const char* password, void** reject,
             int32_t* duplicates_out, int32_t purge, int32_t* bad_out)
{
    EngineInstanceState& inst = kvCur();
    int32_t duplicates = 0;
    int32_t bad = 0;
    int16_t rc = rblkeys(keyfile, datno, data_name, &duplicates, password, reject, 0, purge, &bad);
    inst.key_building = 0;
    inst.key_building_partition = 0;
    const int16_t failed_file = static_cast<int16_t>(inst.rebuild_result_file);
    const bool keys_failed = rc != 0;
    FILE* stream = reject != nullptr ? static_cast<FILE*>(*reject) : nullptr;
    if (rc == 0) {
        if (duplicates_out != nullptr) *duplicates_out = duplicates;
        if (bad_out != nullptr) *bad_out = bad;
        if (stream != nullptr && (purge & kRebuildPurge) == 0) rbl::list_totals(stream, keyfile, duplicates, bad);
        if (stream == nullptr && duplicates != 0) rc = kDuplicateErr;
        else if (stream == nullptr && bad != 0) rc = kBadSerialErr;
    }
    if (rc != 0 || ((purge & kRebuildPurge) != 0 && duplicates + bad != 0)) {
        if (FCB* index = kvgetfcb(keyfile); index != nullptr) {
            const uint16_t keep_u = inst.uerr_cod;
            const uint16_t keep_sys = inst.sysiocod;
            index->hdr[hdroff::kUpdFlag] = kRebuildFlag;
            kvwritehdr(fcb_physical(index));
            inst.uerr_cod = keep_u;
            inst.sysiocod = keep_sys;
        }
    }
    if (rc != 0) return rblerr(rc, keys_failed ? failed_file : keyfile);
    inst.uerr_cod = 0;
    inst.isamerr_cod = 0;
    return 0;
}

}  // namespace

int16_t rblerr(int16_t code, int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    inst.rebuild_result = static_cast<uint16_t>(code);
    inst.rebuild_result_file = static_cast<uint16_t>(filno);
    inst.uerr_cod = static_cast<uint16_t>(code);
    inst.isamerr_cod = static_cast<uint16_t>(code);
    inst.isamerr_fil = static_cast<uint16_t>(filno);
    return code;
}

int16_t rblidx(int16_t datno, const char* data_name, int16_t keyno, const char* password, void** reject,
               int32_t reserved, int32_t* duplicates, int32_t purge, int32_t* bad_serials)
{
    (void)reserved;
    rblphase(kIndexText);
    return fill(datno, data_name, keyno, password, reject, duplicates, purge, bad_serials);
}

int16_t rblaidx(int16_t datno, const char* data_name, int16_t keyno, int16_t member, const char* password,
                void** reject, int32_t reserved, int32_t* duplicates, int32_t purge, int32_t* bad_serials,
                int16_t keyfile)
{
    (void)reserved;
    EngineInstanceState& inst = kvCur();
    char text[48];
    std::snprintf(text, sizeof text, "Rebuilding additional index #%d.", member);
    rblphase(text);
    const FCB* file = kvgetfcb(keyno);
    if (file == nullptr) return rblerr(kNotOpenErr, keyno);
    const int32_t members = hget16(file, hdroff::kMembers);
    if (member < 1 || member > members) {
        rblerr(kMemberErr, static_cast<int16_t>(members));
        inst.isamerr_fil = static_cast<uint16_t>(members);
        return kMemberErr;
    }
    return fill(datno, data_name, keyfile, password, reject, duplicates, purge, bad_serials);
}

int16_t rblmember(int16_t datno, const char* data_name, int16_t keyno, int16_t member, const char* password,
                  void** reject, int32_t reserved, int32_t* duplicates, int32_t purge, int32_t* bad_serials)
{
    return rblaidx(datno, data_name, keyno, member, password, reject, reserved, duplicates, purge, bad_serials,
                   static_cast<int16_t>(keyno + member));
}
