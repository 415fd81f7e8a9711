// Partition administration: each operation from each member state, with
// the code, the row in memory, the row in the decoded list on disk and the
// member's files; the refused modes; the edge cases of rebasing,
// attaching, rules and state queries; the entry counts of global unique
// indexes; failures injected into every step through the platform seam,
// after which memory, the list on disk and the files still agree.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/keystats.h"
#include "files/resources.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/partition.h"
#include "isam/partition_admin_model.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "support/log_capture.h"

namespace {

using namespace partadmin;
using setfix::inst;

constexpr int16_t kByNumber = 4, kByName = 1;

// The member states a case starts from, reached through the engine.
enum Start { kFree, kClosed, kOpen, kArchived, kPurged };
const char* start_name(Start s)
{
    static const char* names[] = {"free", "closed", "open", "archived", "purged"};
    return names[s];
}

class PartitionAdmin : public AdminHost {
protected:
    // A host with members 2, 3 and 4 (two records each), reopened so that
    // they are closed; member 1 is a free slot of the table.
    void populate(bool global = true, bool huge = false, uint32_t generation = 0)
    {
        make(global, huge, generation);
        ASSERT_FALSE(HasFatalFailure());
        int id = 0;
        for (int64_t n : {2, 3, 4})
            for (int k = 0; k < 2; ++k) {
                ++id;
                ASSERT_EQ(add(id, n, code(id)), 0) << inst().isamerr_cod;
            }
        reopen();
    }
    // Member 2 (or 1 for kFree) brought to the start state.
    int64_t bring(Start s)
    {
        switch (s) {
        case kFree: return 1;
        case kClosed: return 2;
        case kOpen: EXPECT_GE(kvpartmbr(host_, -1, 2, 0), 0); return 2;
        case kArchived: EXPECT_EQ(admin(kAdminArchive | kByNumber, 2), 0); return 2;
        case kPurged: EXPECT_EQ(admin(kAdminPurge | kByNumber, 2), 0); return 2;
        }
        return 0;
    }
    // The stored rule text.
    std::string stored_rule()
    {
        uint8_t key[8] = {0, 0, 0, 0, 10, 0, 0, 0};
        Bytes b(64, 0);
        kvGetResource(host_, key, b.data(), static_cast<uint32_t>(b.size()), kResExact);
        inst().uerr_cod = 0;
        return partcodec::decode_rule(b).value_or("?");
    }
    // Random administration calls and adds (and, with moves_base, moves
    // of the base) against the model, the list checked after every call.
    void run_random(uint32_t seed, bool moves_base)
    {
        populate();
        ASSERT_FALSE(HasFatalFailure());
        AdminModel model;
        for (int id = 1; id <= 6; ++id) model.add((id + 1) / 2 + 1, code(id));
        std::mt19937 rng(seed);
        int next_id = 1000;
        for (int step = 0; step < 150; ++step) {
            const int64_t n = 1 + static_cast<int64_t>(rng() % 5);
            const int what = static_cast<int>(rng() % (moves_base ? 7 : 6));
            SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(what) + " member " + std::to_string(n));
            uint16_t expected = 0;
            int16_t rc = 0;
            if (what == 6) {
                const int64_t base = 1 + static_cast<int64_t>(rng() % 4);
                expected = model.rebase(base, host()->pt_base + host()->ptcur);
                rc = admin(kAdminRebase | kByNumber, static_cast<int32_t>(base));
            } else if (n < model.base()) {
                continue;   // below the base: not modelled
            } else if (what <= 1) {
                const std::string c = code(static_cast<int>(rng() % 40));
                expected = model.add(n, c);
                rc = add(++next_id, n, c);
            } else {
                const int16_t modes[] = {kAdminPurge, kAdminArchive, kAdminReactivate, kAdminReuse};
                const int16_t mode = modes[what - 2];
                if (kvpartrow(host(), n) == nullptr) continue;   // beyond the table: 730, not modelled
                expected = mode == kAdminPurge ? model.purge(n)
                           : mode == kAdminArchive ? model.archive(n)
                           : mode == kAdminReactivate ? model.reactivate(n)
                                                      : model.reuse(n);
                rc = admin(static_cast<int16_t>(mode | kByNumber), static_cast<int32_t>(n));
            }
            ASSERT_EQ(rc, expected);
            for (const auto& [member, state_gen] : model.rows()) {
                EXPECT_EQ(listed(member).state, state_gen.first) << "member " << member;
                EXPECT_EQ(listed(member).generation, state_gen.second) << "member " << member;
                if (const PartitionMember* r = row(member)) { EXPECT_EQ(saved_state(r->state), state_gen.first); }
            }
            if (step % 50 == 49) reopen();
        }
    }

    // Memory and disk agree for every row: the list has each row's saved
    // state and generation, a purged member has no files, an active or
    // archived one all of its files.
    void expect_agreement(size_t files_of_member = 4)
    {
        const partcodec::List l = list();
        for (int32_t i = 0; i < host()->ptcur; ++i) {
            const int64_t n = host()->pt_base + i;
            const PartitionMember& r = host()->ptmbr[i];
            SCOPED_TRACE("member " + std::to_string(n));
            const partcodec::Row disk = listed(n);
            EXPECT_EQ(disk.state, saved_state(r.state));
            EXPECT_EQ(disk.generation, r.generation);
            const size_t files = member_files(n).size();
            if (saved_state(r.state) == kMemberPurged) { EXPECT_EQ(files, 0u); }
            if (saved_state(r.state) == kMemberClosed || saved_state(r.state) == kMemberArchived) {
                EXPECT_EQ(files, files_of_member);
            }
        }
    }
};

