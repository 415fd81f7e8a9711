// The data pass: refusals before any write, the resource chain rebuilt in
// key order, free space made and merged, the node size, the DAR counts,
// the partial dump's safety, cancel, and a second pass writing nothing new.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <random>

#include "base/alloc.h"
#include "base/file_settings.h"
#include "crypto/encoder.h"
#include "crypto/file_keys.h"
#include "crypto/masterkey.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/superfile.h"
#include "isam/isam.h"
#include "support/defblock_codec.h"
#include "support/master_password.h"
#include "maint/rbldat_fixture.h"
#include "platform/seam.h"

namespace {

using namespace damage;

SetShape small_fixed()
{
    SetShape s;
    s.records = 8;
    s.delete_every = 3;
    s.resources = 3;
    return s;
}

SetShape small_var()
{
    SetShape s = small_fixed();
    s.variable = true;
    s.reclen = 40;
    return s;
}

// Bytes of the file but the header's update counter, its copy and the
// close time, which every clean close writes anew.
std::vector<uint8_t> without_stamps(std::vector<uint8_t> b)
{
    for (int at : {108, 112, 128 + 108}) {
        for (int i = 0; i < 4 && at + i < static_cast<int>(b.size()); ++i) b[at + i] = 0;
    }
    return b;
}

TEST_F(RbldatTest, RefusalsComeBeforeAnyWrite)
{
    struct Case {
        const char* name;
        std::vector<Damage> damage;
        uint16_t filmod;
        uint16_t reclen;
        int16_t result;
    };
    const std::vector<Case> cases = {
        {"BadFormatWord", {header_field(kFormat, 0x55)}, 0, 0, 43},
        {"VariableBitUnlikeTheCallers", {}, 0x4, 0, 122},
        {"RecordLengthUnlikeTheCallers", {}, 0, 32, 122},
        {"RecordLengthZero", {header_field(kRecordLength, 0)}, 0, 0, 21},
        {"SuperfileHost", {header_field(kSuperRole, 1)}, 0, 0, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(small_fixed());
        for (const Damage& d : c.damage) ASSERT_TRUE(apply(d));
        const std::vector<uint8_t> before = file().bytes();
        EXPECT_EQ(run(0, c.filmod, c.reclen), c.result);
        EXPECT_EQ(inst().rebuild_result, static_cast<uint16_t>(c.result));
        EXPECT_EQ(file().bytes(), before);
        EXPECT_EQ(kvgetfcb(kDat), nullptr);   // not left open
        EXPECT_EQ(strays(), std::vector<std::string>{});
    }
}

// A stored mode word that says "not counted" (0x2) must not leave the raw
// open's handle counted for good, whether the pass goes on or refuses.
TEST_F(RbldatTest, TheRawOpenGivesItsHandleCountBack)
{
    struct Case {
        const char* name;
        std::vector<Damage> damage;
        int16_t result;
    };
    const std::vector<Case> cases = {
        {"Rebuilt", {header_field(kFileMode, 0x2)}, 0},
        {"Refused", {header_field(kFileMode, 0x2), header_field(kFormat, 0x55)}, 43},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(small_fixed());
        for (const Damage& d : c.damage) ASSERT_TRUE(apply(d));
        const uint32_t handles = inst().open_handles;
        EXPECT_EQ(run(), c.result);
        EXPECT_EQ(kvgetfcb(kDat), nullptr);
        EXPECT_EQ(inst().open_handles, handles);
    }
}

TEST_F(RbldatTest, FileNumberAndNameErrors)
{
    make(small_fixed());
    // the number in use
    ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0), 0);
    EXPECT_EQ(run(), 46);
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    // no such file
    const std::string kept = name_;
    name_ = path("missing.dat");
    EXPECT_EQ(run(), 12);
    name_ = kept;
    // no FCB for the number
    inst().rebuild_scanning = 1;
    int32_t partial = 0;
    EXPECT_EQ(rbldat(30000, name_.c_str(), 64, 0, 0, nullptr, 0, 0, &partial), 22);
    inst().rebuild_scanning = 0;
}

TEST_F(RbldatTest, MemoryFileIsNotSupported)
{
    make(small_fixed());
    char name[256];
    std::snprintf(name, sizeof name, "%s", name_.c_str());
    uint32_t a = 64;
    uint32_t b = 0;
    ASSERT_EQ(kvAddFileSetting(name, &a, &b, 9, 1), 0);
    EXPECT_EQ(run(), 454);
}

