// The member list and rule of a partitioned host as stored and read back,
// the refusal of lists that do not describe a table, and the folding of
// partition numbers into the positions a host hands out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "partition_fixture.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"

namespace {

using namespace partfix;
using partcodec::Row;

class PartitionList : public PartitionHostTest {};

TEST_F(PartitionList, NewHostReopenedHasAnEmptyTable)
{
    create();
    // both resources as the create wrote them
    const Bytes list = resource(9);
    EXPECT_EQ(list.size(), 32u);
    auto decoded = partcodec::decode_list(list);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->init);
    const Bytes rule = resource(10);
    EXPECT_EQ(rule.size(), 32u);
    EXPECT_EQ(partcodec::decode_rule(rule), std::optional<std::string>("NONE"));

    ASSERT_EQ(reopen(), 0);
    const FCB* h = host();
    EXPECT_EQ(h->ptmbr, nullptr);
    EXPECT_EQ(h->ptcur, 0);
    EXPECT_EQ(h->pt_base, 1);
    EXPECT_EQ(h->pt_first, -1);
    EXPECT_EQ(h->pt_last, -1);
    EXPECT_EQ(h->pt_rule, nullptr);   // "NONE"
    EXPECT_EQ(kvpartshift(h), 16u);
}

TEST_F(PartitionList, HostOpensWithoutItsRuleButNotWithoutItsList)
{
    // a rule stored and then deleted: the host opens under the day rule
    create();
    Bytes rule = partcodec::encode_rule("g % 10 + 1");
    store_resource(rule);
    ASSERT_EQ(reopen(), 0);
    ASSERT_NE(host()->pt_rule, nullptr);
    delete_resource(10);
    ASSERT_EQ(reopen(), 0);
    EXPECT_EQ(host()->pt_rule, nullptr);
    // without "QZ!PART" the open fails with the resource read's code (408:
    // the file keeps resources, not this one) and leaves nothing open
    delete_resource(9);
    const int16_t was = datno();
    ASSERT_EQ(close(), 0);
    EXPECT_NE(open(), 0);
    EXPECT_EQ(kvCur().isamerr_cod, 408);
    EXPECT_EQ(kvgetfcb(was), nullptr);
}

TEST_F(PartitionList, ResourcesNeedAnExtendedDataFile)
{
    create();
    FCB* h = host();
    const uint16_t bits = hdr_xmodebits(h);
    hset16(h, hdroff::kXModeBits, static_cast<uint16_t>(bits & ~(kXbExtended | kXbSegmented | kXbHuge)));
    EXPECT_EQ(kvpartaddres(h, datno()), 454);
    hset16(h, hdroff::kXModeBits, bits);
    kvCur().uerr_cod = 77;   // a pending error is returned untouched
    EXPECT_EQ(kvpartaddres(h, datno()), 77);
    kvCur().uerr_cod = 0;
}

// Three members written, one open at the time: the record decodes with
// the length formula, the open one reads back closed, and the free row
// that was used before keeps its generation.
TEST_F(PartitionList, ListRoundTripsThroughTheResource)
{
    create();
    char a[] = "host.-02", b[] = "host.000", c[] = "host.a_much_longer_member_name", d[] = "host.002";
    give_rows(-2, {
                      {0, kMemberClosed, 3, a},
                      {0, kMemberFree, 0, nullptr},      // never used: not written
                      {41, kMemberOpen, 12, b},          // an open member's number is not saved
                      {0, kMemberPurged, 7, c},
                      {0, kMemberFree, 2, d},            // freed for reuse: kept for its generation
                  });
    ASSERT_EQ(kvpartputlist(host(), datno()), 0);
    const Bytes stored = resource(9);
    auto list = partcodec::decode_list(stored);
    ASSERT_TRUE(list);
    const std::vector<Row> rows = {
        {-2, 1, a, 3}, {0, 1, b, 12}, {1, 4, c, 7}, {2, 0, d, 2}};
    EXPECT_EQ(list->rows, rows);
    EXPECT_EQ(list->base, -2);
    EXPECT_EQ(list->slots, 5);
    EXPECT_EQ(list->version, 2);
    EXPECT_EQ(stored.size(), partcodec::list_length(rows));
    // the engine writes what the codec writes
    EXPECT_EQ(stored, partcodec::encode_list(*list));

    ASSERT_EQ(reopen(), 0);
    const FCB* h = host();
    ASSERT_EQ(h->ptcur, 5);
    EXPECT_EQ(h->pt_base, -2);
    EXPECT_EQ(h->pt_first, -2);
    EXPECT_EQ(h->pt_last, 0);
    const uint32_t states[] = {1, 0, 1, 4, 0};
    const uint32_t generations[] = {3, 0, 12, 7, 2};
    const char* names[] = {a, nullptr, b, c, d};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(h->ptmbr[i].state, states[i]);
        EXPECT_EQ(h->ptmbr[i].generation, generations[i]);
        if (names[i] == nullptr) {
            EXPECT_EQ(h->ptmbr[i].name, nullptr);
        } else {
            EXPECT_STREQ(h->ptmbr[i].name, names[i]);
        }
    }
}