// Each operation from each start: code, state in memory, state in the
// list, and whether the member's files are on disk.
TEST_F(PartitionAdmin, EachOperationFromEachState)
{
    struct Case {
        int16_t op;
        Start start;
        uint16_t code;
        uint32_t state;   // in memory afterwards
        bool files;
    };
    const Case cases[] = {
        {kAdminPurge, kFree, 715, 0, false},       {kAdminPurge, kClosed, 0, 4, false},
        {kAdminPurge, kOpen, 0, 4, false},         {kAdminPurge, kArchived, 0, 4, false},
        {kAdminPurge, kPurged, 715, 4, false},
        {kAdminArchive, kFree, 715, 0, false},     {kAdminArchive, kClosed, 0, 3, true},
        {kAdminArchive, kOpen, 0, 3, true},        {kAdminArchive, kArchived, 715, 3, true},
        {kAdminArchive, kPurged, 715, 4, false},
        {kAdminReactivate, kFree, 715, 0, false},  {kAdminReactivate, kClosed, 718, 1, true},
        {kAdminReactivate, kOpen, 718, 2, true},   {kAdminReactivate, kArchived, 0, 1, true},
        {kAdminReactivate, kPurged, 715, 4, false},
        {kAdminReuse, kFree, 715, 0, false},       {kAdminReuse, kClosed, 718, 1, true},
        {kAdminReuse, kOpen, 718, 2, true},        {kAdminReuse, kArchived, 718, 3, true},
        {kAdminReuse, kPurged, 0, 0, false},
        // one member rebuilt through the driver, under a raised generation
        {kAdminRebuild, kFree, 715, 0, false},     {kAdminRebuild, kClosed, 0, 1, true},
        {kAdminRebuild, kOpen, 718, 2, true},      {kAdminRebuild, kArchived, 718, 3, true},
        {kAdminRebuild, kPurged, 718, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("op " + std::to_string(c.op) + " from " + start_name(c.start));
        populate();
        ASSERT_FALSE(HasFatalFailure());
        const int64_t n = bring(c.start);
        const uint32_t generation = row(n)->generation;
        EXPECT_EQ(admin(static_cast<int16_t>(c.op | kByNumber), static_cast<int32_t>(n)), c.code);
        EXPECT_EQ(inst().uerr_cod, c.code);
        EXPECT_EQ(row(n)->state, c.state);
        EXPECT_EQ(listed(n).state, saved_state(c.state));
        EXPECT_EQ(!member_files(n).empty(), c.files);
        const bool raised = (c.op == kAdminReuse || c.op == kAdminRebuild) && c.code == 0;
        EXPECT_EQ(row(n)->generation, raised ? generation + 1 : generation);
        EXPECT_EQ(listed(n).generation, row(n)->generation);
        expect_agreement();
        // the state query answers the row's state in sysiocod
        inst().sysiocod = 99;
        EXPECT_EQ(admin(kAdminState | kByNumber, static_cast<int32_t>(n)), 0);
        EXPECT_EQ(inst().sysiocod, c.state);
        // the list read back gives the same states
        reopen();
        EXPECT_EQ(row(n)->state, saved_state(c.state));
        close_host();
    }
}

// The modes that never reach a member.
TEST_F(PartitionAdmin, RefusedModesAndFiles)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    const Bytes before = list_bytes();
    const struct {
        const char* what;
        int16_t mode;
        uint16_t code;
    } cases[] = {
        {"not supported", kAdminRefused | kByNumber, 454},
        {"two operations", kAdminPurge | kAdminArchive | kByNumber, 446},
        {"no operation", kByNumber, 446},
        {"no identification", kAdminPurge, 446},
        {"identification 3", kAdminArchive | 3, 446},
        {"identification 7", kAdminState | 7, 446},
        {"purge with the modifier", kAdminPurge | kAdminModifier | kByNumber, 454},
        {"archive with the modifier", kAdminArchive | kAdminModifier | kByNumber, 454},
        {"attach with the modifier", kAdminAttach | kAdminModifier | kByName, 454},
        {"reuse with the modifier", kAdminReuse | kAdminModifier | kByNumber, 454},
        {"reactivate with the modifier", kAdminReactivate | kAdminModifier | kByNumber, 454},
        {"attach by number", kAdminAttach | kByNumber, 446},
        {"number 0", kAdminState | kByNumber, 712},
        {"beyond the table", kAdminArchive | kByNumber, 730},
        {"no member of that name", kAdminPurge | kByName, 715},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t number = std::string(c.what) == "number 0" ? 0 : std::string(c.what) == "beyond the table" ? 5 : 2;
        EXPECT_EQ(kvPartitionAdmin(host_, "nothing.dat", number, c.mode), c.code);
        EXPECT_EQ(inst().isamerr_cod, c.code);
        EXPECT_EQ(list_bytes(), before);
        EXPECT_EQ(row(2)->state, kMemberClosed);
    }
    // an index file, and a data file that is not partitioned
    EXPECT_EQ(kvPartitionAdmin(index_file(kCodeSlot), nullptr, 2, kAdminState | kByNumber), 48);
    const int16_t member = kvpartmbr(host_, -1, 2, 0);
    ASSERT_GE(member, 0);
    EXPECT_EQ(kvPartitionAdmin(member, nullptr, 2, kAdminState | kByNumber), 713);
}