TEST_F(RbldatTest, SuperfileMemberIsOnlyOpenedAndClosed)
{
    const std::string host = path("host.sup");
    ASSERT_EQ(CREATEDATFILX(4, host.c_str(), 0, 0, 514, 0, nullptr, nullptr, nullptr), 0) << inst().uerr_cod;
    const std::string member = host + "!m1";
    ASSERT_EQ(CREATEDATFILX(kDat, member.c_str(), 32, 0, 0, 0, nullptr, nullptr, nullptr), 0) << inst().uerr_cod;
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    const std::vector<uint8_t> before = damage::FileImage(host).bytes();
    name_ = member;
    shape_.reclen = 32;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(kvgetfcb(kDat), nullptr);
    EXPECT_EQ(damage::FileImage(host).bytes().size(), before.size());
    EXPECT_EQ(logged("Rebuilding data file"), 0);
    CLOSEFILE(4, 0);
}

// A superfile host made by the engine's create: the pass refuses it with
// 48 before any write. Its member, the host closed, is opened (through the
// host the open brings in) and closed again: no walk, every byte of the
// host as it was, nothing left open.
TEST_F(RbldatTest, SuperfileHostIsRefusedAndAMemberOfAClosedHostOnlyOpens)
{
    constexpr int16_t kHost = 4;
    const std::string host = path("real.sup");
    ASSERT_EQ(CREATEDATFILX(kHost, host.c_str(), 0, 0, 514, 0, nullptr, nullptr, nullptr), 0) << inst().uerr_cod;
    const std::string member = host + "!m1";
    ASSERT_EQ(CREATEDATFILX(kDat, member.c_str(), 32, 0, 0, 0, nullptr, nullptr, nullptr), 0) << inst().uerr_cod;
    for (int i = 0; i < 3; ++i) {
        Image r(32, static_cast<uint8_t>('k' + i));
        inst().high_word = 0;
        const uint32_t low = NEWREC(kDat);
        ASSERT_NE(low, 0u);
        ASSERT_EQ(WRITEREC(kDat, low, r.data()), 0);
    }
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
    const std::vector<uint8_t> before = damage::FileImage(host).bytes();
    const uint32_t open_before = inst().fcbs_open;

    name_ = host;
    shape_.reclen = 32;
    EXPECT_EQ(run(), 48);
    EXPECT_EQ(inst().rebuild_result, 48u);
    EXPECT_EQ(damage::FileImage(host).bytes(), before);
    EXPECT_EQ(kvgetfcb(kDat), nullptr);
    EXPECT_EQ(inst().fcbs_open, open_before);

    name_ = member;
    EXPECT_EQ(run(), 0) << inst().uerr_cod;
    EXPECT_EQ(kvgetfcb(kDat), nullptr);
    EXPECT_EQ(inst().fcbs_open, open_before) << "the host the member's open brought in is closed again";
    EXPECT_EQ(damage::FileImage(host).bytes().size(), before.size());
    EXPECT_EQ(logged("Rebuilding data file"), 0);
    ASSERT_EQ(OPENFILE(kDat, member.c_str(), 0x1000), 0) << inst().uerr_cod;
    inst().high_word = 0;
    EXPECT_EQ(ACTRECS(kDat), 3u);
    const int16_t brought = kvgetfcb(kDat)->host->filno;
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    ASSERT_EQ(CLOSEFILE(brought, 0), 0);
    ASSERT_EQ(inst().fcbs_open, open_before);

    // a member the host does not hold: the open's error, and the host the
    // failed open brought in is closed again too
    name_ = host + "!nosuch";
    EXPECT_NE(run(), 0);
    EXPECT_EQ(kvgetfcb(kDat), nullptr);
    EXPECT_EQ(inst().fcbs_open, open_before) << "the host the failed open brought in is closed again";
    EXPECT_EQ(damage::FileImage(host).bytes().size(), before.size());
    EXPECT_EQ(strays({"real.sup"}), std::vector<std::string>{});
}

// A second pass over a repaired fixed-length file changes no byte but the
// header's update counter and close time. A variable-length file gets its
// free-space index anew each pass (the old nodes become free space), so
// there the records and the units they lie in are compared.
TEST_F(RbldatTest, SecondPassWritesIdenticalBytes)
{
    make(small_fixed());
    apply(header_field(kCount, 5000));
    ASSERT_EQ(run(), 0);
    const std::vector<uint8_t> first = without_stamps(file().bytes());
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(without_stamps(file().bytes()), first);
    EXPECT_EQ(decode(), model_);

    make(small_var());
    apply(header_field(kCount, 5000));
    ASSERT_EQ(run(), 0);
    const RecordModel once = decode();
    const uint64_t resources = file().chain().size();
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(decode(), once);
    EXPECT_EQ(once, model_);
    EXPECT_EQ(file().chain().size(), resources);
    expect_sound();
}

