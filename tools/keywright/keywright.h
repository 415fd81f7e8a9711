// keywright: creates the master-key files of a server that encrypts its
// data, the password verification file and, on request, the encrypted
// password store.
#pragma once

#include <cstddef>

constexpr size_t kKeywrightNameKept = 254;
constexpr size_t kKeywrightPasswordKept = 127;

// The program-wide settings that option parsing fills.
struct KeywrightSettings {
    const char* program_name = "";
    int key_size = 32;
    char verify_file[kKeywrightNameKept + 1] = "kvsrvr.pvf";
    char password[kKeywrightPasswordKept + 1] = {};
    bool store_wanted = false;
    char store_name[kKeywrightNameKept + 1] = "kvsrvr.fkf";
    // A name given longer than is kept (the command-line word itself): a cut
    // name would be another file, so the run is refused under this one.
    const char* long_verify_file = nullptr;
    const char* long_store_name = nullptr;
    bool system_level = false;
    bool store_format2 = true;
    char pending[4] = {};
};

// Writes the usage text to standard output, flushes it, wipes the password
// held in settings and ends the process with 1.
[[noreturn]] void keywrightUsage(KeywrightSettings* settings);

// Parses argv[1..argc-1] into settings; a fault ends the process through
// keywrightUsage.
void keywrightParseOptions(KeywrightSettings* settings, int argc, char** argv);

// The whole run; returns the exit code (0 or 1). Everything that would
// refuse the files is checked before either is written; both are written
// beside their places and put there together, so a failed run leaves the
// files it would have replaced as they were. The password copies are wiped
// before it returns.
int keywrightMain(int argc, char** argv);
