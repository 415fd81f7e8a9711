// A mirrored data file, opened as a pair, under random cached, written-through and direct
// traffic of every length class, with one side made to fail at a random
// moment: every call succeeds, every read gives the bytes of a model of the
// file, and after a flush the side (or sides) still in use hold the model.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files/fileio.h"
#include "files/mirrors.h"
#include "files/pagecache.h"
#include "files/open.h"
#include "files_fixture.h"
#include "open_fixture.h"
#include "support/tempdir.h"

namespace {

constexpr uint32_t kPage = 2048;
constexpr uint32_t kFilePages = 12;
constexpr uint32_t kFileBytes = kFilePages * kPage;
constexpr uint32_t kModelFrom = 1024;   // the header lives below: a fail-over rewrites it

using MirrorModel = FilesTest;

TEST_F(MirrorModel, RandomTrafficSurvivesOneFailingSide)
{
    const uint32_t lengths[] = {0, 1, kPage - 1, kPage, kPage + 1, 2 * kPage, 3 * kPage + 5};
    const uint32_t modes[] = {0, 1, 0x10, 0x11, 0x21};
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        start(FilesGeometry{});
        std::mt19937 rng(seed);
        hdrcodec::Header h = openfix::data_header();
        h.numrec = h.phyrec = kFileBytes - 1;
        std::string model = hdrcodec::file_image({{0, h}}, kFileBytes);
        for (size_t i = kModelFrom; i < model.size(); ++i) model[i] = static_cast<char>('a' + rng() % 26);
        write_file(path("p.dat"), model);
        write_file(path("m.dat"), model);

        const std::string pair = path("p.dat") + "|" + path("m.dat");
        ASSERT_EQ(OPENFILE(1, pair.c_str(), 0), 0);
        FCB* f = inst().fcb_table[1];
        ASSERT_EQ(f->mirrorstate, 1u);
        IoRecorder& rec = record_io();

        const bool primary_fails = seed % 2 == 1;
        const int fail_at = static_cast<int>(rng() % 60);
        for (int step = 0; step < 80; ++step) {
            if (step == fail_at) rec.fail_handle(primary_fails ? f->oshandle : f->mirrorhandle);
            const uint32_t mode = modes[rng() % 5];
            uint32_t len = lengths[rng() % 7];
            if (rng() % 3 == 0) len = rng() % (3 * kPage);
            const uint32_t pos = kModelFrom + rng() % (kFileBytes - kModelFrom - len + 1);
            std::string buf(len, '\0');
            if (mode & 1) {
                for (char& c : buf) c = static_cast<char>('A' + rng() % 26);
            }
            // a read past the cache sees the disk: the dirty pages go first,
            // as a caller that copies stored bytes writes them back first
            if (mode == 0x10) {
                ASSERT_EQ(kvflushcache(f, 1), 0) << "seed " << seed << " step " << step;
            }
            uint32_t done = 0xDEAD;
            const int16_t rc = ikvio81x(mode, f, 0, pos, buf.data(), static_cast<int32_t>(len), &done, 0);
            ASSERT_EQ(rc, 0) << "seed " << seed << " step " << step << " mode " << mode << " at "
                             << pos << " len " << len;
            EXPECT_EQ(done, len) << "seed " << seed << " step " << step << " mode " << mode;
            if (mode & 1) {
                model.replace(pos, len, buf);
            } else {
                ASSERT_EQ(buf, model.substr(pos, len))
                    << "seed " << seed << " step " << step << " mode " << mode << " at " << pos;
            }
        }
        ASSERT_EQ(kvflushcache(f, 0), 0) << seed;
        // once traffic met the failing side the file runs on the good one
        const uint32_t expected = rec.failed() == 0 ? 1u : primary_fails ? 2u : 4u;
        EXPECT_EQ(f->mirrorstate, expected) << seed;
        EXPECT_EQ((inst().opflags & 0x4000) != 0, expected != 1) << seed;
        const uint32_t state = f->mirrorstate;
        if (state == 1 || state == 4) {
            EXPECT_EQ(read_file(path("p.dat")).substr(kModelFrom), model.substr(kModelFrom)) << seed;
        }
        if (state == 1 || state == 2) {
            EXPECT_EQ(read_file(path("m.dat")).substr(kModelFrom), model.substr(kModelFrom)) << seed;
        }
    }
}

}  // namespace