TEST_F(RbldatTest, ResourceChainIsRelinkedInKeyOrder)
{
    for (const SetShape& shape : {small_fixed(), small_var()}) {
        SCOPED_TRACE(shape.variable ? "variable" : "fixed");
        make(shape);
        const std::vector<ChainLink> before = file().chain();
        ASSERT_GE(before.size(), 4u);
        // every link of the middle resource points nowhere useful
        apply(resource_link(2, 0x10, 0x20));
        apply(resource_link(1, before[3].pos, before[3].pos));
        ASSERT_EQ(run(), 0);
        const std::vector<ChainLink> after = file().chain();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].pos, before[i].pos);
            EXPECT_EQ(after[i].type, before[i].type);
            EXPECT_EQ(after[i].number, before[i].number);
        }
        expect_sound();
        EXPECT_EQ(decode(), model_);
    }
}

TEST_F(RbldatTest, DuplicateResourceKeepsTheLongerBody)
{
    make(small_var());
    // a copy of resource (3000, 2) with a longer body, linked to nothing
    ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0), 0);
    ASSERT_EQ(add_resource(3000, 99, 200, 'L'), 0);
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    std::vector<ChainLink> chain = file().chain();
    const auto longer = std::find_if(chain.begin(), chain.end(), [](const ChainLink& c) { return c.number == 99; });
    ASSERT_NE(longer, chain.end());
    const uint64_t longer_pos = longer->pos;
    // renumber the long one as 2 in its body: two resources of one key
    FileImage img = file();
    const uint32_t two = 2;
    std::memcpy(img.bytes().data() + longer_pos + 22 + 4, &two, 4);
    ASSERT_TRUE(img.save());
    ASSERT_EQ(run(), 0);
    chain = file().chain();
    int twos = 0;
    for (const ChainLink& c : chain) {
        if (c.type == 3000 && c.number == 2) {
            ++twos;
            EXPECT_EQ(c.pos, longer_pos);
            EXPECT_GT(c.bodylen, 200u);
        }
    }
    EXPECT_EQ(twos, 1);
    expect_sound();
}

TEST_F(RbldatTest, AnchorRules)
{
    // resources without the (0, 0) anchor: 401
    make(small_fixed());
    {
        FileImage img = file();
        const std::vector<ChainLink> chain = img.chain();
        ASSERT_GE(chain.size(), 2u);
        ASSERT_EQ(chain[0].type, 0u);
        img.bytes()[chain[0].pos + 22] = 7;   // the anchor's type becomes 7
        ASSERT_TRUE(img.save());
    }
    EXPECT_EQ(run(), 401);
    EXPECT_EQ(decode(), model_);
    EXPECT_EQ(strays(), std::vector<std::string>{});

    // no resource at all: a new anchor, unless the mode says none
    for (const uint16_t filmod : {uint16_t{0}, uint16_t{0x800}}) {
        SetShape s = small_fixed();
        s.resources = 0;
        make(s);
        FileImage img = file();
        for (const ChainLink& c : img.chain()) {
            for (uint64_t p = c.pos; p < c.pos + c.space; p += s.reclen) img.bytes()[p] = 0xFF;
        }
        img.set(kFirstResource, 0);
        ASSERT_TRUE(img.save());
        ASSERT_EQ(run(0, filmod), 0);
        const uint64_t anchor = file().get(kFirstResource);
        if (filmod == 0) {
            EXPECT_NE(anchor, 0u);
            const resdec::Chain c = resdec::check_chain(resdec::file_reader(name_), anchor, false);
            EXPECT_TRUE(c.ok) << c.error;
            EXPECT_EQ(c.resources.size(), 1u);
            EXPECT_EQ(decode(), model_);
        } else {
            EXPECT_EQ(anchor, 0u);
        }
    }
}

// The unit that holds position pos.
const Unit* unit_at(const std::vector<Unit>& units, uint64_t pos)
{
    for (const Unit& u : units) {
        if (u.pos <= pos && pos < u.pos + u.space) return &u;
    }
    return nullptr;
}

