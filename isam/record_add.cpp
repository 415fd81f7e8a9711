// Adding a fixed-length record with all its keys, directly or through the
// member of a partitioned host that the record belongs to (isam/part_route.cpp).
//
// Invariant: an add that fails leaves no record and no key behind: the new
// position is freed again (the next add takes it) and every key added is
// removed; a failure of that back-out is reported as 105.
#include <cstring>

#include "files/dar.h"
#include "isam/engine_calls.h"
#include "isam/isam.h"
#include "isam/part_route.h"
#include "isam/records.h"
#include "isam/reads.h"
#include "isam/records_common.h"
#include "isam/upkeep.h"

namespace {

// The add proper, with the operation-in-progress bits raised.
int16_t add_plain(int16_t datno, FCB* f, uint8_t* image)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t length = records::record_length(f);
    const uint32_t low = g_kvEngineCalls.NEWREC(datno);
    const uint32_t high = inst.high_word;
    if (low == 0 && high == 0) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    // a step before the keys that fails gives the position back
    auto give_back = [&]() {
        kvisamundo(kUndoAdd, datno, 0, high, low, high, low);
        return static_cast<int16_t>(inst.isamerr_cod);
    };

    FCB* host = records::is_member(f) ? f->pt_host : nullptr;
    if (!records::host_flag(host, records::kHostSerials)) kvputsernum(f, image, length);
    if (!records::is_member(f)) {
        if (const int16_t rc = kvAssignIdentityValue(f, image, length); rc != 0) {
            inst.isamerr_cod = static_cast<uint16_t>(rc);
            return give_back();
        }
    }
    if (records::bad_lead(image, length)) {
        kvisamerr(records::kLeadBytesErr, datno);
        return give_back();
    }
    inst.new_record_lock = 1;
    if (kvisamlockrec(nullptr, high, low, static_cast<uint16_t>(datno)) != 0) return give_back();

    inst.high_word = high;
    if (g_kvEngineCalls.WRITEREC(datno, low, image) != 0) {
        kvisamerr(inst.uerr_cod, datno);
        return give_back();
    }
    if (kvisamaddkeys(datno, image, high, low, length) != 0) return static_cast<int16_t>(inst.isamerr_cod);
    // the record and every key are in place: the add is done, whatever the
    // make-current step reported (it left the key images stale then)
    kvisamerr(0, datno);

    return records::finish_update(f, datno, high, low, records::kReleaseAfterAdd);
}

}  // namespace

int16_t kvAddRecord(int16_t datno, void* image)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    if (records::flexible(f)) return kvAddVarRecord(datno, image, records::record_length(f));
    if (hdr_filetype(f) != 0) return static_cast<int16_t>(kvisamerr(records::kFileKindErr, datno));
    if (image == nullptr) return static_cast<int16_t>(kvisamerr(records::kNullImageErr, datno));
    auto* bytes = static_cast<uint8_t*>(image);
    if (records::bad_lead(bytes, records::record_length(f))) return static_cast<int16_t>(kvisamerr(records::kLeadBytesErr, datno));
    if (currec::is_partition_host(f))
        return partroute::add(datno, f, bytes, records::record_length(f), partroute::kFixed);

    records::OpBits bits(kOpAdd | kOpRecordUpdate);
    return add_plain(datno, f, bytes);
}
