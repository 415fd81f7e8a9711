// Adding a fixed-length record with all its keys, directly or through the
// member of a partitioned host that the record belongs to.
//
// Invariant: an add that fails leaves no record and no key behind: the new
// position is freed again (the next add takes it) and every key added is
// removed; a failure of that back-out is reported as 105.
#include <cstring>

#include "files/dar.h"
#include "isam/engine_calls.h"
#include "isam/isam.h"
#include "isam/records.h"
#include "isam/reads.h"
#include "isam/records_common.h"
#include "isam/upkeep.h"

namespace {

// The add of a partitioned host: the member's own add, with the host-level
// entries of the global unique indexes made first and removed again when a
// later step fails.
int16_t add_to_member(int16_t host, FCB* h, uint8_t* image)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t length = records::record_length(h);
    uint32_t partition = 0;
    const int16_t member = kvpartno(host, image, &partition, length, 1, 1);
    if (member < 0) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, host));
    FCB* m = kvgetfcb(member);
    if (m == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, member));
    const uint32_t generation = records::member_generation(m);
    const bool global = records::host_flag(h, records::kHostGlobalKeys);
    const bool serials = records::host_flag(h, records::kHostSerials);
    const bool back_out = (hdr_filemode(h) & records::kOpenNoHostBackOut) == 0;
    uint32_t done = 0;
    uint32_t failed_file = static_cast<uint32_t>(host);
    auto undo_host = [&]() {
        if (global && back_out) kvpartguixundo(h, host, done, 1, partition, generation, length, image);
    };

    if (global || serials) {
        const int16_t rc = kvpartguixadd(h, &done, &failed_file, host, partition, generation, 1, length, image);
        if (rc != 0) {
            undo_host();
            return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(rc), static_cast<int16_t>(failed_file)));
        }
    }
    if (kvIdentityDescriptor(h) != nullptr) {
        int16_t rc = 0;
        if (!serials) {
            int16_t serr = 0;
            uint32_t serial_high = 0;
            const uint32_t serial_low = kvupdserial(&serial_high, 0, 2, &serr, h, host);
            inst.serial_taken_high = serial_high;
            inst.serial_taken_low = serial_low;
            rc = serr;
        }
        if (rc == 0) rc = kvAssignIdentityValue(h, image, length);
        if (rc != 0) {
            undo_host();
            return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(rc), host));
        }
    }
    if (kvAddRecord(member, image) != 0) {
        const uint16_t code = inst.isamerr_cod;
        const auto file = static_cast<int16_t>(inst.isamerr_fil);
        undo_host();
        return static_cast<int16_t>(kvisamerr(code, file));
    }
    kvpartsetcur(host, member);
    return static_cast<int16_t>(kvisamerr(0, host));
}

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
    if (currec::is_partition_host(f)) return add_to_member(datno, f, bytes);

    records::OpBits bits(kOpAdd | kOpRecordUpdate);
    return add_plain(datno, f, bytes);
}