// A state the engine does not know is saved unchanged: the record makes
// room for its digits beyond the two the length formula counts.
TEST_F(PartitionList, UnknownStatesAreSavedWhole)
{
    create();
    char n[] = "m";
    give_rows(1, std::vector<PartitionMember>(200, PartitionMember{0, static_cast<PartitionMemberState>(12345), 1, n}));
    ASSERT_EQ(kvpartputlist(host(), datno()), 0);
    const Bytes stored = resource(9);
    auto list = partcodec::decode_list(stored);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rows.size(), 200u);
    EXPECT_EQ(list->rows.back(), (Row{200, 12345, "m", 1}));
    EXPECT_EQ(stored.size(), partcodec::list_length(list->rows) + 200 * 3);
}

// Lists edited by other means: each is refused at open and the file keeps
// the list as it was; a read-only open may read a newer format.
struct EditedList {
    const char* what;
    partcodec::List list;
    std::optional<int64_t> count;
    uint16_t code;
    std::function<void(Bytes&)> edit = {};
};

partcodec::List list_of(int64_t base, int64_t slots, std::vector<Row> rows, int64_t version = 2)
{
    partcodec::List l;
    l.base = base;
    l.slots = slots;
    l.version = version;
    l.rows = std::move(rows);
    return l;
}

// Replaces the first occurrence of the fields `from` by `to` (same length).
void replace_fields(Bytes& b, std::vector<std::string> from, std::vector<std::string> to)
{
    auto join = [](const std::vector<std::string>& f) {
        std::string s;
        for (const auto& x : f) s += x + '\0';
        return s;
    };
    const std::string a = join(from), z = join(to);
    ASSERT_EQ(a.size(), z.size());
    auto at = std::search(b.begin(), b.end(), a.begin(), a.end());
    ASSERT_NE(at, b.end());
    std::copy(z.begin(), z.end(), at);
}

bool file_holds(const std::string& path, const Bytes& record)
{
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::search(file.begin(), file.end(), record.begin(), record.end()) != file.end();
}

TEST_F(PartitionList, ListsThatDoNotDescribeATableAreRefused)
{
    const EditedList cases[] = {
        {"member below the base", list_of(5, 3, {{4, 1, "x", 1}}), std::nullopt, 722},
        {"member at base + slots", list_of(5, 3, {{8, 1, "x", 1}}), std::nullopt, 722},
        {"generation of a member outside", list_of(1, 2, {{1, 1, "x", 1}}), std::nullopt, 722,
         [](Bytes& b) { replace_fields(b, {"x", "1", "1"}, {"x", "9", "1"}); }},
        {"negative count", list_of(1, 2, {}), -1, 722},
        {"more rows than slots", list_of(1, 1, {{1, 1, "x", 1}, {1, 1, "y", 1}}), std::nullopt, 722},
        {"65337 slots", list_of(1, 65337, {}), std::nullopt, 722},
        {"a field past the record's end", list_of(1, 1, {{1, 1, "x", 1}}), std::nullopt, 722,
         [](Bytes& b) {
             while (!b.empty() && b.back() == 0) b.pop_back();   // the last field loses its NUL
         }},
        {"neither INIT nor LIST", list_of(1, 1, {}), std::nullopt, 722,
         [](Bytes& b) { std::memcpy(b.data() + 16, "LOST", 4); }},
        {"65336 slots", list_of(1, 65336, {{65336, 3, "x", 1}}), std::nullopt, 0},
        {"newer format", list_of(1, 1, {{1, 1, "x", 1}}, 3), std::nullopt, 725},
    };
    int n = 0;
    for (const EditedList& c : cases) {
        SCOPED_TRACE(c.what);
        ifilbuild::Set s = host_set();
        const std::string name = "host" + std::to_string(n++);
        s.data = path(name);
        s.indexes[0].file = path(name + "_ts");
        s.indexes[1].file = path(name + "_id");
        create(0, s);
        Bytes record = partcodec::encode_list(c.list, c.count);
        if (c.edit) c.edit(record);
        store_list(record);
        ASSERT_EQ(close(), 0);
        EXPECT_EQ(open(), c.code);
        if (c.code == 0) {
            EXPECT_EQ(host()->ptcur, c.list.slots);
            EXPECT_EQ(host()->ptmbr[c.list.slots - 1].state, kMemberArchived);
            ASSERT_EQ(close(), 0);
        }
        EXPECT_TRUE(open_numbers().empty());
        EXPECT_TRUE(file_holds(s.data + ".dat", record));
        if (c.code == 725) {
            ASSERT_EQ(open(0x8), 0);
            EXPECT_EQ(host()->ptmbr[0].generation, 1u);
            ASSERT_EQ(close(), 0);
        }
    }
}

