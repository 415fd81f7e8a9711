// The record operations of a partitioned host, routed to the member that
// holds or will hold the record. The fixed- and variable-length calls take
// the same road and differ only in the member calls they make. Internal to
// isam/record_*.cpp and isam/varrec_*.cpp.
#pragma once

#include <cstdint>

struct FCB;

namespace partroute {

// The member calls of one record kind.
struct MemberCalls {
    int16_t (*add)(int16_t member, uint8_t* image, uint32_t length);
    int16_t (*rewrite)(int16_t member, uint8_t* image, uint32_t length);
    int16_t (*remove)(int16_t member);
};
extern const MemberCalls kFixed;
extern const MemberCalls kVariable;

// The log text of a move whose old image could not be removed.
inline constexpr const char* kLostImage = "Unexpected problem removing old image from partition #";

// Adds the record to the member its partition number names (created on
// first use), the host-level step of the global unique indexes and the
// host's identity value first; the member becomes the host's current one.
// Returns the ISAM error: kvpartno's code on the host, the host-level
// step's on its failing file, the member add's on its file.
int16_t add(int16_t host, FCB* h, uint8_t* image, uint32_t length, const MemberCalls& calls);

// Rewrites the host's current record: in its member when the new image
// belongs there, else moved to the new image's member. 724 (logged) when
// the host has no current record. A move whose delete of the old image
// fails removes the new copy again, logs the two entries and returns the
// delete's error (105 when the new copy cannot be removed): the record is
// then in the old member only, which stays current.
// `lost` is the first log entry's text.
int16_t rewrite(int16_t host, FCB* h, uint8_t* image, uint32_t length, const MemberCalls& calls,
                const char* lost = kLostImage);

// The partial rewrite of the host's current record: the stored record
// read whole through the host (its length bounding the count: 140), the
// leading bytes laid over it and the whole image rewritten as above, the
// log entry naming the path ("(PF)" fixed, "(PV)" variable-length).
int16_t rewrite_partial(int16_t host, FCB* h, const uint8_t* bytes, uint32_t count);

// Deletes the host's current record in its member: 722 without a member
// table, 724 when the current member lies outside the table or is not
// open.
int16_t remove(int16_t host, FCB* h, const MemberCalls& calls);

}  // namespace partroute