TEST_F(RbldatTest, VariableFreeSpace)
{
    // an active unit with record length 0 becomes free space; a record
    // marked free right after a free unit is merged into it
    for (const bool after_free : {false, true}) {
        SCOPED_TRACE(after_free ? "merged" : "record length 0");
        make(small_var());
        const std::vector<Unit> before = file().units();
        size_t i = 1;
        while (i < before.size() && !(before[i].mark == reccodec::kActive &&
                                      (!after_free || before[i - 1].mark == reccodec::kFree)))
            ++i;
        ASSERT_LT(i, before.size());
        if (after_free) {
            ASSERT_TRUE(apply(unit_header(i, reccodec::kFree, {}, 0u)));
        } else {
            ASSERT_TRUE(apply(unit_header(i, {}, {}, 0u)));
        }
        model_.erase(before[i].pos);
        ASSERT_EQ(run(), 0);
        const std::vector<Unit> after = file().units();
        const Unit* u = unit_at(after, before[i].pos);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->mark, reccodec::kFree);
        // either way it joins a free unit just before it
        EXPECT_EQ(u->pos, before[i - 1].mark == reccodec::kFree ? before[i - 1].pos : before[i].pos);
        EXPECT_EQ(decode(), model_);
        expect_sound();
    }
}

TEST_F(RbldatTest, NodeSizeAboveTheDefaultIsShrunk)
{
    FilesGeometry g;
    g.files = 24;
    g.page = 4096;               // the file gets 4096-byte nodes
    start(g);
    name_ = path("set.dat");
    inst().sector_factor = 32;
    make(small_var());
    inst().sector_factor = 16;   // the instance default is now 2048
    ASSERT_EQ(run(), 0);
    const FileImage after = file();
    EXPECT_EQ(after.layout().node, 2048u);
    const std::vector<Unit> u = after.units();
    ASSERT_FALSE(u.empty());
    EXPECT_EQ(u[0].pos, 2048u);
    EXPECT_EQ(u[0].mark, reccodec::kFree);
    EXPECT_GE(u[0].space, 2048u);
    EXPECT_EQ(decode(), model_);
    expect_sound();
}

TEST_F(RbldatTest, DarCountIsLoggedAndCorrected)
{
    SetShape s = small_fixed();
    s.x8mode = 0;   // extended header: the DAR anchor and counts
    make(s);
    ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0), 0);
    std::vector<uint8_t> layout = defcodec::wide_layout({{8, KV_INT8, 0}});
    DefBlockDescriptor d{layout.data(), static_cast<uint32_t>(layout.size()), 0, 1, 1};
    ASSERT_EQ(kvsetdef(kDat, &d), 0) << inst().uerr_cod;
    ASSERT_EQ(kvAddIdentityField(kDat, 1, 1, 0), 0) << inst().uerr_cod;
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    ASSERT_EQ(file().get(dar_count(1)), 1u);
    apply(header_field(dar_count(1), 3));
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(logged("DAR type #1: header count 3 || found in file 1"), 1);
    EXPECT_EQ(file().get(dar_count(1)), 1u);
    EXPECT_EQ(decode(), model_);
}

TEST_F(RbldatTest, CancelAtACountingCall)
{
    make(small_fixed());
    static int calls = 0;
    calls = 0;
    RebuildProgressState state{12, 0, 0};
    inst().rebuild_state = &state;
    kvSetRebuildCallback([](uint32_t, uint8_t event, const char*) {
        if (event == kRebuildEventRecords && ++calls == 2) kvGetRebuildState()->stop = 1;
    }, 1);
    EXPECT_EQ(run(), 869);
    kvSetRebuildCallback(nullptr, 1);
    inst().rebuild_state = nullptr;
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(decode(), model_);
    EXPECT_EQ(strays(), std::vector<std::string>{});
    // the walk did not finish: the update flag says so
    EXPECT_EQ(file().get(kUpdateFlag), static_cast<uint64_t>('R'));
}

