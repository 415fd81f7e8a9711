#include "tools/keywright/keywright.h"

#include <cstdio>
#include <cstring>

#include "base/helpers_console.h"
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

    char error_text[kErrorTextSize] = {};
    if (kvWritePasswordVerifyFile(settings->password, length, settings->verify_file, error_text,
                                  settings->key_size, kErrorTextSize) != 0) {
        kvPrintOut("Error: Unable to create master file: %s\n", error_text);
        return 1;
    }
    if (kvVerifyMasterPassword(settings->password, length, settings->verify_file, error_text,
                               kErrorTextSize) != 0) {
        kvPrintOut("Error: Unable to verify master file: %s\n", error_text);
        return 1;
    }
    kvPrintOut("Successfully created and verified master file '%s'.\n", settings->verify_file);
    if (!settings->store_wanted)
        return 0;

    // The store would be renamed over the file just verified.
    if (plat().protect.keyfile_same_entry(settings->store_name, settings->verify_file)) {
        kvPrintOut("Error: Failed to create %s '%s': it is the password verification file '%s'\n",
                   kStoreWord, settings->store_name, settings->verify_file);
        return 1;
    }
    uint32_t flags = (settings->system_level ? kStoreMachineScope : 0) |
                     (settings->store_format2 ? kStoreFormat2 : 0);
    if (kvWritePasswordStore(settings->password, length, settings->store_name, error_text,
                             kErrorTextSize, flags) != 0) {
        kvPrintOut("Error: Failed to create %s '%s': %s\n", kStoreWord, settings->store_name,
                   error_text);
        return 1;
    }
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
            break;
        case 'k':
            keep_text(settings->password, kKeywrightPasswordKept, word);
            // The command line's copy goes too (it also shows in process lists).
            kvSecureZero(argv[i], std::strlen(argv[i]));
            break;
        case 's':
            settings->store_wanted = true;
            keep_text(settings->store_name, kKeywrightNameKept, word);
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
