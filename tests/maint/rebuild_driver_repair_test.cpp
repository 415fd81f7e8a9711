// Sets a plain rebuild could not repair: an old index file that exists but
// cannot be opened (set aside under a logged name), a data file whose
// extended header the normal open refuses (or whose unknown features it
// must refuse untouched), an old index file and its resources that must
// outlive a failing re-creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/winfile.h"
#include "files/close.h"
#include "files/open.h"
#include "files/keynav.h"
#include "files/resources.h"
#include "files/xcreblk.h"
#include "maint/rebuild_driver_fixture.h"
#include "maint/rebuild_run.h"
#include "platform/os_file.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"

namespace rbdrv {
namespace {

// The last lines of a long text, for a failure's message.
std::string tail(const std::string& text) { return text.substr(text.size() > 1500 ? text.size() - 1500 : 0); }

void overwrite(const std::string& file, size_t at, const std::string& bytes)
{
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(RebuildDriverTest, UnreadableOldIndexIsSetAsideUnderItsLoggedName)
{
    struct Case {
        const char* what;
        void (*damage)(const std::string& file);
    };
    const Case cases[] = {
        {"zeroed", [](const std::string& f) { overwrite(f, 0, std::string(slurp(f).size(), '\0')); }},
        {"cut", [](const std::string& f) { std::filesystem::resize_file(f, 40); }},
        {"header", [](const std::string& f) { overwrite(f, 40, std::string(8, '\x5A')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_directory();
        make(9);
        ASSERT_FALSE(HasFatalFailure());
        c.damage(idx("rb_d"));
        const std::string damaged = slurp(idx("rb_d"));
        const auto before = files_on_disk();
        EXPECT_EQ(rebuild(0), 0);
        const auto m = messages();   // this row's lines are the last
        const auto last = std::find(m.rbegin(), m.rend(), "Unreadable index file renamed before its rebuild");
        ASSERT_NE(last, m.rend()) << log_.text();
        const auto line = last.base() - 1;
        ASSERT_LT(line + 2, m.end());
        EXPECT_EQ(*(line + 1), idx("rb_d"));
        const std::string aside = *(line + 2);
        EXPECT_TRUE(slurp(aside) == damaged) << "the old file is kept as it was: " << aside << " among " << listing();
        EXPECT_EQ(duplicate_positions(idx("rb_d"), 8), model_positions());
        EXPECT_EQ(unique_positions(idx("rb_u")), model_positions());
        std::filesystem::remove(aside);
    }
}

// The set of shape() with extended headers and seven records, closed.
void make_extended(const ifilbuild::Set& s, std::unique_ptr<ifilbuild::Built>& built,
                   std::map<uint64_t, Image>& model)
{
    built = std::make_unique<ifilbuild::Built>(s);
    XCREblk blocks[3] = {};
    for (XCREblk& b : blocks) b.x8mode = 0x2;
    ASSERT_EQ(kvCreateIfilXcre(&built->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks), 0);
    for (uint32_t i = 0; i < 7; ++i) {
        Image r = record(i + 1, i % 2, 500 + i);
        ASSERT_EQ(kvAddRecord(built->ifil.tfilno, r.data()), 0);
        model[kvcurrecpos(built->ifil.tfilno)] = r;
    }
    ASSERT_EQ(kvCloseIfil(&built->ifil), 0);
}

// The normal open refuses a data file whose extended header disagrees with
// its standard part (the update counter's copy); the data pass is made for
// such a file, so the rebuild goes on and repairs it.
TEST_F(RebuildDriverTest, DataFileTheNormalOpenRefuses)
{
    ifilbuild::Set s = shape();
    make(s, 0);
    // an extended header: made again with a block asking for one
    clear_directory();
    ASSERT_NO_FATAL_FAILURE(make_extended(s, built_, model_));
    overwrite(dat(), 128 + 108, "\x77\x77\x77\x77");
    ASSERT_NE(OPENFILE(30, dat().c_str(), 0), 0) << "the normal open refuses it";
    const uint32_t handles = inst().open_handles;
    // the probe reads such a header itself and gives its handle back, also
    // when the header's file mode says uncounted (a run ended by bad
    // options right after the probe)
    {
        const std::string bytes = slurp(dat());
        overwrite(dat(), 48, std::string(1, static_cast<char>(bytes[48] | 0x2)));
        EXPECT_EQ(rebuild(static_cast<int16_t>(-(0x4000 | 0x280))), 943);
        EXPECT_EQ(inst().open_handles, handles);
        overwrite(dat(), 48, bytes.substr(48, 1));
    }
    EXPECT_EQ(rebuild(0), 0) << log_.text();
    EXPECT_EQ(inst().open_handles, handles) << "every handle the rebuild took is given back";
    EXPECT_EQ(OPENFILE(30, dat().c_str(), 0), 0) << "rebuilt, it opens";
    CLOSEFILE(30, 0);
    EXPECT_EQ(unique_positions(idx("rb_u")), model_positions());
}

// The extended header's "6556" mark lost: the standard part (the extended
// bits and the format word agreeing) says the part is there, so the data
// pass puts the mark back and the set opens again. Feature bits this
// release does not know cannot be told from damage: the rebuild refuses
// such a file with the open's 744 before writing to any file of the set.
TEST_F(RebuildDriverTest, ExtendedMarkLostOrUnknownFeatures)
{
    struct Case {
        const char* what;
        size_t at;
        uint8_t flip;        // the bits changed in the byte at `at`
        int16_t open_code;   // the normal open's refusal
        int16_t result;
    };
    const Case cases[] = {
        {"the mark's first byte zeroed", 128 + 84, '6', 673, 0},
        {"the mark's last byte changed", 128 + 87, 0x01, 673, 0},
        {"feature bit 0x40000000", 103, 0x40, 744, 744},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_directory();
        set_ = shape();
        ASSERT_NO_FATAL_FAILURE(make_extended(set_, built_, model_));
        const std::string bytes = slurp(dat());
        overwrite(dat(), c.at, std::string(1, static_cast<char>(bytes[c.at] ^ c.flip)));
        ASSERT_EQ(OPENFILE(30, dat().c_str(), 0), c.open_code);
        std::map<std::string, std::string> before;
        for (const auto& n : files_on_disk()) before[n] = slurp(path(n));
        EXPECT_EQ(rebuild(0), c.result) << log_.text();
        if (c.result != 0) {
            std::map<std::string, std::string> after;
            for (const auto& n : files_on_disk()) after[n] = slurp(path(n));
            EXPECT_TRUE(after == before) << "a refused file set is left as it was: " << listing();
            continue;
        }
        EXPECT_EQ(slurp(dat()).substr(128 + 84, 4), "6556");
        const int16_t reopened = OPENFILE(30, dat().c_str(), 0);
        EXPECT_EQ(reopened, 0) << "rebuilt, it opens";
        if (reopened != 0) continue;
        for (const auto& [pos, image] : model_) {
            Image got(kRecLen);
            inst().high_word = 0;
            EXPECT_EQ(READREC(30, static_cast<uint32_t>(pos), got.data()), 0);
            EXPECT_EQ(got, image) << "record at " << pos;
        }
        CLOSEFILE(30, 0);
        EXPECT_EQ(unique_positions(idx("rb_u")), model_positions());
        EXPECT_EQ(duplicate_positions(idx("rb_d"), 8), model_positions());
    }
}

// The seam of the re-creation tests: the k-th write fails (countdown), the
// create of the watched index file or the rename that puts it back fails
// when asked, and whether the old file stepped aside before a fault fired
// is noted.
struct RecreateSeam {
    std::string watched;          // the index file's name, without directory
    bool fail_create = false;     // its create fails
    bool fail_put_back = false;   // a rename onto it fails
    bool aside = false;           // it was renamed away before a fault fired
    bool fired = false;
};
RecreateSeam g_recreate;

bool watched(const char* path)
{
    const std::string p = path;
    const std::string& w = g_recreate.watched;
    return p.size() >= w.size() + 1 && p.compare(p.size() - w.size(), w.size(), w) == 0 &&
           p[p.size() - w.size() - 1] == '/';
}
uint32_t recreate_open(const char* path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags,
                       OsHandle* out)
{
    if (g_recreate.fail_create && disposition == kFileCreateNew && watched(path)) {
        g_recreate.fired = true;
        return 5;
    }
    return plat_defaults().file.open(path, access, share, disposition, flags, out);
}
uint32_t recreate_rename(const char* from, const char* to)
{
    if (g_recreate.fail_put_back && watched(to)) return 5;
    if (watched(from) && !g_recreate.fired && !countdown_fault::fired) g_recreate.aside = true;
    return plat_defaults().file.rename(from, to);
}
void install_recreate_seam(const std::string& watched_name)
{
    g_recreate = RecreateSeam{};
    g_recreate.watched = watched_name;
    plat().file.open = recreate_open;
    plat().file.rename = recreate_rename;
}

// The set with an index file's own resource: type 0x9100, number 1, name
// "KEEP", the marker as its data, in "rb_d".
void add_marker_resource(const std::string& file, const std::string& marker)
{
    ASSERT_EQ(OPENFILE(30, file.c_str(), 0), 0);
    std::string body("\x00\x91\x00\x00\x01\x00\x00\x00KEEP", 12);
    body += '\0';
    body += marker;
    std::vector<uint8_t> r(body.begin(), body.end());
    ASSERT_EQ(kvAddResource(30, r.data(), static_cast<uint32_t>(r.size())), 0) << inst().uerr_cod;
    ASSERT_EQ(CLOSEFILE(30, 0), 0);
}

// An index file's own resource, carried across its re-creation: whatever
// file write of the rebuild fails, the index file is there afterwards and
// holds it: the old file put back, or the new one that took it over.
TEST_F(RebuildDriverTest, IndexResourcesOutliveAFailingRecreation)
{
    const std::string marker = "ONLY-COPY-OF-THIS-RESOURCE";
    int failures_while_aside = 0;
    for (int k = 1; k < 400; ++k) {
        clear_directory();
        make(4);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(add_marker_resource(idx("rb_d"), marker));
        int16_t rc = 0;
        {
            SeamGuard guard;
            countdown_fault::install_writes();
            install_recreate_seam("rb_d");
            countdown_fault::arm(k);
            rc = rebuild(0);
            if (!countdown_fault::fired) {
                EXPECT_EQ(rc, 0);
                break;
            }
        }
        SCOPED_TRACE("write " + std::to_string(k) + " failed, result " + std::to_string(rc));
        if (rc != 0 && g_recreate.aside) ++failures_while_aside;
        std::string holders;
        for (const auto& n : files_on_disk())
            if (slurp(path(n)).find(marker) != std::string::npos) holders += n + " ";
        EXPECT_TRUE(exists(idx("rb_d")) && slurp(idx("rb_d")).find(marker) != std::string::npos)
            << "held by: " << holders << " | " << listing() << "\n" << tail(log_.text());
        EXPECT_EQ(files_on_disk().size(), 3u) << "the set's files alone: " << listing();
    }
    EXPECT_GT(failures_while_aside, 0) << "some failure fell while the old file was aside";
}

// Whether an index file is `before` as the rebuild's opens of the old file
// leave it: its header's open-mode word and update counter (and the
// counter's copy in the extended part) may differ, nothing else.
bool opened_as(std::string now, std::string before)
{
    if (now.size() != before.size() || now.size() < 256) return false;
    for (std::string* b : {&now, &before}) {
        b->replace(48, 2, 2, '\0');
        b->replace(108, 4, 4, '\0');
        b->replace(128 + 108, 4, 4, '\0');
    }
    return now == before;
}

// The create of an index file fails: the old file is back under its name as
// it was. When the rename that puts it back fails too, it stays under the
// temporary name the log gives beside its own; a rebuild then re-creates
// the index from the data file.
TEST_F(RebuildDriverTest, FailedRecreationPutsTheOldIndexFileBack)
{
    for (const bool put_back_fails : {false, true}) {
        SCOPED_TRACE(put_back_fails ? "the put-back fails" : "the create fails");
        clear_directory();
        make(9);
        ASSERT_FALSE(HasFatalFailure());
        const std::string old = slurp(idx("rb_d"));
        int16_t rc = 0;
        {
            SeamGuard guard;
            install_recreate_seam("rb_d");
            g_recreate.fail_create = true;
            g_recreate.fail_put_back = put_back_fails;
            rc = rebuild(0);
            EXPECT_TRUE(g_recreate.fired);
        }
        EXPECT_NE(rc, 0);
        EXPECT_TRUE(open_numbers().empty());
        if (!put_back_fails) {
            EXPECT_TRUE(opened_as(slurp(idx("rb_d")), old)) << "the old file is back as it was";
            EXPECT_EQ(files_on_disk().size(), 3u) << listing();
        } else {
            EXPECT_FALSE(exists(idx("rb_d")));
            const auto m = messages();
            const auto line = std::find(m.begin(), m.end(), "Index file could not be put back after its failed re-creation");
            ASSERT_LT(line + 2, m.end()) << log_.text();
            EXPECT_EQ(*(line + 1), idx("rb_d"));
            const std::string aside = *(line + 2);
            EXPECT_TRUE(opened_as(slurp(aside), old)) << "the old file under its logged name: " << aside;
            std::filesystem::remove(aside);
        }
        EXPECT_EQ(rebuild(0), 0) << tail(log_.text());
        EXPECT_EQ(unique_positions(idx("rb_u")), model_positions());
        EXPECT_EQ(duplicate_positions(idx("rb_d"), 8), model_positions());
    }
}

}  // namespace
}  // namespace rbdrv

namespace rbdrv {
namespace {

// A superfile host, and a member set inside it: its data file and one
// unique index over the id.
class SuperfileMemberSets : public RebuildDriverTest {
protected:
    ifilbuild::Set host_shape() const
    {
        ifilbuild::Set hs;
        hs.data = path("host.sup");
        hs.dmode = 0x200;
        return hs;
    }
    static ifilbuild::Set member_shape(const ifilbuild::Set& hs)
    {
        ifilbuild::Set ms;
        ms.data = hs.data + "!cust";
        ms.reclen = kRecLen;
        ms.dmode = 0x800;   // a member data file keeps no resources
        ms.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, hs.data + "!cust_u"));
        return ms;
    }
    // Creates the host and the member set, both left open.
    void make_sets()
    {
        hs_ = host_shape();
        ms_ = member_shape(hs_);
        host_ = std::make_unique<ifilbuild::Built>(hs_);
        ASSERT_EQ(kvCreateIfil(&host_->ifil), 0) << inst().isamerr_cod;
        member_ = std::make_unique<ifilbuild::Built>(ms_);
        ASSERT_EQ(kvCreateIfil(&member_->ifil), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    }

    ifilbuild::Set hs_, ms_;
    std::unique_ptr<ifilbuild::Built> host_, member_;
};

// A superfile member index is opened, not re-created, by the rebuild: it is
// emptied first, so that the load meets no old key. Emptied, it has no key,
// and keys added after are all it holds.
TEST_F(SuperfileMemberSets, IndexEmptied)
{
    make_sets();
    ASSERT_FALSE(HasFatalFailure());
    const ifilbuild::Set& hs = hs_;
    ifilbuild::Built& host = *host_;
    ifilbuild::Built& member = *member_;
    for (uint32_t i = 0; i < 40; ++i) {
        Image r = record(i + 1, 0, 0);
        ASSERT_EQ(kvAddRecord(member.ifil.tfilno, r.data()), 0) << inst().isamerr_cod;
    }
    ASSERT_EQ(kvCloseIfil(&member.ifil), 0);

    const std::string index = hs.data + "!cust_u";
    ASSERT_EQ(OPENFILE(30, index.c_str(), 0x3000), 0) << inst().uerr_cod;
    uint8_t key[16] = {};
    ASSERT_NE(FRSKEY(30, key), 0u);
    ASSERT_EQ(rblmbrclear(30), 0);
    inst().high_word = 0;
    EXPECT_EQ(FRSKEY(30, key), 0u);
    EXPECT_EQ(inst().high_word, 0u);
    ASSERT_EQ(CLOSEFILE(30, 0), 0);

    member.ifil.dfilno = -1;
    ASSERT_EQ(kvOpenIfil(&member.ifil), 0) << inst().isamerr_cod;
    Image r = record(500, 0, 0);
    ASSERT_EQ(kvAddRecord(member.ifil.tfilno, r.data()), 0) << inst().isamerr_cod;
    const auto keyno = static_cast<int16_t>(member.ifil.tfilno + 1);
    size_t n = 0;
    for (uint32_t pos = FRSKEY(keyno, key); pos != 0; pos = NXTKEY(keyno, key)) ++n;
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(kvCloseIfil(&member.ifil), 0);
    ASSERT_EQ(kvCloseIfil(&host.ifil), 0);
}

// A member set's rebuild that fails at any read, from its index's emptying
// on, or with the update option and a pad character the member index's
// header does not hold yet at any write (the key pass stopping while it
// brings the header in line): the member index refuses a normal open
// afterwards, or still answers with every record's key; never an emptied
// index that opens clean.
TEST_F(SuperfileMemberSets, FailedRebuildLeavesNoEmptiedIndexOpeningClean)
{
    constexpr uint32_t kRecords = 40;
    static uint8_t s_pad = uint8_t{0x23};
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "update, a new pad character, a write fails" : "a read fails");
        int failed = 0;
        for (int k = 1; k < 2000; ++k) {
            clear_directory();
            make_sets();
            ASSERT_FALSE(HasFatalFailure());
            for (uint32_t i = 0; i < kRecords; ++i) {
                Image r = record(i + 1, 0, 0);
                ASSERT_EQ(kvAddRecord(member_->ifil.tfilno, r.data()), 0) << inst().isamerr_cod;
            }
            ASSERT_EQ(kvCloseIfil(&member_->ifil), 0);
            member_->ifil.tfilno = update ? -99 : 0;
            for (int16_t i = 0; i < member_->ifil.dnumidx; ++i)
                member_->ifil.iidxarr[i].ipadchr = update ? &s_pad : nullptr;
            int16_t rc = 0;
            bool fired = false;
            {
                SeamGuard guard;
                if (update) {
                    countdown_fault::install_writes();
                } else {
                    countdown_fault::install_reads();
                }
                countdown_fault::arm(k);
                rc = kvRebuildIfil(&member_->ifil, nullptr, nullptr, 0, nullptr, nullptr);
                fired = countdown_fault::fired;
                countdown_fault::arm(0);
            }
            for (int16_t i = 0; i < member_->ifil.dnumidx; ++i) member_->ifil.iidxarr[i].ipadchr = nullptr;
            SCOPED_TRACE("call " + std::to_string(k) + " failed, result " + std::to_string(rc));
            const std::string index = hs_.data + "!cust_u";
            if (rc != 0) {
                ++failed;
                if (OPENFILE(30, index.c_str(), 0) == 0) {
                    uint8_t key[16] = {};
                    uint32_t n = 0;
                    for (uint32_t pos = FRSKEY(30, key); pos != 0; pos = NXTKEY(30, key)) ++n;
                    EXPECT_EQ(n, kRecords) << "the member index opens clean";
                    CLOSEFILE(30, 0);
                }
            }
            kvCloseIfil(&host_->ifil);
            if (!fired) {
                EXPECT_EQ(rc, 0);
                break;
            }
            if (HasFailure()) return;
        }
        EXPECT_GT(failed, 0);
    }
}

// A whole superfile member set rebuilt: its data file is walked in the
// host's units, and its index, emptied first, holds only the keys of the
// records left, not those of records deleted behind its back. The old
// tree's nodes went to the index's deleted-node list: the load takes them
// again and the host does not grow.
TEST_F(SuperfileMemberSets, WholeSetRebuilt)
{
    make_sets();
    ASSERT_FALSE(HasFatalFailure());
    const ifilbuild::Set& hs = hs_;
    ifilbuild::Built& host = *host_;
    ifilbuild::Built& member = *member_;
    std::map<uint64_t, uint32_t> model;   // position -> id
    std::vector<uint64_t> gone;
    for (uint32_t i = 0; i < 200; ++i) {
        Image r = record(i + 1, 0, 0);
        ASSERT_EQ(kvAddRecord(member.ifil.tfilno, r.data()), 0) << inst().isamerr_cod;
        const uint64_t pos = kvcurrecpos(member.ifil.tfilno);
        (i % 4 == 1 ? gone.push_back(pos) : void(model[pos] = i + 1));
    }
    ASSERT_EQ(kvCloseIfil(&member.ifil), 0);
    // records deleted through the file layer only: the index still names them
    const std::string data = hs.data + "!cust.dat";
    ASSERT_EQ(OPENFILE(30, data.c_str(), 0), 0) << inst().uerr_cod;
    for (const uint64_t pos : gone) {
        inst().high_word = static_cast<uint32_t>(pos >> 32);
        ASSERT_EQ(FREEREC(30, static_cast<uint32_t>(pos)), 0) << inst().uerr_cod;
    }
    ASSERT_EQ(CLOSEFILE(30, 0), 0);

    // the host's logical end
    const auto host_end = [&] { return hget64(kvgetfcb(host.ifil.tfilno), hdroff::kNumrec); };
    const uint64_t before = host_end();

    member.ifil.tfilno = 0;
    ASSERT_EQ(kvRebuildIfil(&member.ifil, nullptr, nullptr, 0, nullptr, nullptr), 0)
        << inst().isamerr_cod << " on " << inst().isamerr_fil << "\n" << log_.text();

    member.ifil.dfilno = -1;
    ASSERT_EQ(kvOpenIfil(&member.ifil), 0) << inst().isamerr_cod;
    const auto keyno = static_cast<int16_t>(member.ifil.tfilno + 1);
    std::set<uint64_t> held, left;
    uint8_t key[16] = {};
    for (uint32_t pos = FRSKEY(keyno, key); pos != 0; pos = NXTKEY(keyno, key))
        held.insert((static_cast<uint64_t>(inst().high_word) << 32) | pos);
    for (const auto& [pos, id] : model) left.insert(pos);
    EXPECT_EQ(held, left);
    ASSERT_EQ(kvCloseIfil(&member.ifil), 0);
    EXPECT_EQ(host_end(), before);
    ASSERT_EQ(kvCloseIfil(&host.ifil), 0);
}

}  // namespace
}  // namespace rbdrv
