// Moving the base member number of a partitioned host: the new member
// table, whose slot 0 stands for the new base.
//
// Invariants:
// - a slot dropped from the front holds no member (state 0) or a purged
//   one (state 4), so no member files are lost from the table;
// - moving the base down raises the host's generation, so that members
//   created in the new slots never take the generation of an entry made
//   before;
// - moving the base up keeps the host's generation at least as high as
//   every generation a dropped row had: the entries those members left in
//   the global unique indexes carry such generations, and a member created
//   again in that slot after the base came back down (one above the
//   host's) must not meet one of them as live;
// - the new table never reaches beyond the last member number the list
//   can hold.
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "files/fcb.h"
#include "isam/part_admin_common.h"

using namespace partadm;

int16_t kvpartrebase(FCB* host, int32_t* slots, int32_t* capacity, uint32_t* generation,
                     PartitionMember** rows, int32_t new_base, int32_t* dropped)
{
    // 1.
    uint32_t gen = host_generation(host);
    const int32_t old_base = host->pt_base;
    if (new_base == old_base) return 0;
    int32_t keep_from = 0;   // first old slot kept
    int32_t shift = 0;       // new slots in front of the old slot 0
    int32_t count = 0;
    if (new_base > old_base) {
        // 2.
        const int64_t gone = std::min<int64_t>(int64_t{new_base} - old_base, host->ptcur);
        int32_t first_named = -1, last_named = -1;
        bool in_use = false;
        for (int32_t i = 0; i < gone; ++i) {
            const PartitionMember& r = host->ptmbr[i];
            gen = std::max(gen, r.generation);
            if (r.name != nullptr) {
                if (first_named == -1) first_named = old_base + i;
                last_named = old_base + i;
            }
            if (r.state != kMemberFree && r.state != kMemberPurged) in_use = true;
        }
        if (in_use) {
            if (dropped != nullptr) {
                dropped[0] = first_named;
                dropped[1] = last_named;
            }
            return fail(kStateErr);
        }
        keep_from = static_cast<int32_t>(gone);
        count = host->ptcur - keep_from;
    } else {
        // 3.
        if (new_base < 1) return fail(kBelowBaseErr);
        if (generation_spent(host, gen)) return fail(kGenerationSpentErr);
        gen = gen + 1;
        shift = old_base - new_base;
        if (int64_t{host->ptcur} + shift > kMaxSlot + 1) return fail(kBeyondLastErr);
        count = host->ptcur + shift;
    }
    // 4.
    PartitionMember* table = nullptr;
    if (count > 0) {
        const size_t bytes = static_cast<size_t>(count) * sizeof(PartitionMember);
        table = static_cast<PartitionMember*>(kvAlloc(static_cast<int32_t>(bytes)));
        if (table == nullptr) return fail(kListMemoryErr);
        std::memset(table, 0, bytes);
        for (int32_t i = keep_from; i < host->ptcur; ++i) table[i - keep_from + shift] = host->ptmbr[i];
    }
    host->pt_first = -1;
    host->pt_last = -1;
    *slots = count;
    *capacity = count;
    *generation = gen;
    *rows = table;
    kvCur().uerr_cod = 0;
    return 0;
}
