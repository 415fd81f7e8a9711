// Adding a variable-length record (or one of a flexible-record file) with
// all its keys.
//
// Invariant: an add that fails leaves no record and no key behind: the new
// space goes back to the space-management index, every key added is
// removed, and the record counted before its space was taken is uncounted
// again (a serial number taken stays taken); a failure of the back-out is
// reported as 105.
#include "files/dar.h"
#include "files/serial.h"
#include "isam/engine_calls.h"
#include "isam/isam.h"
#include "isam/part_route.h"
#include "isam/records.h"
#include "isam/upkeep.h"
#include "isam/varrec_common.h"

namespace {

int16_t add_plain(int16_t datno, FCB* f, uint8_t* image, uint32_t length)
{
    EngineInstanceState& inst = kvCur();
    FCB* host = records::is_member(f) ? f->pt_host : nullptr;
    const bool serial_here = !records::host_flag(host, records::kHostSerials);
    const bool words = varrec::extra_bytes(f) != 0;
    bool counted = false;
    // the count of a record that did not come to be is taken back
    auto uncount = [&]() {
        if (!counted) return;
        int16_t e = 0;
        kvupdserial(nullptr, -1, 0, &e, f, datno);
        counted = false;
    };

    varrec::StoredImage stored;
    if (words) {
        // with record words the space allocation takes no serial number:
        // it is taken here, before the image is built from the record
        if (serial_here) {
            int16_t e = 0;
            uint32_t high = 0;
            kvupdserial(&high, 1, 1, &e, f, datno);
            if (e != 0) return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(e), datno));
            counted = true;
            kvputsernum(f, image, length);
        }
        if (!records::is_member(f)) {
            if (const int16_t rc = kvAssignIdentityValue(f, image, length); rc != 0) {
                uncount();
                return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(rc), datno));
            }
        }
        if (const uint16_t rc = stored.build(f, image, length); rc != 0) {
            uncount();
            return static_cast<int16_t>(kvisamerr(rc, datno));
        }
    } else {
        stored.build(f, image, length);
    }

    const uint32_t low = g_kvEngineCalls.NEWVARREC(datno, stored.length());
    const uint32_t high = inst.high_word;
    if (low == 0 && high == 0) {
        const uint16_t code = inst.uerr_cod;
        uncount();
        return static_cast<int16_t>(kvisamerr(code, datno));
    }
    // a step before the keys that fails gives the space back
    auto give_back = [&]() {
        kvisamundo(kUndoAdd, datno, 0, high, low, high, low);
        uncount();
        return static_cast<int16_t>(inst.isamerr_cod);
    };
    if (!words) {
        // the allocation took the serial number; the image is the stored one
        if (serial_here) kvputsernum(f, image, length);
        if (!records::is_member(f)) {
            if (const int16_t rc = kvAssignIdentityValue(f, image, length); rc != 0) {
                kvisamerr(static_cast<uint16_t>(rc), datno);
                return give_back();
            }
        }
    }
    inst.new_record_lock = 1;
    if (kvisamlockrec(nullptr, high, low, static_cast<uint16_t>(datno)) != 0) return give_back();

    inst.high_word = high;
    if (g_kvEngineCalls.WRITEVARREC(datno, low, stored.data(), stored.length()) != 0) {
        kvisamerr(inst.uerr_cod, datno);
        return give_back();
    }
    // the keys come from the caller's image, never from the stored form
    if (kvisamaddkeys(datno, image, high, low, length) != 0) {
        uncount();
        return static_cast<int16_t>(inst.isamerr_cod);
    }
    kvisamerr(0, datno);
    return records::finish_update(f, datno, high, low, records::kReleaseAfterAdd);
}

}  // namespace

int16_t kvAddVarRecord(int16_t datno, void* image, uint32_t length)
{
    FCB* f = nullptr;
    if (const uint16_t rc = varrec::entry_checks(datno, image, length, &f); rc != 0)
        return static_cast<int16_t>(rc);
    if (currec::is_partition_host(f))
        return partroute::add(datno, f, static_cast<uint8_t*>(image), length, partroute::kVariable);

    records::OpBits bits(kOpAdd | kOpRecordUpdate);
    return add_plain(datno, f, static_cast<uint8_t*>(image), length);
}