// A member identified by its file name (any case, either slash) and by a
// key value of the partition index.
TEST_F(PartitionAdmin, IdentificationByNameAndKey)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    std::string name = row(3)->name;
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    inst().sysiocod = 0;
    ASSERT_EQ(kvPartitionAdmin(host_, name.c_str(), 0, kAdminArchive | kByName), 0);
    EXPECT_EQ(row(3)->state, kMemberArchived);
    // the partition index's key (g, id) in stored form: g 3 goes to member 4
    FCB* pidx = kvgetfcb(kvpartidxfile(host_));
    ASSERT_NE(pidx, nullptr);
    Bytes rec = record(99, 3, code(99));
    Bytes key(1024, 0);
    ASSERT_GT(kvkeyfromrec(kvpartidxfile(host_), rec.data(), key.data(), 0, kRecLen), 0);
    ASSERT_EQ(kvPartitionAdmin(host_, reinterpret_cast<const char*>(key.data()), 0, kAdminState | 2), 0);
    EXPECT_EQ(inst().sysiocod, kMemberClosed);
    ASSERT_EQ(kvPartitionAdmin(host_, reinterpret_cast<const char*>(key.data()), 0, kAdminPurge | 2), 0);
    EXPECT_EQ(row(4)->state, kMemberPurged);
    EXPECT_TRUE(member_files(4).empty());
}

// Archiving an archived member gives 715; purging it then deletes its
// files and stores state 4; reuse raises the generation, and a code only
// the purged member held is accepted again while an archived member's
// code stays taken.
TEST_F(PartitionAdmin, ArchivePurgeReuse)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(admin(kAdminArchive | kByNumber, 2), 0);
    EXPECT_EQ(admin(kAdminArchive | kByNumber, 2), 715);
    EXPECT_EQ(add(50, 5, code(1)), 2) << "an archived member's code stays taken";
    ASSERT_EQ(admin(kAdminArchive | kByNumber, 3), 0);
    ASSERT_EQ(admin(kAdminPurge | kByNumber, 2), 0);
    EXPECT_TRUE(member_files(2).empty());
    EXPECT_EQ(listed(2).state, kMemberPurged);
    EXPECT_EQ(row(2)->filno, -6);
    EXPECT_EQ(row(3)->filno, -7);
    EXPECT_EQ(add(51, 5, code(1)), 0) << "only the purged member held it";
    EXPECT_EQ(add(52, 2, code(60)), 720);
    EXPECT_EQ(add(53, 3, code(61)), 721);
    ASSERT_EQ(admin(kAdminReuse | kByNumber, 2), 0);
    EXPECT_EQ(listed(2).state, kMemberFree);
    EXPECT_EQ(listed(2).generation, 1u);
    EXPECT_EQ(add(54, 2, code(2)), 0) << "the member is created again and its old entries are stale";
    EXPECT_EQ(row(2)->generation, 1u);
    reopen();
    EXPECT_GE(kvpartmbr(host_, -1, 2, 0), 0) << inst().uerr_cod;
    expect_agreement();
}

// Reuse stops at generation 255 on a host with 4-byte positions, not with 8.
TEST_F(PartitionAdmin, ReuseAtTheLastGeneration)
{
    for (const bool huge : {false, true}) {
        SCOPED_TRACE(huge ? "8-byte positions" : "4-byte positions");
        populate(true, huge);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(admin(kAdminPurge | kByNumber, 2), 0);
        host()->ptmbr[1].generation = 255;
        EXPECT_EQ(admin(kAdminReuse | kByNumber, 2), huge ? 0 : 930);
        EXPECT_EQ(row(2)->state, huge ? kMemberFree : kMemberPurged);
        EXPECT_EQ(row(2)->generation, huge ? 256u : 255u);
        close_host();
    }
}

// Walks pass over archived and purged members and end at the last active
// one; reactivation brings a member back into walks and searches.
TEST_F(PartitionAdmin, WalksFollowTheStates)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    auto walk = [&] {
        std::vector<uint32_t> seen;
        uint32_t p = 0;
        while (kvpartnextact(host(), host_, &p, 0) >= 0) seen.push_back(p);
        return seen;
    };
    EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 3, 4}));
    ASSERT_EQ(admin(kAdminArchive | kByNumber, 4), 0);
    ASSERT_EQ(admin(kAdminPurge | kByNumber, 3), 0);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(host()->pt_last, 2);
    ASSERT_EQ(admin(kAdminReactivate | kByNumber, 4), 0);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 4}));
    EXPECT_GE(kvpartmbr(host_, -1, 4, 0), 0) << "member 4 opens again: " << inst().uerr_cod;
}

// An equal search through the global unique index finds a member's code
// again once the member is reactivated, with the record the member holds,
// and the index counts the member's entries again; before, the archived
// member's codes are not found but stay taken. The same after a reopen.
TEST_F(PartitionAdmin, SearchThroughTheGlobalIndexAfterReactivation)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    auto find = [&](int id, int32_t* found_id, int32_t* found_g) {
        Bytes key(1024, 0);
        const std::string c = code(id);
        std::memcpy(key.data(), c.data(), c.size());
        Bytes buf(kRecLen, 0);
        const int16_t rc = kvReadEqual(index_file(kCodeSlot), key.data(), buf.data());
        std::memcpy(found_id, buf.data() + kId, 4);
        std::memcpy(found_g, buf.data() + kG, 4);
        return rc;
    };
    auto entries = [&] {
        const uint32_t low = kventries(index_file(kCodeSlot));
        const uint64_t n = (uint64_t{inst().high_word} << 32) | low;
        inst().high_word = 0;
        return n;
    };
    int32_t id = 0, g = 0;
    ASSERT_EQ(entries(), 6u);
    ASSERT_EQ(admin(kAdminArchive | kByNumber, 2), 0);
    EXPECT_NE(find(1, &id, &g), 0) << "an archived member's record is not read";
    EXPECT_EQ(entries(), 4u);
    EXPECT_EQ(add(70, 3, code(1)), 2) << "its code stays taken";
    ASSERT_EQ(admin(kAdminReactivate | kByNumber, 2), 0);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "after the reactivation" : "after a reopen");
        EXPECT_EQ(entries(), 6u);
        for (int want : {1, 2}) {
            ASSERT_EQ(find(want, &id, &g), 0) << "code " << want << ": " << inst().isamerr_cod;
            EXPECT_EQ(id, want);
            EXPECT_EQ(g, 1) << "the record of member 2";
        }
        ASSERT_EQ(find(5, &id, &g), 0);
        EXPECT_EQ(id, 5) << "a code of another member";
        EXPECT_EQ(add(71, 4, code(2)), 2) << "the reactivated member's code is taken";
        reopen();
    }
}

