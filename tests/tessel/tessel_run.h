// tessel run as a user runs it: in a working directory of the test's
// choosing, without standard input, and with none of the master-key
// settings of the test's own environment (a test sets what it needs in
// the run's env, which is applied after the removals).
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"

#ifdef KV_TESSEL_PATH

inline ProgramRun tessel_run(const std::string& cwd, const std::vector<std::string>& args)
{
    ProgramRun run;
    run.program = KV_TESSEL_PATH;
    run.args = args;
    run.cwd = cwd;
    run.no_stdin = true;
    run.unset_env = {"KAVEL_ADVANCED_ENCRYPTION", "KAVEL_MASTER_KEY_FILE", "KVAWS_KEY_ID"};
    return run;
}

inline ProgramResult tessel(const std::string& cwd, const std::vector<std::string>& args)
{
    return run_program(tessel_run(cwd, args));
}

#endif
