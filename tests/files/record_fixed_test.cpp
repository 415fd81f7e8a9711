// Fixed-length records: first positions, the position codes, LIFO reuse
// through the delete stack, the stack repairs, serial numbers and counts,
// filters, and a byte model of the file driven by random operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "files/records.h"
#include "isam/isam.h"
#include "kth_failure.h"
#include "record_fixture.h"

namespace {

class FixedRecordTest : public RecordFileTest {
protected:
    static std::vector<uint8_t> image(uint16_t reclen, uint32_t seed)
    {
        std::vector<uint8_t> v(reclen);
        std::mt19937 rng(seed);
        for (auto& b : v) b = static_cast<uint8_t>(rng() % 255);   // never a 0xFF first byte
        return v;
    }
    uint64_t add(const std::vector<uint8_t>& rec)
    {
        const uint32_t low = NEWREC(1);
        const uint64_t pos = with_cell(low);
        if (pos == 0) return 0;
        set_cell(pos);
        const int16_t rc = WRITEREC(1, low, rec.data());
        EXPECT_EQ(rc, 0);
        return rc == 0 ? pos : 0;
    }
    int16_t free_at(uint64_t pos)
    {
        set_cell(pos);
        return FREEREC(1, static_cast<uint32_t>(pos));
    }
    int16_t read_at(uint64_t pos, std::vector<uint8_t>& out)
    {
        set_cell(pos);
        return READREC(1, static_cast<uint32_t>(pos), out.data());
    }
    uint64_t count()
    {
        const uint32_t low = ACTRECS(1);
        return with_cell(low);
    }
    // The delete stack as the file on disk holds it, top first; stops at an
    // unmarked entry or after `limit` entries.
    std::vector<uint64_t> disk_stack(FCB* f, size_t limit = 100000)
    {
        sync(f);
        const bool huge = hdr_is_huge(f);
        std::vector<uint64_t> out;
        uint64_t at = disk_header(f).delstk;
        if (!huge) at = static_cast<uint32_t>(at);
        while (at != 0 && out.size() < limit) {
            const reccodec::StackEntry e = reccodec::decode_stack_entry(on_disk(f, at, 9).data(), huge);
            if (!e.marked) break;
            out.push_back(at);
            at = e.link;
        }
        return out;
    }
    // A file of 70 records of 32 bytes with the second and the 69th freed
    // (the stack: 69th, second), every byte on disk and nothing cached, so
    // that the next reads of the stack reach the platform. The positions.
    std::vector<uint64_t> two_freed_on_disk(const RecForm& form)
    {
        std::vector<uint64_t> pos;
        FCB* f = empty_fixed(form, 32);
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return pos;
        for (uint32_t i = 0; i < 70; ++i) pos.push_back(add(image(32, i)));
        EXPECT_EQ(free_at(pos[1]), 0);
        EXPECT_EQ(free_at(pos[68]), 0);
        sync(f);
        EXPECT_EQ(kvflushcache(f, 0), 0);
        return pos;
    }
};

TEST_F(FixedRecordTest, FirstRecordPositionRoundsTheHeaderUpToTheRecordLength)
{
    struct Case {
        size_t layout;
        uint16_t reclen;
        uint32_t first;
    };
    for (const Case c : {Case{0, 100, 200}, Case{1, 100, 300}, Case{2, 100, 600}, Case{0, 128, 128},
                         Case{0, 7, 133}, Case{2, 512, 512}}) {
        const RecLayout& l = rec_layouts()[c.layout];
        FCB* f = fixed_file(l, c.reclen, c.first);
        EXPECT_EQ(kvfstrecpos(f), c.first) << l.name << " " << c.reclen;
        EXPECT_EQ(with_cell(NEWREC(1)), c.first) << l.name << " " << c.reclen;
    }
}

TEST_F(FixedRecordTest, PositionCodes)
{
    FCB* f = fixed_file(rec_layouts()[0], 100, 200, 0, 500);   // slots 200, 300, 400
    struct Case {
        uint32_t pos;
        bool unaligned_ok;
        int16_t code;
    };
    for (const Case c : {Case{0, false, 29}, Case{250, false, 767}, Case{250, true, 0}, Case{300, false, 0},
                         Case{400, false, 0}, Case{500, false, 30}, Case{100, false, 767},
                         Case{100, true, 767}, Case{1, true, 767}}) {
        inst().optflags = c.unaligned_ok ? kOptUnalignedPositions : 0;
        EXPECT_EQ(kvchkrecpos(f, 0, c.pos), c.code) << c.pos;
    }
    // below the first record position nothing is written or pushed, even
    // where unaligned positions are admitted
    const std::vector<uint8_t> before = on_disk(f, 0, 200);
    const std::vector<uint8_t> rec = image(100, 1);
    inst().optflags = kOptUnalignedPositions;
    EXPECT_EQ(WRITEREC(1, 100, rec.data()), 767);
    EXPECT_EQ(WRITEREC(1, 28, rec.data()), 767);
    EXPECT_EQ(FREEREC(1, 0), 29);
    EXPECT_EQ(FREEREC(1, 100), 767);
    inst().optflags = 0;
    std::vector<uint8_t> out(100);
    EXPECT_EQ(READREC(1, 200, nullptr), 33);
    EXPECT_EQ(READREC(1, 600, out.data()), 30);
    sync(f);
    EXPECT_EQ(disk_header(f).delstk, 0u);
    EXPECT_EQ(std::vector<uint8_t>(on_disk(f, 128, 72)), std::vector<uint8_t>(before.begin() + 128, before.end()));
}

// The position codes of random positions against their definition, in every
// header form, with record lengths that do and do not divide the header, and
// past 4 GB where the file takes 8-byte positions (elsewhere the high word is
// ignored): 29 for zero, 767 before the first record or off the record
// grid, 30 past the end.
TEST_F(FixedRecordTest, PositionCodesOfRandomPositionsFollowTheirDefinition)
{
    std::mt19937_64 rng(29);
    for (const RecLayout& l : rec_layouts()) {
        const bool huge = l.header_bytes == 512;
        for (const uint16_t reclen : {1, 7, 100, 128, 300, 512, 600}) {
            const uint64_t first = l.first(reclen);
            const uint64_t end = (huge ? 0x100000000ull : 0) + 40ull * reclen + first;
            FCB* f = fixed_file(l, reclen, first, 0, end);
            ASSERT_NE(f, nullptr);
            for (int i = 0; i < 400; ++i) {
                const bool unaligned_ok = rng() % 2;
                inst().optflags = unaligned_ok ? kOptUnalignedPositions : 0;
                const auto high = static_cast<uint32_t>(rng() % 3 == 0 ? rng() % 2 : 0);
                // a low word near the header (often on the record grid) or
                // near the end's low word
                uint32_t low = static_cast<uint32_t>(rng() % (first + 2 * reclen));
                if (rng() % 3 == 0) low = static_cast<uint32_t>(rng() % (first / reclen + 3) * reclen);
                if (rng() % 2) low = static_cast<uint32_t>(end) - 2u * reclen + static_cast<uint32_t>(rng() % (4u * reclen));
                const uint64_t pos = (huge ? static_cast<uint64_t>(high) << 32 : 0) | low;
                int16_t want = 0;
                if (pos == 0) want = 29;
                else if (pos < first || (!unaligned_ok && pos % reclen != 0)) want = 767;
                else if (pos > end - 1) want = 30;
                EXPECT_EQ(kvchkrecpos(f, high, low), want) << l.name << " " << reclen << " " << high << ":" << low;
            }
        }
    }
    inst().optflags = 0;
}

TEST_F(FixedRecordTest, DeletedRecordsComeBackLastInFirstOutAndAreNeverPushedTwice)
{
    for (const RecForm& form : rec_forms()) {
        SCOPED_TRACE(form.name);
        FCB* f = empty_fixed(form, 64);
        ASSERT_NE(f, nullptr);
        const uint64_t a = add(image(64, 1));
        const uint64_t b = add(image(64, 2));
        const uint64_t c = add(image(64, 3));
        ASSERT_EQ(count(), 3u);
        EXPECT_EQ(free_at(a), 0);
        EXPECT_EQ(free_at(b), 0);
        EXPECT_EQ(free_at(b), 32);                  // already the top
        EXPECT_EQ(free_at(a), 32);                  // deeper in the stack
        EXPECT_EQ(count(), 1u);
        EXPECT_EQ(disk_stack(f), (std::vector<uint64_t>{b, a}));
        // a live record whose image begins with 0xFF is not on the stack: freed
        std::vector<uint8_t> ff = image(64, 4);
        ff[0] = 0xFF;
        set_cell(c);
        ASSERT_EQ(WRITEREC(1, static_cast<uint32_t>(c), ff.data()), 0);
        EXPECT_EQ(free_at(c), 0);
        EXPECT_EQ(disk_stack(f), (std::vector<uint64_t>{c, b, a}));
        EXPECT_EQ(with_cell(NEWREC(1)), c);
        EXPECT_EQ(with_cell(NEWREC(1)), b);
        EXPECT_EQ(with_cell(NEWREC(1)), a);
        EXPECT_EQ(with_cell(NEWREC(1)), c + 64);    // the stack is empty: the file end
        EXPECT_EQ(count(), 4u);
    }
}

// A record taken at the end of the file whose write never happened (the
// ISAM add gives it back when its write fails) lies past the bytes on disk:
// it is freed like any other, and the next NEWREC hands it out again.
TEST_F(FixedRecordTest, ARecordTakenAtTheEndAndNeverWrittenIsFreed)
{
    for (const RecForm& form : rec_forms()) {
        SCOPED_TRACE(form.name);
        FCB* f = empty_fixed(form, 64);
        ASSERT_NE(f, nullptr);
        const uint64_t a = add(image(64, 1));
        const uint64_t b = with_cell(NEWREC(1));
        ASSERT_EQ(b, a + 64);
        EXPECT_EQ(free_at(b), 0) << inst().uerr_cod;
        EXPECT_EQ(count(), 1u);
        sync(f);
        EXPECT_EQ(disk_stack(f), (std::vector<uint64_t>{b}));
        EXPECT_EQ(with_cell(NEWREC(1)), b);
    }
}

TEST_F(FixedRecordTest, NoReuseFilesNeverHandDeletedRecordsOut)
{
    RecLayout l = rec_layouts()[1];
    l.xmode |= kXmNoReuse;
    FCB* f = fixed_file(l, 64, l.first(64));
    const uint64_t a = add(image(64, 1));
    EXPECT_EQ(free_at(a), 0);
    sync(f);
    EXPECT_EQ(disk_header(f).delstk, 0u);
    EXPECT_EQ(reccodec::decode_stack_entry(on_disk(f, a, 5).data(), false).marked, true);
    EXPECT_EQ(with_cell(NEWREC(1)), a + 64);
}

TEST_F(FixedRecordTest, BadStackTopsAreResetWithAWarningAndNeverHandedOut)
{
    // slots 200 .. 700 (six records of 100 bytes); 300 carries a live image
    struct Case {
        const char* what;
        uint64_t top;
        const char* warning;
    };
    const Case cases[] = {
        {"all 0xff", 0xFFFFFFFFu, "all 0xff delete stack"},
        {"unmarked record", 300, "invalid delete stack"},
        {"unaligned", 250, "invalid delete stack"},
        {"inside the header", 100, "invalid delete stack"},
        {"past the logical end", 900, "invalid delete stack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FCB* f = fixed_file(rec_layouts()[0], 100, 200, c.top, 800);
        const std::vector<uint8_t> live = image(100, 9);
        set_cell(0);
        ASSERT_EQ(WRITEREC(1, 300, live.data()), 0);
        EXPECT_EQ(with_cell(NEWREC(1)), 800u);
        EXPECT_EQ(hget32(f, hdroff::kDelstk), 0u);
        EXPECT_TRUE(log_has(c.warning));
        std::vector<uint8_t> out(100);
        EXPECT_EQ(read_at(300, out), 0);
        EXPECT_EQ(out, live);
        EXPECT_EQ(count(), 1u);
        EXPECT_EQ(with_cell(NEWREC(1)), 900u);      // warned once, then plain growth
        EXPECT_EQ(hget32(f, hdroff::kSerial), c.top == 0xFFFFFFFFu ? 2u : 3u);
    }
}

TEST_F(FixedRecordTest, ALinkPastTheLogicalEndEndsTheStack)
{
    FCB* f = fixed_file(rec_layouts()[0], 100, 200, 0, 500);
    // 300 marked deleted with a link far past the end
    const uint8_t entry[5] = {0xFF, 0x00, 0x10, 0x00, 0x00};
    ASSERT_EQ(kvwrtrecat(0, 300, 0, 5, 0, entry, f), 0);
    hset32(f, hdroff::kDelstk, 300);
    EXPECT_EQ(with_cell(NEWREC(1)), 300u);
    EXPECT_EQ(with_cell(NEWREC(1)), 500u);         // the link 0x1000 is refused
    EXPECT_TRUE(log_has("invalid delete stack"));
}

// A stack entry that cannot be read is no invalid stack: NEWREC fails with
// the read's error and leaves the stack, the count and the log alone, and
// the next NEWREC takes the same top.
TEST_F(FixedRecordTest, AStackEntryThatCannotBeReadFailsNewRecAndKeepsTheStack)
{
    for (const RecForm& form : rec_forms()) {
        SCOPED_TRACE(form.name);
        const std::vector<uint64_t> pos = two_freed_on_disk(form);
        if (HasFailure()) return;
        FCB* f = inst().fcb_table[1];
        const size_t warnings = log_entries().size();
        IoRecorder& rec = record_io();
        rec.fail_reads_at(pos[68] / 2048 * 2048);
        inst().uerr_cod = 0;
        EXPECT_EQ(with_cell(NEWREC(1)), 0u);
        EXPECT_NE(inst().uerr_cod, 0);
        EXPECT_EQ(rec.failed(), 1);
        rec.fail_reads_at(0, false);
        EXPECT_EQ(log_entries().size(), warnings) << "a stack that could not be read was reset";
        EXPECT_EQ(count(), 68u);
        EXPECT_EQ(disk_stack(f), (std::vector<uint64_t>{pos[68], pos[1]}));
        EXPECT_EQ(with_cell(NEWREC(1)), pos[68]);
        EXPECT_EQ(inst().uerr_cod, 0);
        EXPECT_EQ(with_cell(NEWREC(1)), pos[1]);
    }
}

// A record freed twice is found deeper in the stack; when a link on the way
// cannot be read the free fails rather than push the record a second time.
TEST_F(FixedRecordTest, AStackLinkThatCannotBeReadFailsTheFreeInsteadOfPushingTwice)
{
    for (const RecForm& form : rec_forms()) {
        SCOPED_TRACE(form.name);
        const std::vector<uint64_t> pos = two_freed_on_disk(form);
        if (HasFailure()) return;
        FCB* f = inst().fcb_table[1];
        IoRecorder& rec = record_io();
        rec.fail_reads_at(pos[68] / 2048 * 2048);
        inst().uerr_cod = 0;
        const int16_t rc = free_at(pos[1]);
        EXPECT_NE(rc, 0);
        EXPECT_EQ(inst().uerr_cod, rc);
        rec.fail_reads_at(0, false);
        EXPECT_EQ(disk_stack(f, 8), (std::vector<uint64_t>{pos[68], pos[1]}));
        EXPECT_EQ(count(), 68u);
        EXPECT_EQ(free_at(pos[1]), 32);
    }
}

TEST_F(FixedRecordTest, SerialNumbersAndTheActiveCount)
{
    // 32-bit serial at its last value: 44, nothing changes
    FCB* f = fixed_file(rec_layouts()[0], 100, 200);
    hset32(f, hdroff::kSerial, 0xFFFFFFFFu);
    EXPECT_EQ(NEWREC(1), 0u);
    EXPECT_EQ(inst().uerr_cod, 44);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(hget32(f, hdroff::kSerial), 0xFFFFFFFFu);
    EXPECT_EQ(hget32(f, hdroff::kNumrec), 199u);
    EXPECT_EQ(inst().serial_taken_low, 0u);
    // a 64-bit serial carries into its high word
    f = fixed_file(rec_layouts()[1], 100, 300);
    hset64(f, hdroff::kSerial, 0xFFFFFFFFull);
    EXPECT_EQ(with_cell(NEWREC(1)), 300u);
    EXPECT_EQ(hget64(f, hdroff::kSerial), 0x100000000ull);
    EXPECT_EQ(inst().serial_taken_high, 1u);
    EXPECT_EQ(inst().serial_taken_low, 0u);
    // the count: 64-bit, kept for fixed-length files only, 48 elsewhere
    hset64(f, hdroff::kEntries, 0xFFFFFFFFull);
    uint32_t high = 7;
    int16_t err = 1;
    EXPECT_EQ(kvupdserial(&high, 1, 0, &err, f, 1), 0u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(count(), 0x100000000ull);
    hset16(f, hdroff::kFileType, 2);
    EXPECT_EQ(ACTRECS(1), 0u);
    EXPECT_EQ(inst().uerr_cod, 48);
    // RECLOCK takes the cell and does nothing else
    inst().high_word = 5;
    inst().uerr_cod = 9;
    EXPECT_EQ(RECLOCK(1, 3, 300), 0);
    EXPECT_EQ(inst().high_word, 0u);
    EXPECT_EQ(inst().uerr_cod, 0);
}

// A record read takes the high word in every case: a file without 8-byte
// positions reads the record at the low word alone, and a call that finds
// no file clears the word all the same.
TEST_F(FixedRecordTest, ARecordReadTakesTheHighWord)
{
    fixed_file(rec_layouts()[1], 100, 300, 0, 600);   // slots 300, 400, 500
    const std::vector<uint8_t> rec = image(100, 7);
    ASSERT_EQ(WRITEREC(1, 400, rec.data()), 0);
    std::vector<uint8_t> out(100);
    inst().high_word = 1;
    EXPECT_EQ(READREC(1, 400, out.data()), 0);
    EXPECT_EQ(out, rec);
    EXPECT_EQ(inst().high_word, 0u);
    inst().high_word = 1;
    EXPECT_EQ(READREC(1, 450, out.data()), 767);
    EXPECT_EQ(inst().high_word, 0u);
    inst().high_word = 1;
    EXPECT_EQ(READREC(2, 400, out.data()), 26);
    EXPECT_EQ(inst().high_word, 0u);
}

int32_t g_verdict = 1;
int32_t fake_eval(void*, int32_t, int16_t, const uint8_t*, const void*, uint32_t, uint32_t)
{
    return g_verdict;
}

TEST_F(FixedRecordTest, FiltersDecideEveryRead)
{
    FCB* f = fixed_file(rec_layouts()[0], 100, 200);
    const uint64_t a = add(image(100, 5));
    const RecordFilterEval saved = g_kvRecordFilterEval;
    g_kvRecordFilterEval = fake_eval;
    int token = 0;
    f->filter = &token;
    f->filter_kind = 0;
    struct Case {
        int32_t verdict;
        int16_t code;
    };
    for (const Case c : {Case{1, 0}, Case{0, 739}, Case{-1, 598}}) {
        g_verdict = c.verdict;
        std::vector<uint8_t> out(100, 0);
        EXPECT_EQ(read_at(a, out), c.code) << c.verdict;
        EXPECT_EQ(out, image(100, 5)) << "the image is read whatever the verdict";
    }
    f->filter = nullptr;
    g_kvRecordFilterEval = saved;
    // texts the engine refuses before compiling, kinds of file, modes
    EXPECT_EQ(SETRECFILTER(1, "#callback"), 454);
    EXPECT_EQ(SETRECFILTER(1, "@@?x"), 454);
    EXPECT_EQ(SETRECFILTER(1, "@@!x"), 454);
    EXPECT_EQ(SETRECFILTER(1, nullptr), 0);
    EXPECT_EQ(SETRECFILTER(1, ""), 0);
    EXPECT_EQ(kvclearfilter(1, 1), 116);
    EXPECT_EQ(kvclearfilter(1, 2), 0);
    EXPECT_EQ(kvsetfiltertree(1, nullptr), 0);
    hset16(f, hdroff::kFileType, 1);
    EXPECT_EQ(SETRECFILTER(1, "a > 1"), 48);
    EXPECT_EQ(kvsetfiltertree(1, &token), 48);
    hset16(f, hdroff::kFileType, 0);
    // nothing compiles yet: the compiler's refusal, never a silent success
    EXPECT_NE(SETRECFILTER(1, "a > 1"), 0);
    EXPECT_EQ(f->filter, nullptr);
    // the shared evaluation buffer stays until engine stop frees it
    EXPECT_NE(inst().exprStack, nullptr);
    kvevalbuffree(&inst().exprStack);
}

// The fixed-length file as a model: live records and their images, the
// delete stack (top last), the serial number and the active count. After
// each random step the file on disk is compared with it.
struct FixedModel {
    std::map<uint64_t, std::vector<uint8_t>> live;
    std::vector<uint64_t> stack;
    uint64_t end = 0;   // the next position of the file end
    uint64_t serial = 0;
};

// A model run: `f` is empty, its next record at `start`.
class FixedModelRun : public FixedRecordTest {
protected:
    static constexpr uint16_t kLen = 48;
    void run_model(FCB* f, bool extended, uint64_t start, uint32_t seed)
    {
        FixedModel m;
        m.end = start;
        sync(f);
        m.serial = extended ? disk_header(f).serial : static_cast<uint32_t>(disk_header(f).serial);
        ASSERT_TRUE(disk_stack(f).empty());
        const uint64_t entries0 = disk_header(f).entries;
        std::mt19937 rng(seed);
        auto check = [&](int step) {
            SCOPED_TRACE(step);
            sync(f);
            const hdrcodec::Header h = disk_header(f);
            ASSERT_EQ(h.numrec + 1, m.end);
            ASSERT_EQ(h.entries, entries0 + m.live.size());
            ASSERT_EQ(extended ? h.serial : static_cast<uint32_t>(h.serial), m.serial);
            std::vector<uint64_t> expect(m.stack.rbegin(), m.stack.rend());
            ASSERT_EQ(disk_stack(f, m.stack.size() + 1), expect);
            for (const auto& [pos, rec] : m.live) ASSERT_EQ(on_disk(f, pos, kLen), rec) << pos;
        };
        for (int step = 0; step < 400; ++step) {
            const uint32_t op = rng() % 10;
            if (op < 4 || m.live.empty()) {
                const std::vector<uint8_t> rec = image(kLen, rng());
                uint64_t expect = m.end;
                if (!m.stack.empty()) expect = m.stack.back();
                const uint64_t pos = add(rec);
                ASSERT_EQ(pos, expect) << step;
                if (!m.stack.empty()) m.stack.pop_back();
                else m.end += kLen;
                ++m.serial;
                m.live[pos] = rec;
            } else {
                auto it = std::next(m.live.begin(), static_cast<long>(rng() % m.live.size()));
                const uint64_t pos = it->first;
                if (op < 6) {
                    std::vector<uint8_t> out(kLen);
                    ASSERT_EQ(read_at(pos, out), 0);
                    ASSERT_EQ(out, it->second);
                } else if (op < 7) {
                    it->second = image(kLen, rng());
                    set_cell(pos);
                    ASSERT_EQ(WRITEREC(1, static_cast<uint32_t>(pos), it->second.data()), 0);
                } else {
                    ASSERT_EQ(free_at(pos), 0);
                    m.live.erase(it);
                    m.stack.push_back(pos);
                    ASSERT_EQ(free_at(pos), 32);
                    if (m.stack.size() > 1) {
                        ASSERT_EQ(free_at(m.stack[rng() % (m.stack.size() - 1)]), 32);
                    }
                }
            }
            if (step % 8 == 0) check(step);
        }
        check(400);
    }
};

// Files made by create, in the forms it makes.
class FixedModelTest : public FixedModelRun, public ::testing::WithParamInterface<size_t> {};

TEST_P(FixedModelTest, RandomOperationsKeepTheFileEqualToItsModel)
{
    const RecForm& form = rec_forms()[GetParam()];
    uint64_t start = 0;
    FCB* f = empty_fixed(form, kLen, &start);
    ASSERT_NE(f, nullptr);
    run_model(f, form.extended, start, 1234 + static_cast<uint32_t>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Forms, FixedModelTest, ::testing::Range<size_t>(0, 4),
                         [](const auto& info) { return std::string(rec_forms()[info.param].name); });

// Handcrafted: with 8-byte positions the records lie past 4 GB, a file
// create cannot start with.
TEST_F(FixedModelRun, RandomOperationsPast4GBKeepTheFileEqualToItsModel)
{
    const RecLayout& l = rec_layouts()[2];
    const uint64_t start = (0x100000000ull + kLen - 1) / kLen * kLen;
    FCB* f = fixed_file(l, kLen, l.first(kLen), 0, start);
    run_model(f, true, start, 1234 + 2);
}

// The k-th transfer of a free or an add fails: the error comes back, every
// other record reads back as it was, and the stack holds no record twice.
TEST_F(FixedRecordTest, AFailedTransferChangesNoOtherRecord)
{
    for (const RecForm& form : rec_forms()) {
        for (int k = 1; k <= 12; ++k) {
            SCOPED_TRACE(std::string(form.name) + " k=" + std::to_string(k));
            FCB* f = empty_fixed(form, 32);
            ASSERT_NE(f, nullptr);
            std::map<uint64_t, std::vector<uint8_t>> live;
            for (uint32_t i = 0; i < 6; ++i) live[add(image(32, i))] = image(32, i);
            ASSERT_EQ(free_at(live.begin()->first), 0);
            live.erase(live.begin());
            sync(f);
            failing::countdown = k;
            failing::failed = 0;
            plat().file.write_at = failing::write_at;
            plat().file.read_at = failing::read_at;
            const uint64_t victim = std::next(live.begin(), 2)->first;
            const int16_t freed = free_at(victim);
            const uint64_t fresh = add(image(32, 99));
            plat().file.write_at = plat_defaults().file.write_at;
            plat().file.read_at = plat_defaults().file.read_at;
            if (failing::failed != 0) {
                EXPECT_TRUE(freed != 0 || fresh == 0);
            }
            if (freed == 0) live.erase(victim);
            if (fresh != 0) live[fresh] = image(32, 99);
            for (const auto& [pos, rec] : live) {
                std::vector<uint8_t> out(32);
                ASSERT_EQ(read_at(pos, out), 0) << pos;
                ASSERT_EQ(out, rec) << pos;
            }
            std::vector<uint64_t> s = disk_stack(f, 16);
            std::sort(s.begin(), s.end());
            EXPECT_EQ(std::adjacent_find(s.begin(), s.end()), s.end());
            for (uint64_t p : s) EXPECT_EQ(live.count(p), 0u) << p;
        }
    }
}

}  // namespace