// Moving the base: up across an active member gives 718 and leaves the
// list byte for byte; up over free and purged slots drops them; down
// raises the host's generation; below 1 gives 712.
TEST_F(PartitionAdmin, MovingTheBase)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    const Bytes before = list_bytes();
    EXPECT_EQ(admin(kAdminRebase | kByNumber, 4), 718);
    EXPECT_EQ(list_bytes(), before);
    EXPECT_EQ(host()->pt_base, 1);
    ASSERT_EQ(admin(kAdminPurge | kByNumber, 2), 0);
    ASSERT_EQ(admin(kAdminRebase | kByNumber, 3), 0);
    partcodec::List l = list();
    EXPECT_EQ(l.base, 3);
    EXPECT_EQ(l.slots, 2);
    EXPECT_EQ(row(3)->state, kMemberClosed);
    EXPECT_EQ(admin(kAdminRebase | kByNumber, 0), 712);
    const uint32_t generation = kvpartgen(host());
    ASSERT_EQ(admin(kAdminRebase | kByNumber, 1), 0);
    EXPECT_EQ(kvpartgen(host()), generation + 1);
    l = list();
    EXPECT_EQ(l.base, 1);
    EXPECT_EQ(l.slots, 4);
    reopen();
    EXPECT_EQ(kvpartgen(host()), generation + 1) << "the header carries the raised generation";
    EXPECT_GE(kvpartmbr(host_, -1, 4, 0), 0) << "a member keeps its own generation";
    ASSERT_EQ(add(90, 1, code(90)), 0);
    EXPECT_EQ(row(1)->generation, generation + 1) << "a member created below the old base";
    expect_agreement();
}

// A purged member dropped by moving the base up and its slot brought back
// by moving it down: the member made again there never takes a generation
// that its old entries in the global unique index carry, so a code only
// those entries hold is free and an equal search does not find them. A
// dropped row at the last generation 4-byte positions carry leaves no
// generation to move the base down with.
TEST_F(PartitionAdmin, MovingTheBaseBackLeavesDroppedEntriesStale)
{
    auto find_id = [&](int id) {
        Bytes key(1024, 0);
        const std::string c = code(id);
        std::memcpy(key.data(), c.data(), c.size());
        Bytes buf(kRecLen, 0);
        int32_t found = -1;
        if (kvReadEqual(index_file(kCodeSlot), key.data(), buf.data()) == 0) std::memcpy(&found, buf.data() + kId, 4);
        return found;
    };
    for (const bool huge : {false, true}) {
        SCOPED_TRACE(huge ? "8-byte positions" : "4-byte positions");
        populate(true, huge);
        ASSERT_FALSE(HasFatalFailure());
        // member 2 made again at generation 1 with code 20, then purged
        ASSERT_EQ(admin(kAdminPurge | kByNumber, 2), 0);
        ASSERT_EQ(admin(kAdminReuse | kByNumber, 2), 0);
        ASSERT_EQ(add(20, 2, code(20)), 0);
        ASSERT_EQ(row(2)->generation, 1u);
        ASSERT_EQ(admin(kAdminPurge | kByNumber, 2), 0);
        ASSERT_EQ(admin(kAdminRebase | kByNumber, 3), 0);
        ASSERT_EQ(admin(kAdminRebase | kByNumber, 1), 0);
        reopen();
        ASSERT_EQ(add(21, 2, code(21)), 0) << "member 2 made again";
        EXPECT_GT(row(2)->generation, 1u);
        EXPECT_EQ(find_id(20), -1) << "an entry of the purged member read as live";
        EXPECT_EQ(add(22, 4, code(20)), 0) << "only the purged member's old entry held the code";
        EXPECT_EQ(find_id(20), 22);
        EXPECT_EQ(find_id(21), 21);
        expect_agreement();
        close_host();

        populate(true, huge);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(admin(kAdminPurge | kByNumber, 2), 0);
        host()->ptmbr[1].generation = 255;
        ASSERT_EQ(kvpartputlist(host(), host_), 0);
        ASSERT_EQ(admin(kAdminRebase | kByNumber, 3), 0);
        EXPECT_EQ(kvpartgen(host()), 255u);
        const Bytes before = list_bytes();
        EXPECT_EQ(admin(kAdminRebase | kByNumber, 1), huge ? 0 : 930);
        if (huge) {
            EXPECT_EQ(kvpartgen(host()), 256u);
        } else {
            EXPECT_EQ(list_bytes(), before);
            EXPECT_EQ(host()->pt_base, 3);
        }
        close_host();
    }
}

