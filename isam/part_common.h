// What the member routines of a partitioned host share: their codes, the
// instance flags they raise around the calls into the file layer, and the
// host test.
#pragma once

#include <cstdint>
#include <cstring>

#include "files/fcb.h"
#include "files/header.h"

namespace partmbr {

// Codes.
constexpr uint16_t kBelowBaseErr = 712;       // partition number below the base member
constexpr uint16_t kNotHostErr = 713;         // the file is not a partitioned host
constexpr uint16_t kCannotOpenErr = 714;      // a member cannot be opened, no better code
constexpr uint16_t kNoMemberErr = 715;        // no member and no create
constexpr uint16_t kPurgedErr = 720;
constexpr uint16_t kArchivedErr = 721;
constexpr uint16_t kUnusableErr = 722;        // a row state no routine may use
constexpr uint16_t kBeyondLastErr = 730;      // beyond base + 65335
constexpr uint16_t kPartitionIndexErr = 731;  // the member has another partition key
constexpr uint16_t kGenerationErr = 927;      // the member file carries another generation
constexpr uint16_t kGrowMemoryErr = 82;
constexpr uint16_t kKeyMapErr = 614;

// The ISAM index list of a data file: 128 slots, a borrowed index marked,
// the end marked; member names are kept in 255-byte slots.
constexpr uint16_t kListEnd = 0xFFFF;
constexpr uint16_t kBorrowed = 0xFFBE;
constexpr int32_t kListSlots = 128;
constexpr uint32_t kNameSlot = 255;

// The highest slot of a member table: base + 65335 is the last member.
constexpr int64_t kMaxSlot = 65335;
// kvpartnextact and kvpartprevact past the last active member.
constexpr int16_t kWalkEnd = -2;

// Open mode of a member's data file; a host opened shared or read-only
// reopens a new member read-only too.
constexpr uint16_t kMemberOpenMode = 4096;

// Instance flags raised for the duration of one call.
constexpr uint32_t kOpenMember = 0x20000;          // open_flags: a member is opened by name
constexpr uint32_t kIntMemberCreate = 0x8000;      // optflags: a member's files are created
constexpr uint32_t kOpMemberCreation = 0x2000000;  // opflags: a member creation is under way
constexpr uint32_t kInProgMemberDelete = 0x40000;  // opflags2: members are deleted with their host

// Extended flag word bits.
constexpr uint32_t kXmHost = 0x400000;
constexpr uint32_t kXmHostBits = 0xC00000;
constexpr uint32_t kXmMember = 0x1000000;
constexpr uint32_t kXmGlobalKeys = 0x2000000;      // the host has a global unique index
constexpr uint32_t kXmGlobalIndex = 0x8000000;     // an index kept by the host for all members
constexpr uint32_t kHdrFlagGlobalKeys = 0x20000;   // header flag word twin of kXmGlobalKeys

// Grows a host's member table to exactly `slots` rows (ptcur and capacity
// become slots; a table already that large only raises ptcur), new rows
// zero: false when memory is short, the table unchanged.
bool grow_table(FCB* h, int32_t slots);

// A host's current generation, which new members take at least.
inline uint32_t host_generation(const FCB* host)
{
    return xget32(host, xhdroff::kPartMemberParam);
}

// True when a file name carries a directory part.
inline bool has_directory(const char* name)
{
    return name[0] != '\0' && (std::strpbrk(name, "/:\\") != nullptr);
}

inline bool is_partition_host(const FCB* f)
{
    return f != nullptr && hdr_filetype(f) != 1 && (hdr_xmode(f) & kXmHost) != 0;
}

}  // namespace partmbr
