#include "crypto/masterkey.h"

#include <cstdio>
#include <cstring>

#include "base/ascii_case.h"
#include "base/errors.h"
#include "base/helpers_console.h"
#include "base/libload.h"
#include "base/status_log.h"
#include "crypto/cipher.h"
#include "crypto/pwprompt.h"
#include "crypto/pwstore.h"
#include "crypto/pwverify.h"
#include "crypto/random.h"
#include "crypto/secure_zero.h"
#include "platform/seam.h"

namespace {

int g_advanced = 0;
uint8_t g_master_key[kMasterKeyBytes];
constexpr int g_master_key_length = kMasterKeyBytes;
bool g_key_present = false;

uint8_t* g_saved = nullptr;     // encrypted credential block
size_t g_saved_length = 0;
uint8_t g_credential_key[32];
bool g_credential_key_drawn = false;

constexpr int kErrorTextBytes = 256;
constexpr int kAwsTextBytes = 250;
constexpr int kSecretBytes = 64;

void* aws_alloc(size_t size)
{
    return plat().base.mem_calloc(1, size ? size : 1);
}

void free_text(char* text)
{
    if (text != nullptr) {
        kvSecureZero(text, std::strlen(text));
        plat().base.mem_free(text);
    }
}

// Encrypts (or decrypts) a block of a multiple of 16 bytes in one CBC chain
// from a zero IV under the credential key.
bool credential_cipher(uint8_t* block, size_t length, bool encrypt)
{
    CipherContext ctx;
    if (kvCipherInit(&ctx, kCipherAes2, kCipherCbc, g_credential_key, 32, nullptr, 0) != 0) {
        kvCipherWipe(&ctx);
        return false;
    }
    bool ok = true;
    for (size_t at = 0; at < length && ok; at += 16) {
        int rc = encrypt ? kvCipherEncrypt(&ctx, block + at, 16) : kvCipherDecrypt(&ctx, block + at, 16);
        ok = rc == 0;
    }
    kvCipherWipe(&ctx);
    return ok;
}

// Logs an AWS failure text when the library wrote one behind the prefix.
void log_aws_failure(const char* text, size_t prefix, int status)
{
    if (text[prefix] != '\0') kvLogStatus(text, status == 1 ? 0 : status);
}

void take_key_from(const char* password, int length)
{
    kvPasswordToKey(password, length, g_master_key, g_master_key_length);
    g_key_present = true;
}

[[noreturn]] void shut_down()
{
    kvLogStatus(kMasterShutdownMessage, 0);
    kvcatend(0, 73, 11, 0);
}

// 0 key taken; 1 the store failed (its text printed).
int from_store(const char* store_name)
{
    char error[kErrorTextBytes] = {};
    int rc = kvReadPasswordStore(store_name, kMasterVerifyFile, g_master_key, g_master_key_length,
                                 error, sizeof error);
    if (rc == 0) {
        g_key_present = true;
        return 0;
    }
    kvConsolePrint("%s\n", error);
    return 1;
}

// -1 unset; 0 read into name; 1 too long for the 255-byte buffer.
int store_setting(char (&name)[255])
{
    long n = plat().base.get_env("KAVEL_MASTER_KEY_FILE", name, sizeof name);
    if (n < 0) return -1;
    return n >= static_cast<long>(sizeof name) ? 1 : 0;
}

int from_console(const char* verify_file)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        kvConsolePrint("\n");
        plat().base.flush_stream(kvConsoleStream());
        char* text = kvPromptPassword(kMasterPrompt);
        if (text == nullptr) return 1;   // no password can be read: do not prompt again
        int length = static_cast<int>(std::strlen(text));
        char error[kErrorTextBytes] = {};
        int rc = kvVerifyMasterPassword(text, length, verify_file, error, sizeof error);
        if (rc == 0) {
            take_key_from(text, length);
            kvWipePromptBuffer();
            return 0;
        }
        kvWipePromptBuffer();
        kvConsolePrint("\nError: %s\n", error);
    }
    return 1;
}

