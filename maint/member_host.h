// The superfile host that a maintenance call's open of a member brings in.
// An open of "host!member" opens the host (and its directory index) on file
// numbers of its own when the host is not open yet, in the open's mode: a
// read-only probe brings it in read-only. A call notes before its first
// open whether the host was open and gives back at its end what its opens
// brought in, so that it leaves open what it found open. Rebuild (its
// probe, its data pass and the whole run), compaction and file verification
// take it.
#pragma once

#include <cstdint>

struct MemberHost {
    bool member = false;    // the name holds the superfile separator
    bool was_open = false;  // the host was open before the call's opens
    char host[256] = {};    // the host's name, empty when not a member
};

// Notes the host of the file `name` (a member name, or any other: then
// nothing is noted).
MemberHost kvmbrhostnote(const char* name);
// Closes the host noted by h when it is open now and was not then. rc is
// the call's result: returned with the call's uerr_cod and sysiocod as they
// were, unless rc is 0 and the close failed (then the close's result).
int16_t kvmbrhostclose(const MemberHost& h, int16_t rc);
