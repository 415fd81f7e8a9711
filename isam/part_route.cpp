// The record operations of a partitioned host routed to its members.
//
// Invariants:
// - the host holds no record of its own: an add, rewrite or delete is the
//   member's own operation on the member's file number, with the host-level
//   entries of the global unique indexes made before it and removed again
//   when it fails;
// - a record lives in exactly one member: a rewrite that moves it adds it
//   to the new member first and deletes it from the old one; when that
//   delete fails the new copy is deleted again, so the record stays where
//   it was and the old member stays current;
// - a member update works on the member's current record, which is the
//   host's: the member takes the host's state first when the two differ
//   (a context switch on the host), and key images the host took from a
//   context are rebuilt in the member before they are trusted.
#include "isam/part_route.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"

#include "base/instance.h"
#include "base/status_log.h"
#include "files/dar.h"
#include "files/fcb.h"
#include "files/serial.h"
#include "isam/context.h"
#include "isam/currec.h"
#include "isam/isam.h"
#include "isam/partition.h"
#include "isam/records.h"
#include "isam/reads.h"
#include "isam/records_common.h"

namespace partroute {

namespace {

constexpr int32_t kLogAlone = -199;
constexpr uint16_t kBackOutErr = 105;
constexpr uint16_t kCountTooLong = 140;
constexpr uint16_t kNoMemory = 82;
constexpr const char* kLostImageFixedPart = "Unexpected problem (PF) removing old image from partition #";
constexpr const char* kLostImageVarPart = "Unexpected problem (PV) removing old image from partition #";

int16_t fixed_add(int16_t member, uint8_t* image, uint32_t) { return kvAddRecord(member, image); }
int16_t fixed_rewrite(int16_t member, uint8_t* image, uint32_t) { return kvRewriteRecord(member, image); }
int16_t var_add(int16_t member, uint8_t* image, uint32_t length) { return kvAddVarRecord(member, image, length); }
int16_t var_rewrite(int16_t member, uint8_t* image, uint32_t length)
{
    return kvRewriteVarRecord(member, image, length);
}

int16_t fail(uint16_t code, int32_t file)
{
    return static_cast<int16_t>(kvisamerr(code, static_cast<int16_t>(file)));
}

// The ISAM error a nested member call left, reported again (a later step
// may have changed the words).
struct Pending {
    uint16_t code;
    int16_t file;
    static Pending now()
    {
        const EngineInstanceState& inst = kvCur();
        return {inst.isamerr_cod, static_cast<int16_t>(inst.isamerr_fil)};
    }
};

// The member about to be updated on the host's behalf: positioned on the
// host's current record, its key images rebuilt when the host's came from
// a context.
void prepare_member(int16_t host, FCB* h, int16_t member)
{
    FCB* m = kvgetfcb(member);
    if (m == nullptr) return;
    if (m->isam_curpos != h->isam_curpos) kvpartputcur(host, member);
    if ((h->isam_flagword & kIsamKeysFromContext) != 0) {
        m->isam_flagword |= kIsamKeysFromContext;
        kvctxstalekeys(h, host);
    }
}

int16_t no_current(int16_t host, const FCB* h)
{
    char message[200];
    std::snprintf(message, sizeof message, "PCRP_ERR: kvpartno(), file %.128s", h->name);
    kvLogStatus(message, kLogAlone);
    return fail(records::kNoMemberErr, host);
}

}  // namespace

const MemberCalls kFixed{fixed_add, fixed_rewrite, kvDeleteRecord};
const MemberCalls kVariable{var_add, var_rewrite, kvDeleteVarRecord};

int16_t add(int16_t host, FCB* h, uint8_t* image, uint32_t length, const MemberCalls& calls)
{
    EngineInstanceState& inst = kvCur();
    uint32_t partition = 0;
    const int16_t member = kvpartno(host, image, &partition, length, 1, 1);
    if (member < 0) return fail(inst.uerr_cod, host);
    FCB* m = kvgetfcb(member);
    if (m == nullptr) return fail(inst.uerr_cod, member);
    const uint32_t generation = kvpartgen(m);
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
            return fail(static_cast<uint16_t>(rc), static_cast<int32_t>(failed_file));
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
            return fail(static_cast<uint16_t>(rc), host);
        }
    }
    if (calls.add(member, image, length) != 0) {
        const Pending e = Pending::now();
        undo_host();
        return fail(e.code, e.file);
    }
    kvpartsetcur(host, member);
    return fail(0, host);
}