// A row saved as open (the writer never saves one so) is read as closed:
// its file number is not valid after a reopen.
TEST_F(PartitionList, AListNeverOpensARowAsOpen)
{
    create();
    store_list(partcodec::encode_list(list_of(1, 2, {{2, 2, "m", 1}})));
    ASSERT_EQ(reopen(), 0);
    EXPECT_EQ(host()->ptmbr[1].state, kMemberClosed);
    EXPECT_EQ(host()->pt_first, 2);
}

// ---- folding ------------------------------------------------------------------

struct Fold {
    uint32_t shift;
    uint32_t high;        // the member's own high word
    uint32_t partition;
    uint16_t code;
    uint32_t folded;
};

TEST_F(PartitionList, FoldingFitsBothPartsIntoTheHighWord)
{
    const Fold cases[] = {
        {16, 0, 70000, 717, 0},                // 17 bits above a shift of 16
        {16, 0xFFFF, 65535, 0, 0xFFFFFFFF},
        {16, 0x10000, 1, 717, 0},              // the member's word needs 17 bits
        {16, 0x1234, 5, 0, 0x51234},
        {0, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF},     // the whole word is the partition
        {0, 1, 1, 717, 0},
        {31, 0x7FFFFFFF, 1, 0, 0xFFFFFFFF},
        {31, 0, 2, 717, 0},
        {32, 0, 0, 717, 0},                    // no shift above 31
    };
    create();
    FCB* h = host();
    const uint32_t saved = xget32(h, xhdroff::kPartBits);
    for (const Fold& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shift << " " << c.high << " " << c.partition);
        xset32(h, xhdroff::kPartBits, c.shift);
        uint32_t high = c.high;
        EXPECT_EQ(kvfoldpartno(h, &high, c.partition), c.code);
        if (c.code != 0) {
            EXPECT_EQ(high, c.high);
            continue;
        }
        EXPECT_EQ(high, c.folded);
        EXPECT_EQ(kvpartofpos(h, &high), c.partition);
        EXPECT_EQ(high, c.high);
    }
    xset32(h, xhdroff::kPartBits, saved);
}

TEST_F(PartitionList, UnfoldingReachesOnlyOpenMembers)
{
    create();
    const int16_t index = partition_index();
    char a[] = "a", b[] = "b";
    // row 1 open as file 30; row 2 closed, its number left over from an
    // earlier open naming the partition index now
    give_rows(1, {{30, kMemberOpen, 1, a}, {index, kMemberClosed, 1, b}});
    FCB* h = host();
    uint32_t high = 1u << 16 | 0x22;
    uint32_t partition = 0;
    EXPECT_EQ(kvunfoldpartno(h, &high, &partition, 1), 30);
    EXPECT_EQ(high, 0x22u);
    EXPECT_EQ(partition, 1u);

    high = 2u << 16;
    const int16_t stale = kvunfoldpartno(h, &high, &partition, 0);
    EXPECT_LT(stale, 0) << "a closed row's number is not its file";
    EXPECT_EQ(partition, 2u);

    uint32_t current = 0;
    h->isam_member = 1;
    EXPECT_EQ(kvpartmbrfile(h, &current, -1), 30);
    EXPECT_EQ(current, 1u);
    EXPECT_LT(kvpartmbrfile(h, nullptr, 2), 0);
    h->isam_member = 0;
}

