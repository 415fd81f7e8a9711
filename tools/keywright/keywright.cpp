#include "tools/keywright/keywright.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/helpers_console.h"
#include "crypto/pwfile.h"
#include "crypto/pwprompt.h"
#include "crypto/pwstore.h"
#include "crypto/pwverify.h"
#include "crypto/secure_zero.h"
#include "platform/os_base.h"
#include "platform/seam.h"

namespace {

constexpr int kErrorTextSize = 256;
constexpr char kEnterPrompt[] = "Enter master password   : ";
constexpr char kConfirmPrompt[] = "Confirm master password : ";

void keep_text(char* to, size_t kept, const char* from)
{
    size_t n = std::strlen(from);
    if (n > kept)
        n = kept;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

void wipe_settings(KeywrightSettings* settings)
{
    kvSecureZero(settings->password, sizeof settings->password);
}

// Prompts until the answer is not empty and keeps it in to; false when no
// answer can be read.
bool ask(const char* prompt, char* to)
{
    for (;;) {
        const char* answer = kvPromptPassword(prompt);
        if (answer == nullptr)
            return false;
        if (answer[0] != '\0') {
            keep_text(to, kKeywrightPasswordKept, answer);
            return true;
        }
    }
}

// Reads the password twice until both answers agree; false at the end of
// the input.
bool ask_password(KeywrightSettings* settings)
{
    char confirm[kKeywrightPasswordKept + 1];
    bool ok = false;
    for (;;) {
        if (!ask(kEnterPrompt, settings->password) || !ask(kConfirmPrompt, confirm))
            break;
        if (std::strcmp(settings->password, confirm) == 0) {
            ok = true;
            break;
        }
        kvPrintOut("Password differs.  Try again.\n");
    }
    kvSecureZero(confirm, sizeof confirm);
    kvWipePromptBuffer();
    if (!ok)
        kvSecureZero(settings->password, sizeof settings->password);
    return ok;
}

// The directory part of a name ("." when it has none) and its last
// component.
void split_name(const char* name, std::string* dir, std::string* last)
{
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr) {
        *dir = ".";
        *last = name;
        return;
    }
    *dir = slash == name ? std::string("/") : std::string(name, slash);
    *last = slash + 1;
}

// Whether two names are one directory entry, whether a file is there yet
// or not: the same last component in the same directory (compared as
// directories, so that any spelling of one counts). A symbolic link is an
// entry of its own.
bool same_entry(const char* a, const char* b)
{
    std::string dir_a, last_a, dir_b, last_b;
    split_name(a, &dir_a, &last_a);
    split_name(b, &dir_b, &last_b);
    if (last_a.empty() || last_a != last_b)
        return false;
    // "dir/." is the directory itself, with a link in its place followed.
    return plat().protect.keyfile_same_entry((dir_a + "/.").c_str(), (dir_b + "/.").c_str());
}

// What the run would be refused for, checked before anything is written:
// a name too long to keep, a password the store cannot hold, a store that
// would be renamed over the verification file. Prints the error; true when
// refused.
bool refused(const KeywrightSettings* settings, int length)
{
    const char* too_long = std::strerror(ENAMETOOLONG);
    if (settings->long_verify_file != nullptr) {
        kvPrintOut("Error: Unable to create master file: Failed to open password verification "
                   "file %s for writing: %s\n",
                   settings->long_verify_file, too_long);
        return true;
    }
    if (!settings->store_wanted)
        return false;
    if (settings->long_store_name != nullptr) {
        kvPrintOut("Error: Failed to create %s '%s': Failed to open %s '%s' for writing: %s\n",
                   kStoreWord, settings->long_store_name, kStoreWord, settings->long_store_name,
                   too_long);
        return true;
    }
    if (length > kMaxStoredPassword) {
        kvPrintOut("Error: Failed to create %s '%s': Key length (%d) exceeds maximum key length "
                   "(%d)\n",
                   kStoreWord, settings->store_name, length, kMaxStoredPassword);
        return true;
    }
    if (same_entry(settings->store_name, settings->verify_file)) {
        kvPrintOut("Error: Failed to create %s '%s': it is the password verification file '%s'\n",
                   kStoreWord, settings->store_name, settings->verify_file);
        return true;
    }
    return false;
}

int run(KeywrightSettings* settings, int argc, char** argv)
{
    kvPrintOut("\nVurozEziro(tm) Version %s\n", kKvVersionString);
    kvPrintOut("Kavel Server Master Encryption Key File Creation Utility\n");
    kvPrintOut("Copyright (c) Kavel Software. All rights reserved.\n\n");
    plat().base.flush_stream(kvConsoleStream());

    settings->program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "keywright";
    keywrightParseOptions(settings, argc, argv);

    if (settings->password[0] == '\0') {
        if (!ask_password(settings)) {
            kvPrintOut("Error: Unable to read the master password: the input ended.\n");
            return 1;
        }
        kvPrintOut("\n");
    }
    const int length = static_cast<int>(std::strlen(settings->password));
    if (refused(settings, length))
        return 1;

    // Both files are written beside their places and put there together.
    KeyFileSet files;
    char error_text[kErrorTextSize] = {};
    if (kvWritePasswordVerifyFile(settings->password, length, settings->verify_file, error_text,
                                  settings->key_size, kErrorTextSize) != 0) {
        kvPrintOut("Error: Unable to create master file: %s\n", error_text);
        return 1;
    }
    if (kvVerifyMasterPassword(settings->password, length, files.pending(settings->verify_file),
                               error_text, kErrorTextSize) != 0) {
        kvPrintOut("Error: Unable to verify master file: %s\n", error_text);
        return 1;
    }
    uint32_t flags = (settings->system_level ? kStoreMachineScope : 0) |
                     (settings->store_format2 ? kStoreFormat2 : 0);
    if (settings->store_wanted &&
        kvWritePasswordStore(settings->password, length, settings->store_name, error_text,
                             kErrorTextSize, flags) != 0) {
        kvPrintOut("Error: Failed to create %s '%s': %s\n", kStoreWord, settings->store_name,
                   error_text);
        return 1;
    }
    if (int err = files.commit(); err != 0) {
        if (files.failed_target() == settings->verify_file) {
            kvPrintOut("Error: Unable to create master file: Failed to write data to master file "
                       "%s: %s\n",
                       settings->verify_file, std::strerror(err));
        } else {
            kvPrintOut("Error: Failed to create %s '%s': Failed to write %s '%s': %s\n", kStoreWord,
                       settings->store_name, kStoreWord, settings->store_name, std::strerror(err));
        }
        return 1;
    }
    kvPrintOut("Successfully created and verified master file '%s'.\n", settings->verify_file);
    if (settings->store_wanted)
        kvPrintOut("Successfully created %s '%s'.\n", kStoreWord, settings->store_name);
    return 0;
}

} // namespace

