// What the administration routines of a partitioned host share: their
// codes, the identification of a member's row, the open of a member file
// by its name and the quiet close of one.
#pragma once

#include <cstdint>

#include "base/instance.h"
#include "isam/part_common.h"
#include "isam/partition.h"

namespace partadm {

using namespace partmbr;

constexpr uint16_t kIsIndexErr = 48;
constexpr uint16_t kBadModeErr = 446;
constexpr uint16_t kRefusedErr = 454;
constexpr uint16_t kStateErr = 718;             // the member's state forbids the operation
constexpr uint16_t kNoExtHeaderErr = 734;
constexpr uint16_t kOtherPartitionErr = 737;
constexpr uint16_t kRuleErr = 747;
constexpr uint16_t kMissingIndexErr = 615;
constexpr uint16_t kGenerationSpentErr = 930;
constexpr uint16_t kListMemoryErr = 83;
constexpr uint16_t kRuleMemoryErr = 10;
constexpr uint16_t kNameLongErr = 153;
constexpr int32_t kPurgedFile = -6;             // a purged row's file number
constexpr int32_t kArchivedFile = -7;           // an archived row's file number
constexpr uint32_t kLastGeneration4 = 255;      // the highest generation 4-byte positions carry
// Where counting was switched off (kvpartidxentoff): the counts failed to
// adjust, a purged member or an archived one failed to open.
constexpr int32_t kCountsFailed = 1;
constexpr int32_t kPurgedUnopened = 2;
constexpr int32_t kArchivedUnopened = 3;

// Sets uerr_cod: code.
inline int16_t fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return static_cast<int16_t>(code);
}

// The row of the member the arguments identify: the row, its member number
// in *member; null with uerr_cod set (the identification's codes, 712
// below the base, 730 beyond the table).
PartitionMember* identify(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode,
                          int32_t* member);

// Opens a member's set by its data file name as a member (open mode
// 4096): its data file number, or -1 with uerr_cod set.
int16_t open_by_name(const char* name);
// Closes a member's set keeping the ISAM error pair and uerr_cod.
void close_quietly(int16_t member);
// The open member of a row in state 2 when it was opened through the
// host's table, else null.
FCB* opened_member(FCB* host, const PartitionMember& row);
// The larger of generation + 1 and the host's generation.
uint32_t next_generation(const FCB* host, uint32_t generation);
// True when a generation cannot be raised on this host (4-byte positions
// carry at most 255).
bool generation_spent(const FCB* host, uint32_t generation);
// Switches counting off (location 1) after a change whose counts were
// adjusted did not complete, unless it is off already; uerr_cod is kept.
void counts_off_after_failure(FCB* host, int16_t datno);
// The first and last active member after a row became active.
void widen_active(FCB* host, int32_t member);

}  // namespace partadm
