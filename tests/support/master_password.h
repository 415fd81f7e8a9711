// Puts a master key in place as a user does at start-up: advanced
// encryption on, a verification file "kvsrvr.pvf" written for the password
// in a scratch directory, and the password typed at the console prompt
// (through the tty calls of the seam). Calling it again with another
// password installs that one's key.
#pragma once

#include <string>

// True when the engine took the key (kvMasterKeyPresent). The seam's tty
// calls and the console stream are put back before it returns.
bool use_master_password(const std::string& password);

// For a test that encrypts: at its end the instance's encryption work
// buffer and new-file key are freed and advanced encryption is turned off
// again, for the process; else the next test's start asks for the key at
// the console.
struct MasterKeyScope {
    MasterKeyScope() = default;
    MasterKeyScope(const MasterKeyScope&) = delete;
    MasterKeyScope& operator=(const MasterKeyScope&) = delete;
    ~MasterKeyScope();
};

// For a test in a MasterKeyScope: the engine's page encoding turned on (the
// encode hooks, the substitution table, the page hook) and the master key
// taken from `password` as use_master_password takes it. True when the key
// was taken.
bool start_encryption(const std::string& password);