int all_sources(const char* prompt_verify_file)
{
    EngineInstanceState& inst = kvCur();
    if (inst.aws_key_id != nullptr) return kvGetMasterKeyFromAWS("AWSCURRENT", nullptr, 0);
    char name[255];
    int setting = store_setting(name);
    if (setting >= 0) {
        if (setting == 1) {
            kvConsolePrint("%s\n", "Could not open the encrypted password store: the name in "
                                   "KAVEL_MASTER_KEY_FILE is too long");
            return 1;
        }
        return from_store(name);
    }
    return from_console(prompt_verify_file);
}

} // namespace

int kvGetMasterKey()
{
    if (g_advanced == 0) {
        char value[16];
        long n = plat().base.get_env("KAVEL_ADVANCED_ENCRYPTION", value, sizeof value);
        if (n >= 0 && n < static_cast<long>(sizeof value) && kvAsciiCaseCmp(value, "YES") == 0)
            g_advanced = 1;
    }
    if (g_advanced == 0) return 0;
    if (all_sources(kMasterVerifyFile) == 0) return 0;
    shut_down();
}

int kvGetCurrentMasterKey(const char* verify_file)
{
    return all_sources(verify_file ? verify_file : kMasterVerifyFile);
}

int kvGetMasterKeyFromAWS(const char* stage, const char* verify_file, int put_back)
{
    EngineInstanceState& inst = kvCur();
    char text[kAwsTextBytes];
    const char* prefix = "Failed to retrieve AWS credentials: ";
    size_t pre = static_cast<size_t>(std::snprintf(text, sizeof text, "%s", prefix));
    if (inst.aws.get_credentials == nullptr || inst.aws.get_secret == nullptr) {
        std::snprintf(text + pre, sizeof text - pre, "%s", "AWS support not initialized");
        kvLogStatus(text, NULL_ARG_ERR);
        return NULL_ARG_ERR;
    }

    AwsCredentialPair pair{};
    bool from_library = false;
    int status = 0;
    int rc = kvLoadAWSCredentials(&pair);
    if (rc == AWS_NO_CREDENTIALS) {
        if (!inst.aws.get_credentials(&pair, inst.aws_timeout, 0, 0, aws_alloc, &status, text + pre,
                                      static_cast<int>(sizeof text - pre))) {
            log_aws_failure(text, pre, status);
            free_text(pair.access_key);
            free_text(pair.secret);
            return status != 0 ? status : 1;
        }
        from_library = true;
        if (int save = kvSaveAWSCredentials(&pair); save != 0) {
            kvLogStatus("Failed to save AWS credentials", save);
            free_text(pair.access_key);
            free_text(pair.secret);
            return save;
        }
    } else if (rc != 0) {
        kvLogStatus("Failed to get AWS credentials", rc);
        return rc;
    }

    prefix = "Failed to retrieve encryption key from AWS: ";
    pre = static_cast<size_t>(std::snprintf(text, sizeof text, "%s", prefix));
    status = 0;
    char secret[kSecretBytes] = {};
    int result = 0;
    if (!inst.aws.get_secret(inst.aws_key_id, stage, &pair, inst.aws_region, secret, kSecretBytes,
                             &status, text + pre, static_cast<int>(sizeof text - pre))) {
        log_aws_failure(text, pre, status);
        result = status != 0 ? status : 1;
    } else {
        secret[kSecretBytes - 1] = '\0';
        int length = static_cast<int>(std::strlen(secret));
        bool verified = true;
        if (verify_file != nullptr) {
            int v = kvVerifyMasterPassword(secret, length, verify_file, text + pre,
                                           static_cast<int>(sizeof text - pre));
            if (v != 0) {
                verified = false;
                result = v == 3 ? AWS_WRONG_SECRET_ERR : v;
            } else if (put_back && inst.aws.put_secret != nullptr) {
                inst.aws.put_secret(inst.aws_key_id, secret, &pair, inst.aws_region, &status,
                                    text + pre, static_cast<int>(sizeof text - pre));
            }
        }
        if (verified) take_key_from(secret, length);
    }

    kvSecureZero(secret, sizeof secret);
    if (from_library) {
        free_text(pair.access_key);
        free_text(pair.secret);
    } else if (pair.access_key != nullptr) {
        size_t block = std::strlen(pair.access_key) + 1;
        block += std::strlen(pair.secret) + 1;
        kvSecureZero(pair.access_key, block);
        plat().base.mem_free(pair.access_key);
    }
    return result;
}

