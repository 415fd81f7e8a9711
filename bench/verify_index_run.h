// The index verification a bench row times: options 7 (the deleted-node
// list, the links from the root and the physical leaf scan), its messages
// dropped, with the counts that explain its time.
#pragma once

#include <cstdint>

#include "maint/verify.h"

struct VerifyIndexRunStats {
    int16_t rc = 0;            // kvVerifyIndex's result (0 sound)
    uint64_t nodes = 0;        // tree nodes the link check counted
    uint32_t levels = 0;       // levels of the tree
};

inline int verify_index_run_quiet(const char*)
{
    return 0;
}

// Verifies index file number keyno of the current instance.
inline VerifyIndexRunStats verify_index_run(int16_t keyno)
{
    IndexVerifyOptions o{};
    o.version = 1;
    o.options = kVerifyDeleteStack | kVerifyLinks | kVerifyLeaves;
    o.levels = kVerifyLevels;
    o.output = verify_index_run_quiet;
    IndexVerifyCounters c{};
    VerifyIndexRunStats s;
    s.rc = kvVerifyIndex(static_cast<uint16_t>(keyno), &o, &c);
    for (uint32_t n : c.level_nodes) {
        if (n == 0) break;
        s.nodes += n;
        ++s.levels;
    }
    return s;
}
