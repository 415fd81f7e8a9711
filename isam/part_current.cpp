// The exchange of the current record state between a partitioned host and
// one of its members.
//
// The host keeps the member's own position (the partition number is folded
// in only when the position is handed out, kvcurpos) and the member's
// partition number as its current member. The host's index images are
// copies of the member's images at the same slot of the index list: a key
// of the member's index with the member's position, which is what an
// update of the member compares against. An image is copied only with the
// valid state; any other state travels alone.
#include <algorithm>
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "isam/currec.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/partition.h"

namespace {

// Index-list slots of one data file, borrowed-index marks included, so that
// two lists of the same definition pair up by slot.
int16_t slot_index(const uint16_t* list, int slot)
{
    if (list == nullptr || list[slot] == kIndexListEnd || list[slot] == kIndexListMember) return -1;
    return static_cast<int16_t>(list[slot]);
}

// Exchanges two key images of k bytes, whole through a stack copy when
// they fit (every add on a host makes this exchange on each index).
void swap_images(uint8_t* a, uint8_t* b, uint32_t k)
{
    uint8_t held[1024 + 64];
    if (k > sizeof held) {
        std::swap_ranges(a, a + k, b);
        return;
    }
    std::memcpy(held, a, k);
    std::memcpy(a, b, k);
    std::memcpy(b, held, k);
}

// `to` takes `from`'s current state: the old one goes to `to`'s saved
// copies first (its key images by swapping the two buffers).
void take_state(FCB* to, int16_t to_no, const FCB* from, int16_t from_no, uint32_t member)
{
    to->isam_savedpos = to->isam_curpos;
    to->isam_savedmember = to->isam_member;
    to->isam_savedflags = static_cast<uint32_t>(kvcopystaleflag(to->isam_savedflags, to->isam_flagword));
    to->isam_curpos = from->isam_curpos;
    to->isam_member = member;
    to->isam_flagword = kvcopystaleflag(to->isam_flagword, from->isam_flagword);
    // key images a context gave back stay marked as such in the taker
    to->isam_flagword = (to->isam_flagword & ~kIsamKeysFromContext) | (from->isam_flagword & kIsamKeysFromContext);

    const uint16_t* to_list = currec::index_list(to_no);
    const uint16_t* from_list = currec::index_list(from_no);
    if (to_list == nullptr) return;
    for (int slot = 0; slot < kIndexListSlots && to_list[slot] != kIndexListEnd; ++slot) {
        const int16_t t = slot_index(to_list, slot);
        if (t < 0) continue;
        FCB* ti = kvgetfcb(t);
        if (ti == nullptr) continue;
        const uint32_t k = currec::key_length(ti);
        if (ti->workkey1 != nullptr && ti->workkey2 != nullptr) swap_images(ti->workkey1, ti->workkey2, k);
        ti->altkey_state = ti->curkey_state;
        const int16_t s = slot_index(from_list, slot);
        const FCB* si = s >= 0 ? kvgetfcb(s) : nullptr;
        ti->curkey_state = si != nullptr ? si->curkey_state : kKeyStateFailed;
        if (ti->curkey_state == kKeyStateValid && ti->workkey1 != nullptr && si->workkey1 != nullptr &&
            k == currec::key_length(si))
            std::memcpy(ti->workkey1, si->workkey1, k);
        else if (ti->curkey_state == kKeyStateValid)
            ti->curkey_state = kKeyStateFailed;
    }
}

}  // namespace

int16_t kvpartsetcur(int16_t host, int16_t member)
{
    FCB* h = kvgetfcb(host);
    const FCB* m = kvgetfcb(member);
    if (h == nullptr || m == nullptr) return 0;
    take_state(h, host, m, member, kvpartownno(m));
    return 0;
}

int16_t kvpartputcur(int16_t host, int16_t member)
{
    const FCB* h = kvgetfcb(host);
    FCB* m = kvgetfcb(member);
    if (h == nullptr || m == nullptr) return 0;
    take_state(m, member, h, host, m->isam_member);
    return 0;
}