// The dump of a partial tail is written, flushed and closed before a byte
// of the data file changes; a failing step keeps the piece.
TEST_F(RbldatTest, PartialDumpFailureKeepsThePiece)
{
    struct Case {
        const char* name;
        std::function<void(PlatformSeam&)> fail;
    };
    const std::vector<Case> cases = {
        {"Write", [](PlatformSeam& s) { s.protect.keyfile_write = [](int, const void*, size_t) -> long { return -ENOSPC; }; }},
        {"Sync", [](PlatformSeam& s) { s.protect.keyfile_sync = [](int) { return -EIO; }; }},
        {"Close", [](PlatformSeam& s) {
             s.protect.keyfile_close = [](int fd) {
                 plat_defaults().protect.keyfile_close(fd);
                 return -EIO;
             };
         }},
        {"Create", [](PlatformSeam& s) { s.protect.keyfile_create_temp = [](const char*, char*, size_t) { return -EACCES; }; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(small_fixed());
        const int logged_before = logged("Could not dump partial record in temporary file because");
        apply(cut_at(last_record_end() - 20));
        const std::vector<uint8_t> cut = file().bytes();
        const std::vector<uint8_t> tail(cut.end() - 44, cut.end());
        {
            SeamGuard guard;
            c.fail(plat());
            ASSERT_EQ(run(kRebuildPurge), 0);
        }
        EXPECT_EQ(partial_, 44);   // left, not dumped
        const std::vector<uint8_t> after = file().bytes();
        ASSERT_EQ(after.size(), cut.size());
        EXPECT_EQ(std::vector<uint8_t>(after.end() - 44, after.end()), tail);
        EXPECT_EQ(logged("Could not dump partial record in temporary file because"), logged_before + 1);
        EXPECT_EQ(strays(), std::vector<std::string>{});
    }
}

TEST_F(RbldatTest, PartialDumpIsOwnerOnlyAndDecodes)
{
    SetShape s = small_fixed();
    s.x8mode = 0x40;   // 8-byte positions: the dump carries the high word
    make(s);
    apply(cut_at(last_record_end() - 20));
    const std::vector<uint8_t> cut = file().bytes();
    const uint64_t tail_pos = cut.size() - 44;
    const std::vector<uint8_t> tail(cut.end() - 44, cut.end());
    ASSERT_EQ(run(kRebuildPurge), 0);
    EXPECT_EQ(partial_, -44);
    std::string dump;
    for (const auto& e : std::filesystem::directory_iterator(log_->dir().path())) {
        if (e.path().filename().string()[0] == 'Z') dump = e.path().string();
    }
    ASSERT_FALSE(dump.empty());
    struct stat st {};
    ASSERT_EQ(::stat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const PartialDump d = decode_dump(read_file_bytes(dump), true);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pos, tail_pos);
    EXPECT_EQ(d.bytes, tail);
    const std::vector<uint8_t> after = file().bytes();
    EXPECT_EQ(std::vector<uint8_t>(after.end() - 44, after.end()), std::vector<uint8_t>(44, 0xFF));
    EXPECT_EQ(decode(), [&] {
        RecordModel m = model_;
        m.erase(std::prev(m.end()));
        return m;
    }());
}

}  // namespace

namespace {

// The identity field's next value past every record's value: for a
// positive and a negative increment, and a value at the field's limit,
// which leaves the current value at the record's and the field exhausted.
TEST_F(RbldatTest, IdentityValueLiesPastEveryRecord)
{
    struct Case {
        const char* name;
        uint16_t type;
        uint16_t length;
        int64_t seed;
        int32_t increment;
        std::vector<int64_t> values;
        int64_t next;
        bool exhausted;
    };
    const std::vector<Case> cases = {
        {"Up", KV_INT8, 8, 1, 5, {5, 42, 17}, 47, false},
        {"Down", KV_INT8, 8, 100, -3, {90, 30, 60}, 27, false},
        {"AtTheLimit", KV_INT2, 2, 0, 1, {12, 32767, 40}, 32767, true},
    };
    // the field's place known to the descriptor (the walk computes the
    // value) or not (a pass of its own finds it through the record layout)
    for (const bool placed : {true, false})
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (placed ? " in the walk" : " in a pass of its own"));
        SetShape s;
        s.x8mode = 0;   // an extended header keeps DAR entries
        s.records = 0;
        s.reclen = 32;
        make(s);
        ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0), 0);
        std::vector<uint8_t> layout = defcodec::wide_layout({{8, KV_INT8, 0}, {c.length, c.type, 0}});
        DefBlockDescriptor d{layout.data(), static_cast<uint32_t>(layout.size()), 0, 1, 1};
        ASSERT_EQ(kvsetdef(kDat, &d), 0) << inst().uerr_cod;
        ASSERT_EQ(kvAddIdentityField(kDat, c.seed, c.increment, 1), 0) << inst().uerr_cod;
        for (const int64_t v : c.values) {
            Image r(32, 'p');
            std::memcpy(r.data() + 8, &v, c.length);
            inst().high_word = 0;
            const uint32_t low = NEWREC(kDat);
            ASSERT_NE(low, 0u);
            ASSERT_EQ(WRITEREC(kDat, low, r.data()), 0);
            model_[low] = r;
        }
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
        if (!placed) {
            FileImage img = file();
            for (const ChainLink& l : img.chain()) {
                if (l.type != kDarType || l.number == 0) continue;
                const uint64_t body = l.pos + 22;
                for (int k = 0; k < 4; ++k) img.bytes()[body + daroff::kOffset + k] = 0xFF;
                for (int k = 0; k < 4; ++k) img.bytes()[body + daroff::kOffsetKnown + k] = 0;
            }
            ASSERT_TRUE(img.save());
        }
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(inst().identity_pending, 0u);
        ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0), 0);
        int64_t next = 0;
        EXPECT_EQ(kvGetIdentityValue(kDat, 2, &next), 0);
        EXPECT_EQ(next, c.next);
        int64_t taken = 0;
        EXPECT_EQ(kvGetIdentityValue(kDat, 1, &taken), c.exhausted ? 1002 : 0);
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
        EXPECT_EQ(decode(), model_);
    }
}

}  // namespace