// Attaching a member file: the file must be a member of that partition,
// with an extended header; a name already in the table is refused; a row
// of generation 0 takes the file's generation, another must equal it.
TEST_F(PartitionAdmin, Attaching)
{
    populate(true, false, 3);
    ASSERT_FALSE(HasFatalFailure());
    const std::string file = row(4)->name;
    EXPECT_EQ(kvPartitionAdmin(host_, file.c_str(), 5, kAdminAttach | kByName), 718) << "already in the table";
    // member 4 forgotten by the table: its files stay
    auto forget = [&](uint32_t generation) {
        PartitionMember& r = host()->ptmbr[3];
        kvFree(r.name);
        r = PartitionMember{0, kMemberFree, generation, nullptr};
        ASSERT_EQ(kvpartputlist(host(), host_), 0);
        host()->pt_first = host()->pt_last = -1;
    };
    forget(0);
    const int32_t slots = host()->ptcur;
    EXPECT_EQ(kvPartitionAdmin(host_, file.c_str(), 5, kAdminAttach | kByName), 737);
    EXPECT_EQ(row(5), nullptr) << "the table grown for the attach has its old slot count again";
    EXPECT_EQ(host()->ptcur, slots);
    EXPECT_EQ(admin(kAdminState | kByNumber, 5), 730);
    EXPECT_EQ(kvPartitionAdmin(host_, file.c_str(), 2, kAdminAttach | kByName), 718) << "slot in use";
    EXPECT_EQ(kvPartitionAdmin(host_, file.c_str(), 0, kAdminAttach | kByName), 712);
    EXPECT_EQ(kvPartitionAdmin(host_, file.c_str(), 65337, kAdminAttach | kByName), 730);
    forget(7);
    EXPECT_EQ(kvPartitionAdmin(host_, file.c_str(), 4, kAdminAttach | kByName), 927);
    EXPECT_EQ(listed(4).state, kMemberFree);
    EXPECT_EQ(listed(4).generation, 7u);
    forget(0);
    ASSERT_EQ(kvPartitionAdmin(host_, file.c_str(), 4, kAdminAttach | kByName), 0);
    EXPECT_EQ(row(4)->state, kMemberClosed);
    EXPECT_EQ(row(4)->generation, 3u) << "the file's generation";
    EXPECT_EQ(listed(4).generation, 3u);
    reopen();
    EXPECT_GE(kvpartmbr(host_, -1, 4, 0), 0) << "an attached member opens: " << inst().uerr_cod;
    // files that are no member: a standard header, an extended one without the member flag
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended header" : "standard header");
        ifilbuild::Set s;
        s.data = path(extended ? "plainx" : "plain");
        s.reclen = 16;
        s.indexes.push_back(ifilbuild::index({{0, 4, 0}}, 0, s.data + "_i"));
        ifilbuild::Built b(s);
        XCREblk blocks[2] = {};
        blocks[0].x8mode = blocks[1].x8mode = extended ? 0x02u : 0x10000u;
        ASSERT_EQ(kvCreateIfilXcre(&b.ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks), 0);
        ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
        EXPECT_EQ(kvPartitionAdmin(host_, (s.data + ".dat").c_str(), 6, kAdminAttach | kByName), extended ? 714 : 734);
        EXPECT_EQ(row(6), nullptr);
        EXPECT_EQ(list().slots, int64_t{host()->ptcur}) << "the list and the table agree on the slot count";
    }
    expect_agreement();
}

// An attached member's codes go into the global unique index: a file that
// holds a code another member took while the slot was free is refused with
// 2, the slot free and the index as they were; attached, its codes are
// taken, also after a reopen.
TEST_F(PartitionAdmin, AttachingPutsTheMembersCodesInTheGlobalIndex)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    const std::string file = row(4)->name;   // codes 5 and 6
    PartitionMember& r = host()->ptmbr[4 - host()->pt_base];
    kvFree(r.name);
    r = PartitionMember{0, kMemberFree, 0, nullptr};
    ASSERT_EQ(kvpartputlist(host(), host_), 0);
    host()->pt_first = host()->pt_last = -1;
    ASSERT_EQ(add(20, 2, code(5)), 0) << "the free member's entry of code 5 is stale";
    const uint64_t entries = hget64(index(kCodeSlot), hdroff::kEntries);
    EXPECT_EQ(kvPartitionAdmin(host_, file.c_str(), 4, kAdminAttach | kByName), 2);
    EXPECT_EQ(row(4)->state, kMemberFree);
    EXPECT_EQ(listed(4).state, kMemberFree);
    EXPECT_EQ(hget64(index(kCodeSlot), hdroff::kEntries), entries) << "no code of the file stays behind";
    EXPECT_EQ(add(21, 3, code(6)), 0) << "code 6 is still free";
    ASSERT_EQ(kvDeleteRecord(host_), 0);

    // the clash removed, the file is attached and its codes are taken
    Bytes key(1024, 0), buf(kRecLen, 0);
    std::memcpy(key.data(), code(5).data(), 8);
    ASSERT_EQ(kvReadEqual(index_file(kCodeSlot), key.data(), buf.data()), 0);
    ASSERT_EQ(kvDeleteRecord(host_), 0);
    ASSERT_EQ(kvPartitionAdmin(host_, file.c_str(), 4, kAdminAttach | kByName), 0) << inst().uerr_cod;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "after the attach" : "after a reopen");
        EXPECT_EQ(add(22, 3, code(5)), 2);
        EXPECT_EQ(add(23, 2, code(6)), 2);
        EXPECT_EQ(add(24, 2, code(24)), 0);
        ASSERT_EQ(kvDeleteRecord(host_), 0);
        reopen();
    }
    expect_agreement();
}

