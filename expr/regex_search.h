// The scratch of one execution of a matcher program: the failure memo and
// the depth count of the node matcher.
//
// The node matcher's answer for a node at a text position depends on
// nothing else (the language has no back references, and groups are only
// recorded on the way back from a complete match), so a failure found once
// stays a failure for the whole execution. The memo keeps:
//   - one bit per (node, position) for the nodes that the matcher enters
//     recursively, set when the node failed there;
//   - for each STAR and PLUS node, the last run it gave up on whole: the
//     start q of the try and the end e of the longest run of its atom from
//     q. A later try of the node at q' in q..e has the same run end and
//     tries the rest of the program at a subset of the positions q..e, all
//     of which failed, so it fails at once.
// Memory for the memo is optional: when it cannot be had (or the memo would
// outgrow kRegexMemoBudget), the search goes on without it and only gets
// slower.
#pragma once

#include <cstddef>
#include <cstdint>

#include "expr/regex.h"

// The node matcher recurses at most this deep; deeper searches answer 20.
constexpr int kRegexMaxDepth = 6000;
// Bytes of failure bits one execution may keep.
constexpr size_t kRegexMemoBudget = size_t{64} << 20;

struct RegexNodeMemo {
    bool noRow;               // no bits for this node (budget spent)
    uint64_t* failed;         // one bit per text position, or null
    const char* coverFrom;    // STAR/PLUS: the run given up on, or null
    const char* coverTo;
};

struct RegexSearch {
    const uint8_t* nodes;     // the program's first node
    int32_t nodeBytes;        // bytes of nodes (an upper bound)
    const char* end;          // the text's terminating zero
    bool memo;                // the memo and the hints are on
    int depth;
    int32_t abortCode;        // 14, 15 or 20 when the search stopped
    int32_t* entryOf;         // per node offset: 1 + index into entries, 0 none
    RegexNodeMemo* entries;
    int32_t used;
    int32_t capacity;
    size_t memoBytes;
};

// The node's memo entry, made when create is set; null when there is none
// (or no memory for it).
RegexNodeMemo* regexMemoFind(RegexSearch* s, const uint8_t* node, bool create);
// Whether node is known to fail at position pos of the text.
inline bool regexMemoFailed(const RegexSearch* s, const uint8_t* node, const char* bol,
                            const char* pos)
{
    if (s->entryOf == nullptr)
        return false;
    const int32_t e = s->entryOf[node - s->nodes];
    if (e == 0 || s->entries[e - 1].failed == nullptr)
        return false;
    const size_t i = static_cast<size_t>(pos - bol);
    return (s->entries[e - 1].failed[i / 64] >> (i % 64)) & 1;
}
// Records that node failed at pos.
void regexMemoRecord(RegexSearch* s, const uint8_t* node, const char* bol, const char* pos);
// Frees the memo.
void regexMemoClear(RegexSearch* s);
