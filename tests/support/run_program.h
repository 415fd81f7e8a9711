// Runs a program as a user would: in a working directory of the test's
// choosing, with extra environment variables, optional standard input, and
// its standard output and error captured.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ProgramResult {
    int exit_code = -1;   // the exit status, or -1 when killed by a signal
    int signal = 0;       // the signal that ended it, if any
    std::string out;      // standard output
    std::string err;      // standard error
};

struct ProgramRun {
    std::string program;                      // path of the executable
    std::vector<std::string> args;            // argv[1..]
    std::string argv0;                        // argv[0]; the program path when empty
    std::string cwd;                          // working directory; inherited when empty
    std::map<std::string, std::string> env;   // set on top of the inherited environment
    std::vector<std::string> unset_env;       // removed from it
    std::string input;                        // written to standard input, then closed
    bool no_stdin = false;                    // standard input is /dev/null
};

ProgramResult run_program(const ProgramRun& run);
