// The first and the last key of an index (FRSKEY, LSTKEY).
//
// The first key lies down the first entries and then right over empty
// leaves; the last key lies at the right end of every non-leaf level, down
// its last entry and then left over empty leaves. A deleted node on the path
// restarts from the root (a delete may have just removed it); the same
// deleted node met again and again, a cycle of sibling links, or no leaf at
// the bottom end with 527 through kvidxerror.
#include <cstdio>

#include "base/instance.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/keysearch.h"
#include "files/nodepool.h"

namespace {

constexpr int32_t kSameDeletedLimit = 1024;
constexpr int32_t kAttemptLimit = 4096;
constexpr int32_t kNoLeafRestarts = 11;

struct EndWalk {
    bool last;                 // the last key, else the first
    const char* deleted_msg;
    const char* no_leaf_msg;
    const char* loop_name;
    const char* zero_left_msg;   // the last key: a left link of 0 off the first leaf
};

constexpr EndWalk kFirst{false, "Node on FRSKEY path appears deleted...", "No leaf node found during frskey...",
                         "FRSKEY", nullptr};
constexpr EndWalk kLast{true, "Node on LSTKEY path appears deleted...", "No leaf node found during lstkey...",
                        "ilstkey", "Zero left link on a leaf other than the first in ilstkey..."};

bool is_zero(uint32_t high, uint32_t low)
{
    return high == 0 && low == 0;
}

uint32_t refuse(FCB* fcb, const char* message, int32_t extra)
{
    kvidxerror(fcb, message, extra, 527);
    kvclearcurpos(fcb);
    kvCur().high_word = 0;
    return 0;
}

uint32_t looping(FCB* fcb, const EndWalk& w, uint32_t high, uint32_t low)
{
    char line[96];
    std::snprintf(line, sizeof line, "Looping on node %04x-%08xx in %s...", high, low, w.loop_name);
    return refuse(fcb, line, 0);
}

uint32_t none(FCB* fcb)
{
    kvclearcurpos(fcb);
    kvCur().high_word = 0;
    return 0;
}

// An index without keys: nothing found, no error.
uint32_t no_keys(FCB* fcb)
{
    kvCur().uerr_cod = 0;
    return none(fcb);
}

uint32_t end_key(FCB* fcb, uint8_t* key_out, const EndWalk& w)
{
    EngineInstanceState& inst = kvCur();
    int32_t attempts = 0;
    int32_t no_leaf = 0;
    int32_t same_deleted = 0;
    uint32_t deleted_high = 0;
    uint32_t deleted_low = 0;
    bool loop_marked = false;
    uint32_t loop_high = 0;
    uint32_t loop_low = 0;
restart:
    ++attempts;
    uint32_t low = kvrootnode(fcb);
    uint32_t high = inst.high_word;
    if (is_zero(high, low)) return no_keys(fcb);

    NodeBuffer* b = nullptr;
    SiblingWalk level;
    int32_t levels = 0;
    for (;;) {
        if (is_zero(high, low)) {
            if (++no_leaf >= kNoLeafRestarts) return refuse(fcb, w.no_leaf_msg, 11);
            goto restart;
        }
        b = kvgetnod(kNodeFetch, high, low, fcb);
        if (b == nullptr) return none(fcb);
        if (kvnodedeleted(b)) {
            if (same_deleted > 0 && high == deleted_high && low == deleted_low) {
                ++same_deleted;
            } else {
                same_deleted = 1;
                deleted_high = high;
                deleted_low = low;
            }
            if (same_deleted <= kSameDeletedLimit) goto restart;
            return refuse(fcb, w.deleted_msg, 0);
        }
        if (w.last && !is_zero(b->hdr.sucesr_high, b->hdr.sucesr_low)) {
            // the level's last node first (the leaf level's too: its last
            // leaf may be reached only through its left neighbour's link)
            high = b->hdr.sucesr_high;
            low = b->hdr.sucesr_low;
            if (level.cycles(high, low)) return looping(fcb, w, high, low);
            continue;
        }
        if (b->hdr.leaf) break;
        if (b->hdr.nodsiz == 0) {
            // a non-leaf node without entries leads nowhere
            high = low = 0;
            continue;
        }
        if (++levels > kMaxTreeLevels) return refuse(fcb, kTooManyLevels, levels);
        if (kvchildnode(&low, &high, b, w.last ? b->hdr.nodsiz : 1) != 0) return none(fcb);
        level = SiblingWalk{};
    }

    // the leaf: over empty leaves away from the end
    SiblingWalk walk;
    while (b->hdr.nodsiz == 0) {
        high = w.last ? b->hdr.predsr_high : b->hdr.sucesr_high;
        low = w.last ? b->hdr.predsr_low : b->hdr.sucesr_low;
        if (is_zero(high, low)) {
            if (w.last && kvleftlinkbroken(fcb, b)) return refuse(fcb, w.zero_left_msg, 0);
            return no_keys(fcb);   // an index of empty leaves
        }
        if (walk.cycles(high, low)) return looping(fcb, w, high, low);
        NodeBuffer* n = kvgetnod(kNodeFetch, high, low, fcb);
        if (n == nullptr) return none(fcb);
        if (kvnodedeleted(n)) {
            if (attempts > kAttemptLimit) {
                if (loop_marked && high == loop_high && low == loop_low) return looping(fcb, w, high, low);
                if (!loop_marked) {
                    loop_marked = true;
                    loop_high = high;
                    loop_low = low;
                }
            }
            goto restart;
        }
        b = n;
    }
    const uint32_t rec = kvtakecurkey(fcb, b, w.last ? b->hdr.nodsiz : 1, key_out);
    if (rec == 0 && inst.high_word == 0) kvclearcurpos(fcb);
    return rec;
}

}  // namespace

uint32_t kvfrskey(FCB* fcb, uint8_t* key_out)
{
    return end_key(fcb, key_out, kFirst);
}

uint32_t ilstkey(FCB* fcb, uint8_t* key_out)
{
    if (fcb == nullptr) {
        kvCur().high_word = 0;
        return 0;
    }
    return end_key(fcb, key_out, kLast);
}
