#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "support/tempdir.h"
#include "tessel/tessel_run.h"

#ifdef KV_TESSEL_PATH

namespace {

const std::string kBannerStart = "\nVurozEziro(tm) Version ";

} // namespace

// Without an argument tessel prints its banner and usage under the name it
// was started with, exits with 1 and writes no status log.
TEST(TesselUsage, NoArgumentPrintsUsageUnderItsOwnName)
{
    struct Case {
        std::string argv0;
        std::string name;
    } cases[] = {
        {"C:\\tools\\tessel.exe", "tessel.exe"},
        {"C:\\bin/odd\\tessel", "tessel"},   // the last '\' wins over any '/'
        {"/x/y/tessel", "tessel"},
        {"./tessel", "tessel"},
        {"tessel", "tessel"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ProgramRun run = tessel_run(dir.path(), {});
        run.argv0 = c.argv0;
        const ProgramResult r = run_program(run);
        EXPECT_EQ(r.exit_code, 1) << c.argv0;
        EXPECT_EQ(r.out.compare(0, kBannerStart.size(), kBannerStart), 0) << r.out;
        const std::string usage = "\n" + c.name + " encodes a kvsrvr.cfg file into a kvsrvr.set file.\n" +
                                  "\nusage:\n" + c.name + " kvsrvr.cfg\n";
        ASSERT_GE(r.out.size(), usage.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - usage.size()), usage) << c.argv0;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(file_exists(dir.file("KVSTATUS.QZS"))) << c.argv0;
        EXPECT_FALSE(file_exists(dir.file("kvsrvr.set")));
    }
}

#endif