namespace {

// Records added to the open data file kDat: position -> image.
RecordModel add_records(int count, uint16_t reclen)
{
    RecordModel m;
    for (int i = 0; i < count; ++i) {
        Image r(reclen);
        for (uint16_t k = 0; k < reclen; ++k) r[k] = static_cast<uint8_t>('a' + (i + k) % 26);
        kvCur().high_word = 0;
        const uint32_t low = NEWREC(1);
        const uint64_t pos = static_cast<uint64_t>(kvCur().high_word) << 32 | low;
        kvCur().high_word = static_cast<uint32_t>(pos >> 32);
        if (pos == 0 || WRITEREC(1, low, r.data()) != 0) return {};
        m[pos] = r;
    }
    return m;
}

// The mirror is copied from the repaired primary and attached; a copy that
// fails at the platform seam is logged and flagged, and the pass succeeds.
TEST_F(RbldatTest, MirrorIsCopiedFromTheRepairedPrimary)
{
    const std::string primary = path("set.dat");
    const std::string mirror = path("mirror.dat");
    const std::string both = primary + "|" + mirror;
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "copy fails" : "copy works");
        std::filesystem::remove(primary);
        std::filesystem::remove(mirror);
        XCREblk x{};
        x.x8mode = 0x10000;
        ASSERT_EQ(CREATEDATFILX(kDat, both.c_str(), 64, 4096, 0, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
        model_ = add_records(9, 64);
        ASSERT_EQ(model_.size(), 9u);
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
        shape_ = SetShape{};
        apply(header_field(kCount, 77));
        inst().rebuild_mirror_failed = 0;
        int16_t rc = 0;
        {
            SeamGuard guard;
            if (fail) {
                static std::string refused;
                refused = mirror;
                plat().base.open_stream = [](const char* p, const char* mode) -> FILE* {
                    if (refused == p) return nullptr;
                    return plat_defaults().base.open_stream(p, mode);
                };
            }
            inst().rebuild_scanning = 1;
            int32_t partial = 0;
            rc = rbldat(kDat, both.c_str(), 64, 4096, 0, nullptr, 0, 0, &partial);
            inst().rebuild_scanning = 0;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(inst().rebuild_mirror_failed, fail ? 1u : 0u);
        EXPECT_EQ(logged("Could not copy primary file to mirror..."), fail ? 1 : 0);
        EXPECT_EQ(file().get(kCount), 9u);
        EXPECT_EQ(decode(), model_);
        if (!fail) {
            EXPECT_EQ(without_stamps(damage::FileImage(mirror).bytes()), without_stamps(file().bytes()));
        }
    }
}

// A segmented file is walked over all its segment files.
TEST_F(RbldatTest, SegmentedFileIsWalkedOverItsSegments)
{
    XCREblk x{};
    x.x8mode = 0x2 | 0x8 | 0x200000;
    x.segsize = 1;
    x.segmax = 4;
    ASSERT_EQ(CREATEDATFILX(kDat, name_.c_str(), 512, 4096, 0, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
    const RecordModel m = add_records(2300, 512);
    ASSERT_EQ(m.size(), 2300u);
    ASSERT_GT(xget32(kvgetfcb(kDat), xhdroff::kSegsInUse), 1u);
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    shape_.reclen = 512;
    apply(header_field(kCount, 5));
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0), 0);
    inst().high_word = 0;
    EXPECT_EQ(ACTRECS(kDat), 2300u);
    Image r(512);
    for (const auto& [pos, image] : m) {
        inst().high_word = static_cast<uint32_t>(pos >> 32);
        ASSERT_EQ(READREC(kDat, static_cast<uint32_t>(pos), r.data()), 0);
        ASSERT_EQ(r, image) << pos;
    }
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    EXPECT_EQ(strays({"set.dat.001", "set.dat.002", "set.dat.003"}), std::vector<std::string>{});
}

}  // namespace

namespace {

// A resource cut short at the end of the file is the partial piece; the
// chain is rebuilt without it.
TEST_F(RbldatTest, CutResourceIsThePartialPiece)
{
    for (const bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "variable" : "fixed");
        SetShape s = variable ? small_var() : small_fixed();
        s.delete_every = 0;
        make(s);
        ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0), 0);
        ASSERT_EQ(add_resource(3000, 50, 300, 'C'), 0);
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
        uint64_t at = 0;
        for (const ChainLink& c : file().chain()) {
            if (c.number == 50) at = c.pos;
        }
        ASSERT_GE(at, last_record_end());
        const size_t links = file().chain().size();
        const int warned = logged("ignored partial resource at end of data file");
        ASSERT_TRUE(apply(cut_at(at + 100)));
        ASSERT_EQ(run(), 0);
        // set aside as a purge does: the piece in a dump file, the tail filler
        EXPECT_EQ(partial_, -100);
        EXPECT_EQ(logged("ignored partial resource at end of data file"), warned + 1);
        EXPECT_EQ(file().chain().size(), links - 1);
        EXPECT_EQ(decode(), model_);
        for (const std::string& stray : strays()) {
            EXPECT_EQ(stray[0], 'Z') << "only the dump is left beside the set: " << stray;
            std::filesystem::remove(log_->dir().file(stray));
        }
    }
}

}  // namespace

