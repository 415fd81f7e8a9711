// Where tessel looks for the AWS interface library: a kvaws.so planted in
// the working directory is never loaded, also when the system's library
// path holds entries that the loader would resolve against the working
// directory (an empty entry, as a trailing ':' leaves, or a relative one).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "support/run_program.h"
#include "support/tempdir.h"
#include "tessel/tessel_run.h"

#if defined(KV_TESSEL_PATH) && defined(KV_AWS_STUB_DIR)

namespace {

// The calls the stub library logged in a run of tessel in dir with the
// given library path; empty when it was never loaded.
std::string calls_with_library_path(const TempDir& dir, const std::string& library_path)
{
    std::remove(dir.file("calls.log").c_str());
    ProgramRun run = tessel_run(dir.path(), {"kvsrvr.cfg"});
    run.env = {{"LD_LIBRARY_PATH", library_path}, {"KVAWS_STUB_LOG", dir.file("calls.log")}};
    ProgramResult r = run_program(run);
    EXPECT_EQ(r.exit_code, 0) << library_path << r.out;
    return file_exists(dir.file("calls.log")) ? read_file(dir.file("calls.log")) : "";
}

TEST(TesselLibrarySearch, PlantedLibraryInTheWorkingDirectoryIsNeverLoaded)
{
    TempDir dir;
    write_file(dir.file("kvsrvr.cfg"), "A=1\n");
    const std::string stub = std::string(KV_AWS_STUB_DIR) + "/kvaws.so";
    std::filesystem::copy_file(stub, dir.file("kvaws.so"));
    ASSERT_EQ(mkdir(dir.file("lib").c_str(), 0755), 0);
    std::filesystem::copy_file(stub, dir.file("lib/libkvaws.so"));

    for (const std::string& path : {std::string("/nonexistent:"), std::string(":/nonexistent"),
                                    std::string("/nonexistent::/nonexistent2"), std::string("."),
                                    std::string("./"), std::string("lib"), std::string(";")}) {
        EXPECT_EQ(calls_with_library_path(dir, path), "") << "LD_LIBRARY_PATH=" << path;
    }
    // An absolute directory of the library path is searched, in its order.
    EXPECT_EQ(calls_with_library_path(dir, KV_AWS_STUB_DIR), "version\ninit\n");
    EXPECT_EQ(calls_with_library_path(dir, std::string(KV_AWS_STUB_DIR) + ":"), "version\ninit\n");
}

} // namespace

#endif