int16_t rewrite(int16_t host, FCB* h, uint8_t* image, uint32_t length, const MemberCalls& calls, const char* lost)
{
    EngineInstanceState& inst = kvCur();
    if (h->isam_curpos == 0) return no_current(host, h);
    const uint32_t old_partition = h->isam_member;
    const int16_t old_member = kvpartmbr(host, -1, old_partition, 0);
    if (old_member < 0) return fail(inst.uerr_cod, host);
    uint32_t new_partition = 0;
    const int16_t new_member = kvpartno(host, image, &new_partition, length, 1, 1);
    if (new_member < 0) return fail(inst.uerr_cod, host);
    const FCB* old_fcb = kvgetfcb(old_member);
    const FCB* new_fcb = kvgetfcb(new_member);
    const uint32_t old_generation = old_fcb != nullptr ? kvpartgen(old_fcb) : 0;
    const uint32_t new_generation = new_fcb != nullptr ? kvpartgen(new_fcb) : 0;
    prepare_member(host, h, old_member);

    const bool global = records::host_flag(h, records::kHostGlobalKeys);
    uint32_t done = 0;
    uint32_t failed_file = static_cast<uint32_t>(host);
    // the host-level rewrite step undone: 0, or the back-out's error
    auto undo_host = [&]() -> int16_t {
        if (!global) return 0;
        const int16_t a = kvpartguixundo(h, host, done, 1, new_partition, new_generation, length, image);
        const int16_t b = kvpartguixundo(h, host, done, 0, old_partition, old_generation, length, nullptr);
        return a != 0 ? a : b;
    };
    if (global) {
        const int16_t rc = kvpartguixupd(h, &done, &failed_file, host, old_partition, old_generation,
                                         new_partition, new_generation, length, image);
        if (rc != 0) {
            undo_host();
            return fail(static_cast<uint16_t>(rc), static_cast<int32_t>(failed_file));
        }
    }

    if (new_member == old_member) {
        if (calls.rewrite(old_member, image, length) != 0) {
            const Pending e = Pending::now();
            undo_host();
            return fail(e.code, e.file);
        }
        kvpartsetcur(host, old_member);
        return fail(0, host);
    }

    if (kvVerifyIdentityValue(h, image, length) != 0) {
        const Pending e = Pending::now();
        undo_host();
        return fail(e.code, e.file);
    }
    if (calls.add(new_member, image, length) != 0) {
        const Pending e = Pending::now();
        undo_host();
        return fail(e.code, e.file);
    }
    if (calls.remove(old_member) != 0) {
        // the record would live in two members: the new copy, current in
        // its member since the add, goes again and the old one stays
        const Pending e = Pending::now();
        kvLogStatus(lost, kLogAlone - static_cast<int32_t>(old_partition));
        kvLogStatus(h->name, kLogAlone - static_cast<int32_t>(e.code));
        const bool removed = calls.remove(new_member) == 0;
        const bool undone = undo_host() == 0;
        return fail(removed && undone ? e.code : kBackOutErr, e.file);
    }
    kvpartsetcur(host, new_member);
    return fail(0, host);
}

int16_t rewrite_partial(int16_t host, FCB* h, const uint8_t* bytes, uint32_t count)
{
    EngineInstanceState& inst = kvCur();
    if (h->isam_curpos == 0) return no_current(host, h);
    const bool fixed = hdr_filetype(h) == 0;
    uint32_t length = records::record_length(h);
    if (!fixed) {
        length = kvVarRecordLength(host);
        if (length == 0) return static_cast<int16_t>(inst.isamerr_cod);
    }
    if (count > length) return fail(kCountTooLong, host);
    uint8_t* image = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(std::max<uint32_t>(length, 1))));
    if (image == nullptr) return fail(kNoMemory, host);
    int16_t rc = fixed ? kvRereadRecord(host, image) : kvRereadVarRecord(host, image, length);
    if (rc == 0) {
        std::memcpy(image, bytes, count);
        rc = fixed ? rewrite(host, h, image, length, kFixed, kLostImageFixedPart)
                   : rewrite(host, h, image, length, kVariable, kLostImageVarPart);
    }
    kvFree(image);
    return rc;
}

int16_t remove(int16_t host, FCB* h, const MemberCalls& calls)
{
    if (h->ptmbr == nullptr) return fail(records::kNoMemberListErr, host);
    // the current member must lie in the table and be open
    const PartitionMember* row = kvpartrow(h, h->isam_member);
    if (row == nullptr || row->state != kMemberOpen || row->filno < 0) return fail(records::kNoMemberErr, host);
    const auto member = static_cast<int16_t>(row->filno);
    const FCB* m = kvgetfcb(member);
    if (m == nullptr) return fail(records::kNoMemberErr, host);
    const uint32_t partition = h->isam_member;
    const uint32_t generation = kvpartgen(m);
    prepare_member(host, h, member);

    const bool global = records::host_flag(h, records::kHostGlobalKeys);
    const bool back_out = (hdr_filemode(h) & records::kOpenNoHostBackOut) == 0;
    uint32_t done = 0;
    uint32_t failed_file = static_cast<uint32_t>(host);
    auto undo_host = [&]() {
        if (global && back_out) kvpartguixundo(h, host, done, 0, partition, generation, 0, nullptr);
    };
    if (global) {
        const int16_t rc = kvpartguixadd(h, &done, &failed_file, host, partition, generation, 0, 0, nullptr);
        if (rc != 0) {
            undo_host();
            return fail(static_cast<uint16_t>(rc), static_cast<int32_t>(failed_file));
        }
    }
    if (calls.remove(member) != 0) {
        const Pending e = Pending::now();
        undo_host();
        return fail(e.code, e.file);
    }
    return fail(0, host);
}

}  // namespace partroute