namespace {

// An encrypted file is rebuilt with its key loaded straight from the key
// record: its records read back through the normal open, and no clear
// record reaches the disk.
TEST_F(RbldatTest, EncryptedFileKeepsItsKeyAndRecords)
{
    const MasterKeyScope keys;
    ASSERT_TRUE(start_encryption("correct horse"));
    ASSERT_EQ(kvSetEncryptionMode("62", nullptr, 1), 0);
    make(small_fixed());
    ASSERT_EQ(kvSetEncryptionMode(nullptr, nullptr, 0), 0);
    const Image some = model_.begin()->second;
    auto clear_on_disk = [&] {
        const std::vector<uint8_t> raw = file().bytes();
        return std::search(raw.begin(), raw.end(), some.begin(), some.end()) != raw.end();
    };
    ASSERT_FALSE(clear_on_disk());
    apply(header_field(kCount, 99));
    apply(header_field(kDeleteStack, 0x1234));
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(clear_on_disk());
    ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0), 0) << inst().uerr_cod;
    inst().high_word = 0;
    EXPECT_EQ(ACTRECS(kDat), model_.size());
    Image r(shape_.reclen);
    for (const auto& [pos, image] : model_) {
        inst().high_word = 0;
        ASSERT_EQ(READREC(kDat, static_cast<uint32_t>(pos), r.data()), 0);
        EXPECT_EQ(r, image);
    }
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
}

}  // namespace

