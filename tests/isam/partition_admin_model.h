// Partition administration seen from outside the engine: a host made by
// the engine's create whose records go to member g % 10 + 1 and whose code
// field a global unique index keeps unique over every member, and a model
// of the member table (states, generations, the codes each member holds)
// that knows which administration calls must succeed and what the list on
// disk must then say.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "isam/ifilset_fixture.h"
#include "isam/partition.h"
#include "support/ifil_build.h"
#include "support/part_codec.h"

namespace partadmin {

using Bytes = std::vector<uint8_t>;

// The record: a lead byte, an id, the partition field g, an 8-byte code
// (the global unique index) and a payload word.
constexpr uint16_t kRecLen = 24;
constexpr size_t kId = 4, kG = 8, kCode = 12, kV = 20;
constexpr int32_t kCodeSlot = 1;

// The state a row is saved as in the list.
uint32_t saved_state(uint32_t state);

// ---- the model -----------------------------------------------------------------

struct MemberModel {
    uint32_t state = 0;                 // 0 free, 1 active, 3 archived, 4 purged (as saved)
    uint32_t generation = 0;
    std::multiset<std::string> codes;   // the codes of its records
};

class AdminModel {
public:
    explicit AdminModel(uint32_t host_generation = 0, bool huge = false)
        : host_generation_(host_generation), huge_(huge) {}

    // The code an add of a record with this code into member n gives, and
    // the model after it.
    uint16_t add(int64_t n, const std::string& code);
    // The codes of the administration calls and the model after them.
    uint16_t purge(int64_t n);
    uint16_t archive(int64_t n);
    uint16_t reactivate(int64_t n);
    uint16_t reuse(int64_t n);
    // Moving the base to new_base while the table ends before table_end:
    // members dropped from the front must be free or purged, and none of
    // the entries they left may be met as live once the base comes back
    // down, so the host's generation stays at least at theirs.
    uint16_t rebase(int64_t new_base, int64_t table_end);
    int64_t base() const { return base_; }

    // A code a live or archived member holds: an add of it is refused.
    bool taken(const std::string& code) const;
    const std::map<int64_t, MemberModel>& members() const { return members_; }
    // The list's rows as the model expects them (member, saved state, generation).
    std::map<int64_t, std::pair<uint32_t, uint32_t>> rows() const;

private:
    MemberModel* find(int64_t n);
    std::map<int64_t, MemberModel> members_;
    uint32_t host_generation_;
    bool huge_;
    int64_t base_ = 1;
};

// ---- the host ---------------------------------------------------------------------

class AdminHost : public setfix::IsamSetTest {
protected:
    // global: the code index is unique (a global unique index), else it
    // allows duplicates; huge: 8-byte positions; generation: the host's.
    void make(bool global = true, bool huge = false, uint32_t generation = 0);
    void reopen();
    void close_host();
    // make, then members 2 to 5 with two codes each (ids 1 to 8, member 2
    // holding ids 1 and 2), member 5 archived when asked; the host closed.
    void make_members(bool global, bool huge, bool archive);

    FCB* host() const { return kvgetfcb(host_); }
    int16_t index_file(int32_t slot) const { return static_cast<int16_t>(kvCur().index_lists[host_][slot]); }
    FCB* index(int32_t slot) const { return kvgetfcb(index_file(slot)); }

    static Bytes record(int32_t id, int32_t g, const std::string& code);
    // An 8-byte code of n.
    static std::string code(int n);
    // Adds a record with this code to member n (g = n - 1): kvAddRecord's code.
    int16_t add(int32_t id, int64_t n, const std::string& code);

    // The list on disk, decoded.
    partcodec::List list() const;
    Bytes list_bytes() const;
    // The decoded list's row of member n (state 0, generation 0 when none).
    partcodec::Row listed(int64_t n) const;
    // The files in the working directory that belong to member n.
    std::set<std::string> member_files(int64_t n) const;
    // The in-memory row of member n.
    const PartitionMember* row(int64_t n) const { return kvpartrow(host(), n); }

    int16_t admin(int16_t mode, int32_t number, const char* text = nullptr)
    {
        return kvPartitionAdmin(host_, text, number, mode);
    }
    // The archived and purged counts of the code index's header.
    uint64_t archived_count() const;
    uint64_t purged_count() const;
    bool counting() const;
    // The entries of the code index that name an active member at its
    // current generation, by a walk of the host's own index and the
    // position layout: 8-byte positions low = member + 1, high =
    // generation; 4-byte ones low = (member + 1) + (generation << 24).
    uint64_t walked_live(bool huge);
    // The entry count the host reports for the code index.
    uint64_t reported();

    std::string name_;
    std::unique_ptr<ifilbuild::Built> built_;
    int16_t host_ = -1;
    int made_ = 0;
};

}  // namespace partadmin
