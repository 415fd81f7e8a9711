// Opening "primary|mirror" pairs written by the independent header codec:
// every way the two headers can differ, with the open's result and the
// status-log lines that say which copy to keep; a missing mirror; mirrors
// switched off; and a pair that is written, closed and opened again.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "files/close.h"
#include "files/fileio.h"
#include "files/mirrors.h"
#include "files/open.h"
#include "open_fixture.h"

namespace {

using hdrcodec::Header;
using namespace openfix;

class MirrorOpen : public OpenTest {
protected:
    Header base()
    {
        Header h = extended(data_header());
        h.create_time = 1700000000;
        return h;
    }
    std::string pair_name() { return path("p.dat") + "|" + path("m.dat"); }

    // The log's messages with the pair's names written as "@" (primary)
    // and "#" (mirror).
    std::vector<std::string> pair_messages()
    {
        std::vector<std::string> out;
        const std::string p = path("p.dat");
        const std::string m = path("m.dat");
        for (std::string s : messages()) {
            for (size_t at; (at = s.find(m)) != std::string::npos;) s.replace(at, m.size(), "#");
            for (size_t at; (at = s.find(p)) != std::string::npos;) s.replace(at, p.size(), "@");
            out.push_back(s);
        }
        return out;
    }
};

struct CompareCase {
    const char* what;
    std::function<void(Header& primary, Header& mirror)> change;
    int16_t code;
    std::vector<std::string> log;
};

TEST_F(MirrorOpen, HeaderDifferencesAndTheirVerdicts)
{
    auto counters = [](Header& h, uint32_t c) { h.upd_counter = h.upd_counter_copy = c; };
    const std::string mirror_current = "The mirror in the following pair appears to be the most current";
    const std::string primary_current = "The primary in the following pair appears to be the most current";
    const std::string undecided = "Cannot determine whether primary or mirror is more up-to-date : MHDR_ERR";
    const std::vector<CompareCase> cases = {
        {"equal headers", [](Header&, Header&) {}, 0, {}},
        {"mirror counter higher", [&](Header& p, Header& m) { counters(p, 3); counters(m, 4); }, 549,
         {mirror_current, "@|#", "@|#:549"}},
        {"primary counter higher", [&](Header& p, Header& m) { counters(p, 9); counters(m, 4); }, 549,
         {primary_current, "@|#", "@|#:549"}},
        {"primary counter wrapped", [&](Header& p, Header& m) { counters(p, 5); counters(m, 0xFFFFFFF0u); },
         549, {primary_current, "@|#", "@|#:549"}},
        {"mirror counter wrapped", [&](Header& p, Header& m) { counters(p, 0xFFFFFFF0u); counters(m, 5); },
         549, {mirror_current, "@|#", "@|#:549"}},
        {"wrapped primary with a smaller logical end",
         [&](Header& p, Header& m) {
             counters(p, 5);
             counters(m, 0xFFFFFFF0u);
             p.numrec = 2047;
         },
         549, {undecided, "@|#:549"}},
        {"higher mirror counter with a smaller logical end",
         [&](Header&, Header& m) {
             counters(m, 4);
             m.numrec = 2047;
         },
         549, {undecided, "@|#:549"}},
        {"equal counters, another byte differs", [](Header&, Header& m) { m.ext_step = 7; }, 549,
         {undecided, "@|#:549"}},
        {"creation times differ", [](Header&, Header& m) { m.create_time += 1; }, 549, {"@|#:549"}},
        {"mirror format word wrong", [](Header&, Header& m) { m.format = 0x55; }, 549,
         {"Mirror clobbered: cannot determine whether primary or mirror is more up-to-date", "@|#:549"}},
        {"mirror file type 3", [](Header&, Header& m) { m.file_type = 3; }, 549,
         {"Mirror clobbered: cannot determine whether primary or mirror is more up-to-date", "@|#:549"}},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.what);
        start(FilesGeometry{});
        Header p = base();
        Header m = base();
        c.change(p, m);
        write("p.dat", {{0, p}}, 4096, 'p');
        write("m.dat", {{0, m}}, 4096, 'm');
        EXPECT_EQ(OPENFILE(kNo, pair_name().c_str(), 0), c.code);
        EXPECT_EQ(inst().uerr_cod, static_cast<uint16_t>(c.code));
        EXPECT_EQ(pair_messages(), c.log);
        if (c.code == 0) {
            EXPECT_EQ(fcb(kNo)->mirrorstate, 1u);
            EXPECT_EQ(inst().open_handles, 2u);
            EXPECT_NE(hget16(fcb(kNo), hdroff::kXModeBits) & kXbMirror, 0);
            EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
        }
        expect_left_free(kNo);
    }
}