// The rule: a text that does not compile gives 747 with the compile error
// in sysiocod and changes nothing; a new rule routes at once; a null text
// stores "NONE" and routes by day.
TEST_F(PartitionAdmin, SettingTheRule)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    inst().sysiocod = 0;
    EXPECT_EQ(kvPartitionAdmin(host_, "g % ", 0, kAdminRule), 747);
    EXPECT_NE(inst().sysiocod, 0);
    EXPECT_EQ(stored_rule(), "g % 10 + 1");
    ASSERT_EQ(add(40, 6, code(40)), 0) << "the old rule still routes";
    EXPECT_NE(row(6), nullptr);
    ASSERT_EQ(kvPartitionAdmin(host_, "g + 20", 0, kAdminRule), 0);
    EXPECT_EQ(stored_rule(), "g + 20");
    Bytes r = record(41, 1, code(41));
    ASSERT_EQ(kvAddRecord(host_, r.data()), 0);
    EXPECT_NE(row(21), nullptr);
    EXPECT_EQ(row(21)->state, kMemberOpen);
    ASSERT_EQ(kvPartitionAdmin(host_, nullptr, 0, kAdminRule), 0);
    EXPECT_EQ(stored_rule(), "NONE");
    EXPECT_EQ(host()->pt_rule, nullptr);
}

// Archiving moves a member's entries into the archived count of the
// global unique index, reactivation takes them out, a purge moves them to
// the purged count; a member that cannot be opened for the adjustment
// switches counting off.
TEST_F(PartitionAdmin, EntryCounts)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    for (int id = 100; id < 103; ++id) ASSERT_EQ(add(id, 2, code(id)), 0);   // member 2 holds 5
    EXPECT_TRUE(counting());
    ASSERT_EQ(admin(kAdminArchive | kByNumber, 2), 0);
    EXPECT_EQ(archived_count(), 5u);
    EXPECT_EQ(hget64(index(kCodeSlot), hdroff::kEntries) - archived_count() - purged_count(), 4u);
    ASSERT_EQ(admin(kAdminReactivate | kByNumber, 2), 0);
    EXPECT_EQ(archived_count(), 0u);
    ASSERT_EQ(admin(kAdminArchive | kByNumber, 3), 0);
    ASSERT_EQ(admin(kAdminPurge | kByNumber, 3), 0);
    EXPECT_EQ(archived_count(), 0u);
    EXPECT_EQ(purged_count(), 2u);
    ASSERT_EQ(admin(kAdminPurge | kByNumber, 4), 0);
    EXPECT_EQ(purged_count(), 4u);
    reopen();
    EXPECT_EQ(purged_count(), 4u) << "the counts are in the header";
    // member 2 cannot be opened: it is archived anyway, counting goes off
    {
        SeamGuard guard;
        countdown_fault::install_files();
        plat().file.open = [](const char* path, uint32_t a, uint32_t s, uint32_t d, uint32_t f, OsHandle* out) {
            if (std::strstr(path, ".002.") != nullptr) return uint32_t{2};
            return plat_defaults().file.open(path, a, s, d, f, out);
        };
        EXPECT_EQ(admin(kAdminArchive | kByNumber, 2), 0);
    }
    EXPECT_EQ(row(2)->state, kMemberArchived);
    EXPECT_FALSE(counting());
    EXPECT_EQ(purged_count(), 0u);
    bool off = false, index_off = false;
    for (const StatusLogEntry& e : log_.entries()) {
        if (e.message == "Turning off enhanced IDXENT for GUIx at locale:" && e.code == 3) off = true;
        if (e.message == "Enhanced IDXENT GUIx turned off for index") index_off = true;
    }
    EXPECT_TRUE(off);
    EXPECT_TRUE(index_off);
}

// A failure injected at the k-th platform call of each operation, for
// every k until the operation runs through: the code is the failure's or
// 0; a call that returns 0 leaves what a clean run leaves, a failed one
// what was there before, and a retry without faults then reaches the
// clean run's state; memory, the list on disk, the host's header, the
// stored rule and the member's files agree; the counts are either
// switched off or those of the completed change; the host still opens and
// its active members with it.
enum class Prep {
    kNone,
    kForget4,    // member 4's row emptied, its files kept: the attach names its data file
    kReused2,    // member 2 purged and freed for reuse: a free row of generation 1
    kBaseAt3,    // member 2 purged and the base moved up to 3
};
struct FailingOp {
    const char* what;
    Start start;
    Prep prep;
    int16_t mode;
    int32_t number;
    const char* text;   // the rule text (the attach gets member 4's name)
    int64_t member;     // the member whose row is followed, 0 for none
    uint32_t done;      // its state after success
};
const FailingOp kFailingOps[] = {
    {"purge", kClosed, Prep::kNone, kAdminPurge | kByNumber, 2, nullptr, 2, kMemberPurged},
    {"purgearchived", kArchived, Prep::kNone, kAdminPurge | kByNumber, 2, nullptr, 2, kMemberPurged},
    {"archive", kClosed, Prep::kNone, kAdminArchive | kByNumber, 2, nullptr, 2, kMemberArchived},
    {"reactivate", kArchived, Prep::kNone, kAdminReactivate | kByNumber, 2, nullptr, 2, kMemberClosed},
    {"reuse", kPurged, Prep::kNone, kAdminReuse | kByNumber, 2, nullptr, 2, kMemberFree},
    {"attach", kClosed, Prep::kForget4, kAdminAttach | kByName, 4, nullptr, 4, kMemberClosed},
    {"baseup", kClosed, Prep::kReused2, kAdminRebase | kByNumber, 3, nullptr, 0, 0},
    {"basedown", kClosed, Prep::kBaseAt3, kAdminRebase | kByNumber, 1, nullptr, 0, 0},
    {"rule", kClosed, Prep::kNone, kAdminRule, 0, "g + 30", 0, 0},
    {"norule", kClosed, Prep::kNone, kAdminRule, 0, nullptr, 0, 0},
};