void keywrightUsage(KeywrightSettings* settings)
{
    wipe_settings(settings);
    kvPrintOut("usage: %s  [-c <cipher>] [-f <filename>] [-k <key>]%s\n\n", settings->program_name,
               " [-s <store>]");
    kvPrintOut("  -c <cipher>          use encryption cipher <cipher>\n");
    kvPrintOut("                         Supported ciphers: aes256 aes128\n");
    kvPrintOut("                         Default is aes256\n");
    kvPrintOut("  -f <filename>        create password verification file <filename>\n");
    kvPrintOut("                         Default is %s\n", settings->verify_file);
    kvPrintOut("  -k <key>             use <key> as the master key\n");
    kvPrintOut("  -s [<store>]         store key in encrypted file <store>\n");
    kvPrintOut("                         Default is %s\n", settings->store_name);
    kvPrintOut("  -syslevel            create encrypted store file with system-level\n");
    kvPrintOut("                         encryption: all user accounts on the system\n");
    kvPrintOut("                         can decrypt it\n");
    kvPrintOut("  -v1                  create encrypted store file in version 1 format\n");
    plat().base.flush_stream(kvConsoleStream());
    kvExitProcess(1);
}

void keywrightParseOptions(KeywrightSettings* settings, int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] == '-') {
            const char* option = word + 1;
            if (std::strcmp(option, "c") == 0 || std::strcmp(option, "f") == 0 ||
                std::strcmp(option, "k") == 0) {
                keep_text(settings->pending, sizeof settings->pending - 1, option);
            } else if (std::strcmp(option, "s") == 0) {
                settings->store_wanted = true;
                keep_text(settings->pending, sizeof settings->pending - 1, option);
            } else if (std::strcmp(option, "syslevel") == 0) {
                settings->system_level = true;
            } else if (std::strcmp(option, "v1") == 0) {
                settings->store_format2 = false;
            } else {
                kvPrintErr("%s: illegal option -- %s\n", settings->program_name, option);
                keywrightUsage(settings);
            }
            continue;
        }
        switch (settings->pending[0]) {
        case 'c':
            if (std::strcmp(word, "aes256") == 0) {
                settings->key_size = 32;
            } else if (std::strcmp(word, "aes128") == 0) {
                settings->key_size = 16;
            } else {
                kvPrintErr("%s: unsupported cipher -- %s\n", settings->program_name, word);
                keywrightUsage(settings);
            }
            break;
        case 'f':
            keep_text(settings->verify_file, kKeywrightNameKept, word);
            settings->long_verify_file = std::strlen(word) > kKeywrightNameKept ? word : nullptr;
            break;
        case 'k':
            keep_text(settings->password, kKeywrightPasswordKept, word);
            // The command line's copy goes too (it also shows in process lists).
            kvSecureZero(argv[i], std::strlen(argv[i]));
            break;
        case 's':
            settings->store_wanted = true;
            keep_text(settings->store_name, kKeywrightNameKept, word);
            settings->long_store_name = std::strlen(word) > kKeywrightNameKept ? word : nullptr;
            break;
        default:
            keywrightUsage(settings);
        }
    }
}

int keywrightMain(int argc, char** argv)
{
    KeywrightSettings settings;
    int code = run(&settings, argc, argv);
    wipe_settings(&settings);
    return code;
}
