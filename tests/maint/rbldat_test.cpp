// The data pass on sets the engine made, each damaged by one named damage:
// the header fields it rewrites, the log lines, the result and the partial
// value; the active records as the model holds them, no scratch file left.
#include <functional>

#include "maint/rbldat_fixture.h"

namespace {

using damage::Damage;

struct Row {
    const char* name;
    SetShape shape;
    // the damage, made from the closed file's image
    std::function<Damage(const damage::FileImage&, uint64_t last_record_end)> damage;
    uint16_t purge;
    int16_t result;
    int32_t partial;            // 0, or the bytes left (minus them when dumped)
    const char* log_line = nullptr;      // a line the pass must log
    const char* absent_line = nullptr;   // a line it must not log
    int lost_records = 0;       // records the damage itself destroys (the last ones)
};

// Partial values counted from the cut: the bytes left of the last record.
constexpr int32_t kTail = 1 << 30;
constexpr int32_t kDumpedTail = -(1 << 30);

// The first free unit with an active record on both sides.
const damage::Unit& free_between(const damage::FileImage& f)
{
    static damage::Unit none{};
    static std::vector<damage::Unit> u;
    u = f.units();
    for (size_t i = 1; i + 1 < u.size(); ++i) {
        if (u[i].mark == reccodec::kFree && u[i - 1].mark == reccodec::kActive && u[i + 1].mark == reccodec::kActive)
            return u[i];
    }
    return none;
}

SetShape fixed_set(int records = 12, int delete_every = 3)
{
    SetShape s;
    s.records = records;
    s.delete_every = delete_every;
    s.resources = 2;
    return s;
}

SetShape var_set(int records = 12, int delete_every = 0)
{
    SetShape s = fixed_set(records, delete_every);
    s.variable = true;
    s.reclen = 30;
    return s;
}

class RbldatDamageTest : public RbldatTest, public ::testing::WithParamInterface<Row> {};

TEST_P(RbldatDamageTest, RepairsTheHeaderAndKeepsEveryRecordTheDamageMissed)
{
    const Row& row = GetParam();
    make(row.shape);
    const damage::FileImage before = file();
    ASSERT_TRUE(apply(row.damage(before, last_record_end()))) << row.name;
    RecordModel expect = model_;
    for (int i = 0; i < row.lost_records; ++i) expect.erase(std::prev(expect.end()));

    int32_t partial = row.partial;
    if (partial == kTail || partial == kDumpedTail) {
        const auto left = static_cast<int32_t>(file().bytes().size() - std::prev(model_.end())->first);
        partial = partial == kTail ? left : -left;
    }
    EXPECT_EQ(run(row.purge), row.result);
    EXPECT_EQ(partial_, partial);
    if (row.log_line != nullptr) {
        EXPECT_GE(logged(row.log_line), 1) << row.log_line;
    }
    if (row.absent_line != nullptr) {
        EXPECT_EQ(logged(row.absent_line), 0) << row.absent_line;
    }
    if (row.result == 0) {
        EXPECT_EQ(decode(), expect);
        expect_sound();
    } else {
        // the walk stopped: every record's bytes where they were
        const std::vector<uint8_t> now = file().bytes();
        for (const auto& [pos, r] : expect) {
            const uint64_t at = pos + (shape_.variable ? 10 : 0);
            ASSERT_LE(at + r.size(), now.size());
            EXPECT_TRUE(std::equal(r.begin(), r.end(), now.begin() + static_cast<std::ptrdiff_t>(at))) << pos;
        }
    }
    std::set<std::string> dumps;
    if (row.partial < 0) {
        for (const auto& e : std::filesystem::directory_iterator(log_->dir().path())) {
            if (e.path().filename().string()[0] == 'Z') dumps.insert(e.path().filename().string());
        }
        EXPECT_EQ(dumps.size(), 1u);
    }
    EXPECT_EQ(strays(dumps), std::vector<std::string>{});
}

const std::vector<Row>& rows()
{
    using namespace damage;
    static const std::vector<Row> all = {
        {"PhysicalEndTooLarge", fixed_set(),
         [](const FileImage& f, uint64_t) { return header_field(kPhysicalEnd, f.bytes().size() + 5000); }, 0, 0, 0,
         "found actual file size smaller than header indicates"},
        {"PhysicalEndTooSmall", fixed_set(), [](const FileImage&, uint64_t) { return header_field(kPhysicalEnd, 200); }, 0,
         0, 0, nullptr, "found actual file size smaller"},
        {"GarbageDeleteStack", fixed_set(),
         [](const FileImage&, uint64_t) { return header_field(kDeleteStack, 0x7777); }, 0, 0, 0, nullptr},
        {"WrongCount", fixed_set(), [](const FileImage&, uint64_t) { return header_field(kCount, 999); }, 0, 0, 0, nullptr},
        {"WrongLogicalEnd", fixed_set(), [](const FileImage&, uint64_t) { return header_field(kLogicalEnd, 300); }, 0, 0, 0,
         nullptr},
        {"LastFixedSlotCut", fixed_set(12, 0),
         [](const FileImage&, uint64_t end) { return cut_at(end - 24); }, 0, 0, -40,
         "Temporary file for partial record dump", nullptr, 1},
        {"LastFixedSlotCutPurged", fixed_set(12, 0),
         [](const FileImage&, uint64_t end) { return cut_at(end - 24); }, kRebuildPurge, 0, -40,
         "Temporary file for partial record dump", nullptr, 1},
        {"VarGarbageDeleteStack", var_set(),
         [](const FileImage&, uint64_t) { return header_field(kRoot, 0x123456); }, 0, 0, 0, nullptr},
        {"VarWrongCount", var_set(12, 4), [](const FileImage&, uint64_t) { return header_field(kCount, 77); }, 0, 0, 0,
         nullptr},
        {"VarRecordCut", var_set(),
         [](const FileImage&, uint64_t end) { return cut_at(end - 7); }, 0, 0, kDumpedTail,
         "Temporary file for partial record dump", nullptr, 1},
        {"VarRecordCutPurged", var_set(),
         [](const FileImage&, uint64_t end) { return cut_at(end - 7); }, kRebuildPurge, 0, kDumpedTail,
         "Temporary file for partial record dump", nullptr, 1},
        {"VarGarbageBetweenRecords", var_set(12, 4),
         [](const FileImage& f, uint64_t) {
             const Unit& u = free_between(f);
             return garbage(u.pos, u.space, 7);
         },
         0, 1107, 0, nullptr},
        {"VarGarbageBetweenRecordsFreed", var_set(12, 4),
         [](const FileImage& f, uint64_t) {
             const Unit& u = free_between(f);
             return garbage(u.pos, u.space, 7);
         },
         kRebuildFreeBad, 0, 0, nullptr},
        {"VarGarbageInsideAFreeUnitsHeader", var_set(12, 4),
         [](const FileImage& f, uint64_t) {
             const Unit& u = free_between(f);
             return garbage(u.pos, 10, 9);
         },
         kRebuildFreeBad, 0, 0, nullptr},
    };
    return all;
}

INSTANTIATE_TEST_SUITE_P(Rows, RbldatDamageTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