struct Unfold {
    const char* what;
    uint32_t high;
    bool on_index;
    int16_t result;
    std::vector<std::string> log;
};

TEST_F(PartitionList, UnfoldingFailuresAreLoggedWhenAsked)
{
    create();
    char a[] = "a";
    give_rows(1, {{30, kMemberOpen, 1, a}});
    const std::string file = host()->name;
    const Unfold cases[] = {
        {"partition 0", 0x7, false, -3, {"PCRP_ERR: kvunfoldpartno(), file " + file + " loc 2"}},
        {"beyond the table", 2u << 16, false, -1,
         {"PCRP_ERR: kvunfoldpartno(), file " + file + " loc 3", "PCRP_ERR: subno=1 dnum->ptcur=1 dnum->ptmbr="}},
        {"an index", 1u << 16, true, -1, {"loc 1"}},
    };
    for (const Unfold& c : cases) {
        SCOPED_TRACE(c.what);
        FCB* f = c.on_index ? kvgetfcb(partition_index()) : host();
        for (int report = 0; report < 2; ++report) {
            const size_t before = log_.entries().size();
            uint32_t high = c.high;
            EXPECT_EQ(kvunfoldpartno(f, &high, nullptr, report), c.result);
            const auto entries = log_.entries();
            if (report == 0) {
                EXPECT_EQ(entries.size(), before);
                continue;
            }
            ASSERT_EQ(entries.size(), before + c.log.size());
            for (size_t i = 0; i < c.log.size(); ++i)
                EXPECT_NE(entries[before + i].message.find(c.log[i]), std::string::npos) << entries[before + i].line;
        }
    }
}

TEST_F(PartitionList, MemberFileWithoutTableIs722)
{
    create();
    EXPECT_EQ(kvpartmbrfile(host(), nullptr, 1), -1);
    EXPECT_EQ(kvCur().uerr_cod, 722);
}

// ---- failures injected at the platform -----------------------------------------

// A create of a host that fails at any file call leaves no file of the
// set; an open that fails at any file call or allocation leaves nothing
// open (and, under the sanitizers, no member name behind).
TEST_F(PartitionList, FailuresAtEveryStepOfACreateAndAnOpenOfAHost)
{
    for (int k = 1; k < 2000; ++k) {
        SCOPED_TRACE(k);
        int16_t rc = 0;
        ifilbuild::Built b(host_set());
        XCREblk blocks[8] = {};
        blocks[0].x8mode = 0x400000;
        {
            SeamGuard guard;
            countdown_fault::install_files();
            countdown_fault::arm(k);
            rc = kvCreateIfilXcre(&b.ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks);
            countdown_fault::countdown = 0;
        }
        if (rc == 0) {
            ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
            for (const std::string& f : files_on_disk()) std::remove(path(f).c_str());
        }
        EXPECT_TRUE(files_on_disk().empty());
        EXPECT_TRUE(open_numbers().empty());
        if (!countdown_fault::fired || HasFailure()) break;
    }
    create();
    char a[] = "host.001", b[] = "host.002", c[] = "host.003";
    give_rows(1, {{0, kMemberClosed, 1, a}, {0, kMemberArchived, 2, b}, {0, kMemberClosed, 3, c}});
    ASSERT_EQ(kvpartputlist(host(), datno()), 0);
    ASSERT_EQ(close(), 0);
    for (const bool memory : {false, true}) {
        SCOPED_TRACE(memory ? "allocations" : "file calls");
        for (int k = 1; k < 2000; ++k) {
            SCOPED_TRACE(k);
            int16_t rc = 0;
            {
                SeamGuard guard;
                memory ? countdown_fault::install_memory() : countdown_fault::install_files();
                countdown_fault::arm(k);
                rc = open();
                countdown_fault::countdown = 0;
            }
            if (rc == 0) {
                EXPECT_EQ(host()->ptcur, 3);
                EXPECT_STREQ(host()->ptmbr[2].name, c);
                ASSERT_EQ(close(), 0);
            }
            EXPECT_TRUE(open_numbers().empty());
            if (!countdown_fault::fired || HasFailure()) break;
        }
    }
}

}  // namespace
