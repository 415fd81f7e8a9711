// Attaching an existing member file to a partitioned host: a free slot
// takes the file's name once the file shows that it is a member of that
// partition with the generation the row will ask of it at every open.
//
// Invariants:
// - the slot was free and is free again after any failure (no name, its
//   old generation), and a table grown for it has its old slot count;
// - a row of generation 0 takes the file's generation; another must equal
//   it, so that an attached member also opens later (927 otherwise);
// - the file is closed again: the member opens on demand like any other;
// - its keys are in every global unique index of the host once it is
//   attached, and in none after a refusal (a key another member holds
//   refuses it with 2).
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/part_admin_common.h"

using namespace partadm;

namespace {

constexpr int32_t kGrowRows = 12;
constexpr uint16_t kExtendedBits = 0x4A;
constexpr int32_t kAddKeys = 0;        // kvpartguixmember: add, not counted
constexpr int32_t kTakeKeysBack = -1;

// Grows the table to hold slot, 12 rows at a time: false when memory is short.
bool grow_for(FCB* h, int32_t slot)
{
    if (slot < h->ptcur) return true;
    if (slot < h->pt_capacity) {
        h->ptcur = slot + 1;
        return true;
    }
    const int32_t capacity = std::min<int32_t>(slot + kGrowRows, static_cast<int32_t>(kMaxSlot + 1));
    if (!partmbr::grow_table(h, capacity)) return false;
    h->ptcur = slot + 1;
    return true;
}

// What the open file must show: 0 or the code that refuses it.
uint16_t check_file(FCB* mf, uint32_t partition, uint32_t* generation)
{
    if ((hdr_xmodebits(mf) & kExtendedBits) == 0) return kNoExtHeaderErr;
    if ((hdr_xmode(mf) & kXmMember) == 0) return kCannotOpenErr;
    if (kvpartownno(mf) != partition) return kOtherPartitionErr;
    const uint32_t carried = kvpartgen(mf);
    // a 4-byte host's global entries carry a generation in one byte
    if (carried > kLastGeneration4 && !hdr_is_huge(mf)) return kGenerationSpentErr;
    if (*generation == 0) *generation = carried;
    if (carried != *generation) return kGenerationErr;
    return 0;
}

}  // namespace

int16_t kvpartattach(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode)
{
    EngineInstanceState& inst = kvCur();
    if ((mode & (kAdminByKey | kAdminByNumber)) != 0) return fail(kBadModeErr);
    inst.uerr_cod = 0;
    if (kvpartmbrid(host, text, datno, number, mode) >= 0) return fail(kStateErr);
    if (inst.uerr_cod != kNoMemberErr) return static_cast<int16_t>(inst.uerr_cod);
    inst.uerr_cod = 0;
    if (text == nullptr) return fail(kCannotOpenErr);
    const size_t length = std::strlen(text);
    if (length > kNameSlot) return fail(kNameLongErr);
    if (number < host->pt_base) return fail(kBelowBaseErr);
    if (int64_t{number} > int64_t{host->pt_base} + kMaxSlot) return fail(kBeyondLastErr);
    const int32_t slot = number - host->pt_base;
    const int32_t old_slots = host->ptcur;
    if (!grow_for(host, slot)) return fail(kRuleMemoryErr);
    PartitionMember& row = host->ptmbr[slot];
    if (row.state != kMemberFree) return fail(kStateErr);
    char* name = static_cast<char*>(kvAlloc(static_cast<int32_t>(length + 1)));
    if (name == nullptr) {
        host->ptcur = old_slots;
        return fail(kRuleMemoryErr);
    }
    std::memcpy(name, text, length + 1);
    char* const old_name = row.name;
    const uint32_t old_generation = row.generation;
    row.state = kMemberAttaching;
    row.name = name;
    auto refuse = [&](uint16_t code, int16_t opened) {
        close_quietly(opened);
        row.state = kMemberFree;
        row.name = old_name;
        row.generation = old_generation;
        host->ptcur = old_slots;
        kvFree(name);
        return fail(code);
    };
    const int16_t m = open_by_name(name);
    if (m < 0) return refuse(inst.uerr_cod, -1);
    uint32_t generation = row.generation;
    if (const uint16_t code = check_file(kvgetfcb(m), static_cast<uint32_t>(number), &generation); code != 0)
        return refuse(code, m);
    row.generation = generation;
    if (const int16_t rc = kvpartguixmember(host, datno, m, static_cast<uint32_t>(number), generation, kAddKeys, nullptr);
        rc != 0)
        return refuse(static_cast<uint16_t>(rc), m);
    if (kvpartputlist(host, datno) != 0) {
        const uint16_t code = inst.uerr_cod;
        kvpartguixmember(host, datno, m, static_cast<uint32_t>(number), generation, kTakeKeysBack, nullptr);
        return refuse(code, m);
    }
    close_quietly(m);
    kvFree(old_name);
    row.state = kMemberClosed;
    widen_active(host, number);
    inst.uerr_cod = 0;
    return 0;
}