// A mirror whose header cannot be read whole, and a mirror that is not
// there: neither opens, and no handle stays behind.
TEST_F(MirrorOpen, UnreadableAndMissingMirrors)
{
    write("p.dat", {{0, base()}}, 4096, 'p');
    write_file(path("m.dat"), std::string(200, 'm'));   // the extended part ends past it
    EXPECT_EQ(OPENFILE(kNo, pair_name().c_str(), 0), 548);
    EXPECT_EQ(pair_messages(), (std::vector<std::string>{"@|#:548"}));
    expect_left_free(kNo);

    start(FilesGeometry{});
    write("p.dat", {{0, base()}}, 4096, 'p');
    EXPECT_EQ(OPENFILE(kNo, pair_name().c_str(), 0), 543);
    EXPECT_EQ(inst().uerr_cod, 543);
    EXPECT_EQ(inst().sysiocod, static_cast<uint16_t>(-12));   // a sound primary: no zeroed-file word
    EXPECT_EQ(pair_messages(), (std::vector<std::string>{"@|#:543"}));
    expect_left_free(kNo);
}

// A missing mirror next to a primary of zero bytes: the open says 543 and
// the diagnosis of the primary goes to sysiocod.
TEST_F(MirrorOpen, MissingMirrorOfAZeroedPrimaryIsDiagnosed)
{
    write_file(path("p.dat"), std::string(4096, '\0'));
    EXPECT_EQ(OPENFILE(kNo, pair_name().c_str(), 0), 543);
    EXPECT_EQ(inst().sysiocod, static_cast<uint16_t>(-539));
    expect_left_free(kNo);
}

// With mirrors switched off a pair's name opens the primary alone: the
// mirror part is cut from the name, a header that says "mirrored" is not
// refused, and nothing is said about the missing mirror.
TEST_F(MirrorOpen, MirrorsDisabledCutTheNameAtTheBar)
{
    Header h = base();
    h.xmode_bits |= kXbMirror;
    write("p.dat", {{0, h}}, 4096, 'p');
    inst().mirrors_disabled = 1;
    ASSERT_EQ(OPENFILE(kNo, pair_name().c_str(), 0), 0);
    FCB* f = fcb(kNo);
    EXPECT_EQ(std::string(f->name), path("p.dat"));
    EXPECT_EQ(f->mirrorname, nullptr);
    EXPECT_EQ(f->mirrorstate, 0u);
    EXPECT_EQ(inst().open_handles, 1u);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);

    char name[] = "a.dat|b.dat";
    char* mirror = name;
    EXPECT_EQ(kvmirrorsplit(name, &mirror), 0);
    EXPECT_EQ(std::string(name), "a.dat");
    EXPECT_EQ(mirror, nullptr);
    inst().mirrors_disabled = 0;
    char whole[] = "a.dat|b.dat";
    EXPECT_EQ(kvmirrorsplit(whole, nullptr), 1);
    EXPECT_EQ(std::string(whole), "a.dat|b.dat");
    EXPECT_EQ(kvmirrorsplit(whole, &mirror), 1);
    EXPECT_EQ(std::string(whole), "a.dat");
    EXPECT_EQ(std::string(mirror), "b.dat");
}

// Records written to an open pair reach both files, the close leaves both
// headers equal, and the pair opens again with the records in place.
TEST_F(MirrorOpen, WrittenPairClosesEqualAndOpensAgain)
{
    write("p.dat", {{0, base()}}, 4096, 'p');
    write("m.dat", {{0, base()}}, 4096, 'm');
    ASSERT_EQ(OPENFILE(kNo, pair_name().c_str(), 0), 0);
    FCB* f = fcb(kNo);
    const std::string rec(64, 'R');
    f->hdr[hdroff::kUpdFlag] = 0xFF;   // updated, as the record layer marks it
    ASSERT_EQ(kvrecio(1, f, 0, 1024, const_cast<char*>(rec.data()), 0), 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    const std::string p = read_file(path("p.dat"));
    const std::string m = read_file(path("m.dat"));
    EXPECT_EQ(p.substr(0, 256), m.substr(0, 256));
    EXPECT_EQ(p.substr(1024, 64), rec);
    EXPECT_EQ(m.substr(1024, 64), rec);

    ASSERT_EQ(OPENFILE(kNo, pair_name().c_str(), 0), 0);
    char back[64];
    ASSERT_EQ(kvrecio(0, fcb(kNo), 0, 1024, back, 0), 0);
    EXPECT_EQ(std::string(back, 64), rec);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    expect_left_free(kNo);
}

}  // namespace