class PartitionAdminFailures : public PartitionAdmin, public ::testing::WithParamInterface<FailingOp> {
protected:
    // A fresh host brought to the case's start; the text the call takes.
    void prepare(const FailingOp& op)
    {
        populate();
        ASSERT_FALSE(HasFatalFailure());
        bring(op.start);
        text_ = op.text != nullptr ? op.text : "";
        switch (op.prep) {
        case Prep::kNone: break;
        case Prep::kForget4: {
            PartitionMember& r = host()->ptmbr[3];
            text_ = r.name;
            kvFree(r.name);
            r = PartitionMember{0, kMemberFree, 0, nullptr};
            ASSERT_EQ(kvpartputlist(host(), host_), 0);
            host()->pt_first = host()->pt_last = -1;
            break;
        }
        case Prep::kReused2:
            ASSERT_EQ(admin(kAdminPurge | kByNumber, 2), 0);
            ASSERT_EQ(admin(kAdminReuse | kByNumber, 2), 0);
            break;
        case Prep::kBaseAt3:
            ASSERT_EQ(admin(kAdminPurge | kByNumber, 2), 0);
            ASSERT_EQ(admin(kAdminRebase | kByNumber, 3), 0);
            break;
        }
    }
    int16_t call(const FailingOp& op)
    {
        const bool with_text = op.text != nullptr || op.prep == Prep::kForget4;
        return kvPartitionAdmin(host_, with_text ? text_.c_str() : nullptr, op.number, op.mode);
    }
    // The partition the rule in memory gives a record whose g is 1.
    int32_t routed()
    {
        const int16_t pidx = kvpartidxfile(host_);
        Bytes rec = record(99, 1, code(99));
        Bytes key(1024, 0);
        if (kvkeyfromrec(pidx, rec.data(), key.data(), 0, kRecLen) <= 0) return -2;
        const int32_t n = kvpartkeyno(host_, pidx, key.data());
        inst().uerr_cod = 0;
        return n;
    }
    // Everything the administration keeps of the host, member names
    // relative to the host's.
    std::string snapshot()
    {
        const FCB* h = host();
        std::string s = "base " + std::to_string(h->pt_base) + " slots " + std::to_string(h->ptcur) + " generation " +
                        std::to_string(kvpartgen(h)) + " rule '" + stored_rule() + "' routes " +
                        std::to_string(routed());
        const std::string base = name_.substr(name_.find_last_of('/') + 1);
        for (int32_t i = 0; i < h->ptcur; ++i) {
            const PartitionMember& r = h->ptmbr[i];
            std::string name = r.name != nullptr ? r.name : "";
            if (const size_t at = name.find(base); at != std::string::npos) name = "H" + name.substr(at + base.size());
            s += " | " + std::to_string(h->pt_base + i) + ":" + std::to_string(saved_state(r.state)) + "/" +
                 std::to_string(r.generation) + "/" + name;
        }
        return s;
    }
    std::string text_;
};

TEST_P(PartitionAdminFailures, AtEachStep)
{
    const FailingOp& op = GetParam();
    prepare(op);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(call(op), 0) << inst().uerr_cod;
    const std::string clean = snapshot();
    close_host();
    bool ran_through = false;
    for (int k = 1; k < 200 && !ran_through; ++k) {
        SCOPED_TRACE(std::string(op.what) + " failing at call " + std::to_string(k));
        prepare(op);
        ASSERT_FALSE(HasFatalFailure());
        const std::string before = snapshot();
        const uint32_t state_before = op.member != 0 ? uint32_t{row(op.member)->state} : 0u;
        const uint64_t archived = archived_count(), purged = purged_count();
        int16_t rc = 0;
        {
            SeamGuard guard;
            countdown_fault::install_files();
            countdown_fault::arm(k);
            rc = call(op);
            ran_through = !countdown_fault::fired;
            countdown_fault::arm(0);
        }
        if (rc == 0) {
            EXPECT_EQ(snapshot(), clean) << "a call that returned 0 did all of its work";
            if (op.member != 0) { EXPECT_EQ(row(op.member)->state, op.done); }
        } else {
            EXPECT_EQ(snapshot(), before) << "a failed call left something changed";
            if (op.member != 0) {
                EXPECT_EQ(row(op.member)->state, state_before == kMemberOpen ? kMemberClosed : state_before);
            }
            if (counting()) {
                EXPECT_EQ(archived_count(), archived);
                EXPECT_EQ(purged_count(), purged);
            }
        }
        expect_agreement();
        const std::string now = snapshot();
        reopen();
        EXPECT_EQ(snapshot(), now) << "the host read back from disk";
        if (rc != 0) {
            EXPECT_EQ(call(op), 0) << "a retry without faults: " << inst().uerr_cod;
            EXPECT_EQ(snapshot(), clean);
            expect_agreement();
            reopen();
            EXPECT_EQ(snapshot(), clean) << "the retry read back from disk";
        }
        for (int32_t i = 0; i < host()->ptcur; ++i) {
            if (saved_state(host()->ptmbr[i].state) != kMemberClosed) continue;
            const uint32_t n = static_cast<uint32_t>(host()->pt_base + i);
            EXPECT_GE(kvpartmbr(host_, -1, n, 0), 0) << "member " << n << ": " << inst().uerr_cod;
        }
        close_host();
    }
    EXPECT_TRUE(ran_through);
}