int kvNewAWSCredentialKey()
{
    auto* ctx = static_cast<RandomContext*>(plat().base.mem_calloc(1, sizeof(RandomContext)));
    if (ctx == nullptr) return NO_MEMORY_ERR;
    // The key is drawn aside and taken only when the generator delivered:
    // without entropy there is no key to take, and the one in use (which
    // saved credentials are encrypted under) stays.
    uint8_t drawn[sizeof g_credential_key];
    const bool ok = kvRandomInit(ctx) == 1 && kvRandomBytes(ctx, drawn, sizeof drawn) == 1;
    kvRandomWipe(ctx);
    plat().base.mem_free(ctx);
    if (ok) {
        std::memcpy(g_credential_key, drawn, sizeof drawn);
        g_credential_key_drawn = true;
    }
    kvSecureZero(drawn, sizeof drawn);
    return ok ? 0 : NO_MEMORY_ERR;
}

int kvSaveAWSCredentials(const AwsCredentialPair* pair)
{
    if (pair == nullptr || pair->access_key == nullptr || pair->secret == nullptr) return NULL_ARG_ERR;
    if (!g_credential_key_drawn) {
        if (int rc = kvNewAWSCredentialKey(); rc != 0) return rc;
    }
    size_t a = std::strlen(pair->access_key) + 1;
    size_t s = std::strlen(pair->secret) + 1;
    size_t length = (a + s + 15) / 16 * 16;
    auto* block = static_cast<uint8_t*>(plat().base.mem_calloc(1, length));
    if (block == nullptr) return NULL_ARG_ERR;
    std::memcpy(block, pair->access_key, a);
    std::memcpy(block + a, pair->secret, s);
    if (!credential_cipher(block, length, true)) {
        kvSecureZero(block, length);
        plat().base.mem_free(block);
        return NO_MEMORY_ERR;
    }
    kvClearAWSCredentials();
    g_saved = block;
    g_saved_length = length;
    return 0;
}

int kvLoadAWSCredentials(AwsCredentialPair* out)
{
    if (out == nullptr) return NULL_ARG_ERR;
    if (g_saved == nullptr || g_saved_length == 0) return AWS_NO_CREDENTIALS;
    auto* copy = static_cast<uint8_t*>(plat().base.mem_calloc(1, g_saved_length + 1));
    if (copy == nullptr) return NULL_ARG_ERR;
    std::memcpy(copy, g_saved, g_saved_length);
    if (!credential_cipher(copy, g_saved_length, false)) {
        kvSecureZero(copy, g_saved_length);
        plat().base.mem_free(copy);
        return NO_MEMORY_ERR;
    }
    // The extra zero byte at the end keeps both texts terminated whatever
    // the block held.
    auto* text = reinterpret_cast<char*>(copy);
    out->access_key = text;
    size_t first = std::strlen(text);
    out->secret = first < g_saved_length ? text + first + 1 : text + g_saved_length;
    return 0;
}

void kvClearAWSCredentials()
{
    if (g_saved != nullptr) {
        kvSecureZero(g_saved, g_saved_length);
        plat().base.mem_free(g_saved);
    }
    g_saved = nullptr;
    g_saved_length = 0;
}

bool kvAdvancedEncryption()
{
    return g_advanced != 0;
}

const uint8_t* kvMasterKey()
{
    return g_master_key;
}

int kvMasterKeyLength()
{
    return g_master_key_length;
}

bool kvMasterKeyPresent()
{
    return g_key_present;
}

void kvSetMasterKey(const uint8_t* key, int length)
{
    const int n = length < 0 ? 0 : (length > g_master_key_length ? g_master_key_length : length);
    kvSecureZero(g_master_key, sizeof g_master_key);
    std::memcpy(g_master_key, key, static_cast<size_t>(n));
    g_key_present = true;
}

void kvSetAdvancedEncryption(bool on)
{
    g_advanced = on ? 1 : 0;
}