namespace {

// No FCB to be had for the number: 603 before the file is touched.
TEST_F(RbldatTest, NoFcbForTheNumberIs603)
{
    make(small_fixed());
    constexpr int kFcbPool = 21;
    constexpr int16_t kUnused = 17;   // a number whose FCB was never made
    const std::vector<uint8_t> before = file().bytes();
    std::vector<void*> taken;
    int16_t rc = 0;
    {
        SeamGuard guard;
        plat().base.mem_calloc = [](size_t, size_t) -> void* { return nullptr; };
        while (void* p = kvPoolGet(kFcbPool)) taken.push_back(p);
        inst().rebuild_scanning = 1;
        int32_t partial = 0;
        rc = rbldat(kUnused, name_.c_str(), shape_.reclen, 4096, 0, nullptr, 0, 0, &partial);
        inst().rebuild_scanning = 0;
    }
    for (void* p : taken) kvPoolPut(p, kFcbPool);
    EXPECT_EQ(rc, 603);
    EXPECT_EQ(inst().rebuild_result, 603u);
    EXPECT_EQ(inst().rebuild_result_file, static_cast<uint16_t>(kUnused));
    EXPECT_EQ(file().bytes(), before);
}

// A variable-length file whose open-mode bit was lost still says file type
// 2: the caller's mode agrees, so it is rebuilt as the variable-length file
// it is, and both header words say so again.
TEST_F(RbldatTest, VariableFileWithoutItsModeBitStaysVariable)
{
    make(small_var());
    apply(header_field(kFileMode, file().get(kFileMode) & ~uint64_t{0x4}));
    ASSERT_EQ(file().get(kFileType), 2u);
    ASSERT_EQ(run(0, 0x4), 0);
    EXPECT_EQ(file().get(kFileType), 2u);
    EXPECT_EQ(file().get(kFileMode) & 0x4, 0x4u);
    EXPECT_EQ(decode(), model_);
    expect_sound();
}

uint32_t g_reads = 0;

// The resynchronisation test by the rule, on the file's bytes: a unit header
// with a record or resource mark, sound, ending inside the file, confirmed
// by an end at the logical end + 1 or the file's end or a unit header after
// it; else at depth 0 rejected when a byte inside starts a confirmed unit.
int reference_valid(const std::vector<uint8_t>& b, uint64_t pos, uint64_t logical, int depth)
{
    const uint64_t end = b.size();
    if (pos + 10 > end) return 1;   // the header cannot be read: nothing refutes
    auto r16 = [&](uint64_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
    auto r32 = [&](uint64_t at) { return r16(at) | static_cast<uint32_t>(r16(at + 2)) << 16; };
    const uint16_t mark = r16(pos);
    const uint32_t space = r32(pos + 2);
    const uint32_t record = r32(pos + 6);
    if (mark != 0xFAFA && mark != 0xFEFE) return 0;
    if (space == 0 || record >= space || pos + space > end) return 0;
    const uint64_t unit_end = pos + space;
    if (unit_end == logical + 1 || unit_end == end) return 1;
    if (unit_end + 2 <= end) {
        const uint16_t next = r16(unit_end);
        if (next == 0xFAFA || next == 0xFBBF || next == 0xFEFE || next == 0xFDFD) return 1;
    }
    if (depth == 1) return 2;
    for (uint64_t q = pos + 1; q < unit_end; ++q) {
        if (q + 10 > end) return 1;
        if (reference_valid(b, q, logical, 1) == 1) return 0;
    }
    return 1;
}

// Every byte of a variable-length file with false unit headers planted in
// its records gets the rule's answer, and a test over a long unit reads the
// file once or twice, not once per byte it tries.
TEST_F(RbldatTest, ResynchronisationTestAnswersByTheRuleReadingOnce)
{
    SetShape s = small_var();
    s.reclen = 600;   // records of 600 to 666 bytes
    s.resources = 0;
    make(s);
    {
        FileImage img = file();
        std::mt19937 gen(45);
        for (const Unit& u : img.units()) {
            if (u.mark != reccodec::kActive) continue;
            // false headers inside the record: short ones ending inside it,
            // and some ending on the next unit, which confirms them
            for (uint64_t at = u.pos + 10 + gen() % 40; at + 10 < u.pos + 10 + u.record; at += 20 + gen() % 60) {
                uint8_t* p = img.bytes().data() + at;
                const bool reach = gen() % 4 == 0;
                const uint32_t space = reach ? static_cast<uint32_t>(u.pos + u.space - at) : 11 + gen() % 50;
                const uint32_t record = gen() % space;
                p[0] = p[1] = gen() % 2 == 0 ? 0xFA : 0xFE;
                std::memcpy(p + 2, &space, 4);
                std::memcpy(p + 6, &record, 4);
            }
        }
        ASSERT_TRUE(img.save());
    }
    const std::vector<uint8_t> b = file().bytes();
    ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0), 0);
    FCB* f = kvgetfcb(kDat);
    f->rtflags2 |= kRt2WriteThrough;   // every read reaches the platform
    const uint64_t logical = hget64(f, hdroff::kNumrec);
    uint32_t most = 0;
    int confirmed = 0;
    int refuted = 0;
    {
        SeamGuard guard;
        plat().file.read_at = [](OsHandle h, void* buffer, uint32_t length, uint64_t position, uint32_t* done) {
            ++g_reads;
            return plat_defaults().file.read_at(h, buffer, length, position, done);
        };
        for (uint64_t pos = file().layout().node; pos + 10 <= b.size(); ++pos) {
            const uint16_t mark = static_cast<uint16_t>(b[pos] | b[pos + 1] << 8);
            if (mark != 0xFAFA && mark != 0xFEFE) continue;
            g_reads = 0;
            const int32_t got = rblvhdrvalid(f, b.data() + pos, pos, b.size(), 0);
            most = std::max(most, g_reads);
            const int want = reference_valid(b, pos, logical, 0);
            ASSERT_EQ(got, want) << "at " << pos;
            (want == 1 ? confirmed : refuted) += 1;
        }
    }
    EXPECT_GT(confirmed, 10);
    EXPECT_GT(refuted, 2);
    EXPECT_LE(most, 3u) << "reads of one test";
    f->rtflags2 &= ~kRt2WriteThrough;
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
}

}  // namespace
