// Runs a program on a pseudo-terminal, as a user at a console would: the
// terminal is its controlling terminal and its standard input, output and
// error. The run follows a script: each step waits until the output holds
// the expected text (after the previous match) and then types the answer.
#pragma once

#include <map>
#include <string>
#include <vector>

struct PtyStep {
    std::string expect;   // text to wait for in the output
    std::string type;     // bytes typed once it appeared
    int signal = 0;       // then sent to the program, when not 0
};

struct PtyRun {
    std::string program;
    std::vector<std::string> args;
    std::string argv0;                        // the program path when empty
    std::string cwd;
    std::map<std::string, std::string> env;   // on top of the inherited environment
    std::vector<PtyStep> script;
    // A step whose text never appears ends the run after this long (the
    // program is killed); a guard against a hanging test, not a timing.
    int stall_seconds = 30;
};

struct PtyResult {
    int exit_code = -1;        // the exit status, or -1 when killed by a signal
    int signal = 0;            // the signal that ended it
    std::string output;        // everything the terminal showed
    size_t steps_done = 0;     // script steps whose text appeared
    bool echo_after = false;   // the terminal echoes again after the run
    bool canonical_after = false;
    bool stalled = false;      // killed because a step never came
};

PtyResult run_on_pty(const PtyRun& run);