INSTANTIATE_TEST_SUITE_P(Operations, PartitionAdminFailures, ::testing::ValuesIn(kFailingOps),
                         [](const ::testing::TestParamInfo<FailingOp>& info) { return std::string(info.param.what); });

// A list too long for the size-class pools is built in a heap block, whose
// allocation fails at the k-th heap call: a purge, archive or reactivation
// whose list cannot be written keeps the row's old state and does not keep
// the counts it adjusted.
TEST_F(PartitionAdmin, AFailedListWriteKeepsNoAdjustedCounts)
{
    const struct {
        const char* what;
        Start start;
        int16_t mode;
    } ops[] = {
        {"purge", kClosed, kAdminPurge},
        {"archive", kClosed, kAdminArchive},
        {"reactivate", kArchived, kAdminReactivate},
    };
    for (const auto& op : ops) {
        bool failed_once = false, ran_through = false;
        for (int k = 1; k < 40 && !ran_through; ++k) {
            SCOPED_TRACE(std::string(op.what) + " failing at heap call " + std::to_string(k));
            populate();
            ASSERT_FALSE(HasFatalFailure());
            bring(op.start);
            // 700 used slots of generation 1 beyond the members: a list of about 10 KB
            FCB* h = host();
            auto* rows = static_cast<PartitionMember*>(kvAlloc(704 * sizeof(PartitionMember)));
            std::memset(rows, 0, 704 * sizeof(PartitionMember));
            std::memcpy(rows, h->ptmbr, static_cast<size_t>(h->ptcur) * sizeof(PartitionMember));
            for (int i = h->ptcur; i < 704; ++i) rows[i].generation = 1;
            kvFree(h->ptmbr);
            h->ptmbr = rows;
            h->ptcur = h->pt_capacity = 704;
            ASSERT_EQ(kvpartputlist(h, host_), 0);
            const uint32_t before = row(2)->state;
            const uint64_t archived = archived_count(), purged = purged_count();
            int16_t rc = 0;
            {
                SeamGuard guard;
                plat().base.mem_calloc = [](size_t count, size_t size) -> void* {
                    if (count * size > 8192 && countdown_fault::countdown > 0 && --countdown_fault::countdown == 0) {
                        countdown_fault::fired = true;
                        return nullptr;
                    }
                    return plat_defaults().base.mem_calloc(count, size);
                };
                countdown_fault::arm(k);
                rc = admin(static_cast<int16_t>(op.mode | kByNumber), 2);
                ran_through = !countdown_fault::fired;
                countdown_fault::arm(0);
            }
            if (rc != 0) {
                failed_once = true;
                EXPECT_EQ(row(2)->state, before);
                EXPECT_TRUE(!counting() || (archived_count() == archived && purged_count() == purged));
            }
            expect_agreement();
            close_host();
        }
        EXPECT_TRUE(failed_once) << op.what;
    }
}

// A purge whose file deletion fails writes the list again with the old
// state, so that the member still opens after the host is reopened.
TEST_F(PartitionAdmin, AFailedDeletionKeepsTheMember)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    int16_t rc = 0;
    {
        SeamGuard guard;
        plat().file.remove = [](const char* path) -> uint32_t {
            if (std::strstr(path, ".002") != nullptr) return 5;
            return plat_defaults().file.remove(path);
        };
        rc = admin(kAdminPurge | kByNumber, 2);
    }
    EXPECT_NE(rc, 0);
    EXPECT_EQ(row(2)->state, kMemberClosed);
    EXPECT_EQ(listed(2).state, kMemberClosed);
    EXPECT_FALSE(member_files(2).empty());
    EXPECT_FALSE(counting()) << "the purged count was adjusted for a purge that did not happen";
    reopen();
    EXPECT_GE(kvpartmbr(host_, -1, 2, 0), 0) << inst().uerr_cod;
}

// A rule change whose store fails keeps the old rule in memory and on disk.
TEST_F(PartitionAdmin, AFailedRuleChangeKeepsTheOldRule)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    int16_t rc = 0;
    {
        SeamGuard guard;
        countdown_fault::install_writes();
        countdown_fault::arm(1);
        rc = kvPartitionAdmin(host_, "g + 30", 0, kAdminRule);
        countdown_fault::arm(0);
    }
    ASSERT_NE(rc, 0);
    ASSERT_NE(host()->pt_rule, nullptr);
    ASSERT_EQ(add(60, 8, code(60)), 0);   // g 7: member 8 by the old rule
    EXPECT_NE(row(8), nullptr);
    EXPECT_EQ(row(8)->state, kMemberOpen);
    EXPECT_EQ(row(38), nullptr);
}

// Random administration calls and adds against the model: codes, states
// and generations in memory and in the decoded list after every call, the
// codes of live and archived members unique, a purged member's codes free.
TEST_F(PartitionAdmin, RandomOperationsFollowTheModel)
{
    run_random(4321, false);
}

// The same with the base moved up over free and purged members and back
// down: a code that only a dropped member held is free again, also once a
// member is made again in its slot.
TEST_F(PartitionAdmin, RandomOperationsWithBaseMovesFollowTheModel)
{
    run_random(977, true);
}

}  // namespace
