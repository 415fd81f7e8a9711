// The master-key files and the AWS secret in a master-key change.
//
// The verification file (and the password store when one is configured) is
// rewritten inside the logged change: the new file is written whole beside
// the old one, both contents go to the log (a contents-3 entry), and only
// then is the new file renamed into place, so that an undo puts the old
// bytes back. The store keeps its format and its sealing scope; a store
// whose format or scope cannot be told refuses the change before any file
// is touched.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/helpers_console.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "crypto/cmprecov.h"
#include "crypto/data_protect.h"
#include "crypto/masterkey.h"
#include "crypto/pwfile.h"
#include "crypto/pwstore.h"
#include "crypto/pwverify.h"
#include "crypto/secure_zero.h"
#include "crypto/store_scrambler.h"
#include "platform/seam.h"

namespace {

constexpr char kSideSuffix[] = ".cmpnew";
constexpr size_t kV2Head = 21;   // magic and salt

// The whole of a small file: 0, or the errno (ENOENT when it is missing).
int read_small(const char* name, uint8_t* out, size_t size, size_t* length)
{
    KeyFileReader reader;
    if (int err = reader.open(name); err != 0) return err;
    long long n = reader.size();
    if (n < 0) return static_cast<int>(-n);
    if (static_cast<unsigned long long>(n) > size) return EFBIG;
    long got = reader.read_up_to(out, static_cast<size_t>(n));
    if (got < 0) return static_cast<int>(-got);
    if (got != n) return EIO;
    *length = static_cast<size_t>(n);
    return 0;
}

// The store's writer flags from its bytes: its format, and the scope its
// sealed blob records. False when the file is not a store of either form.
bool store_flags(uint8_t* image, size_t length, uint32_t* flags)
{
    uint8_t* blob = image;
    size_t blob_length = length;
    *flags = 0;
    if (length >= 5 && std::memcmp(image, kStoreMagic, 5) == 0) {
        if (length < kV2Head) return false;
        uint8_t* salt = image + 5;
        const size_t padding = kvStorePaddingLength(salt[0]);
        if (length < kV2Head + padding + 1) return false;
        blob = image + kV2Head;
        blob_length = length - kV2Head - padding;
        kvStoreUnswapPass(salt, blob, blob_length, blob + blob_length);
        kvStoreXorPass(blob, blob_length, salt);
        *flags |= kStoreFormat2;
    }
    if (blob_length < kProtectHeaderBytes || std::memcmp(blob, "KVDP", 4) != 0 || blob[4] != 1 || blob[5] > 1)
        return false;
    if (blob[5] == 1) *flags |= kStoreMachineScope;
    return true;
}

// Puts the new file (written at side) in place through a contents-3 entry.
int replace_logged(CmpRecovContext* ctx, const char* target, const char* side)
{
    if (int rc = kvcmprecovSaveFile(ctx, target, side); rc != 0) {
        plat().protect.keyfile_remove(side);
        return rc;
    }
    if (int err = -plat().protect.keyfile_replace(side, target); err != 0) {
        kvErrorText(ctx->error_text, ctx->error_size, "Could not put the new %s in place; system error %d",
                    target, err);
        return WRITE_ERR;
    }
    return 0;
}

void* aws_alloc(size_t size)
{
    return plat().base.mem_calloc(1, size ? size : 1);
}

void free_pair(AwsCredentialPair* pair, bool from_library)
{
    auto wipe = [](char* text) {
        if (text != nullptr) {
            kvSecureZero(text, std::strlen(text));
            plat().base.mem_free(text);
        }
    };
    if (from_library) {
        wipe(pair->access_key);
        wipe(pair->secret);
    } else if (pair->access_key != nullptr) {
        size_t block = std::strlen(pair->access_key) + 1 + std::strlen(pair->secret) + 1;
        kvSecureZero(pair->access_key, block);
        plat().base.mem_free(pair->access_key);
    }
    *pair = AwsCredentialPair{};
}

// The AWS credentials, saved ones first: 0, or the failure's code.
int get_pair(AwsCredentialPair* pair, bool* from_library, char* text, int size)
{
    EngineInstanceState& inst = kvCur();
    *from_library = false;
    int rc = kvLoadAWSCredentials(pair);
    if (rc != AWS_NO_CREDENTIALS) return rc;
    if (inst.aws.get_credentials == nullptr) return kCmpRecovNullArg;
    int status = 0;
    if (!inst.aws.get_credentials(pair, inst.aws_timeout, 0, 0, aws_alloc, &status, text, size)) {
        free_pair(pair, true);
        return status != 0 ? status : 1;
    }
    *from_library = true;
    if (int save = kvSaveAWSCredentials(pair); save != 0) {
        free_pair(pair, true);
        return save;
    }
    return 0;
}

} // namespace

int kvkeychangePlanKeyFiles(KeyChangeKeyFiles* plan, char* error_text, int error_size)
{
    *plan = KeyChangeKeyFiles{};
    std::snprintf(plan->verify_name, sizeof plan->verify_name, "%s", kMasterVerifyFile);
    uint8_t image[4096];
    size_t length = 0;
    int err = read_small(plan->verify_name, image, sizeof image, &length);
    if (err == 0) {
        plan->verify = true;
        plan->verify_key_length = 16;
        if (length >= static_cast<size_t>(kVerifyRecordBytes) + 4)
            std::memcpy(&plan->verify_key_length, image + kVerifyRecordBytes, 4);
        if (plan->verify_key_length != 16 && plan->verify_key_length != 24 && plan->verify_key_length != 32) {
            kvErrorText(error_text, error_size, "The verification file %s holds key length %d",
                        plan->verify_name, plan->verify_key_length);
            return kCmpRecovBadLog;
        }
    } else if (err != ENOENT) {
        kvErrorText(error_text, error_size, "Could not read the verification file %s; system error %d",
                    plan->verify_name, err);
        return READ_ERR;
    }

    long n = plat().base.get_env("KAVEL_MASTER_KEY_FILE", plan->store_name, sizeof plan->store_name);
    if (n < 0) return 0;
    if (n >= static_cast<long>(sizeof plan->store_name)) {
        kvErrorText(error_text, error_size, "The name in KAVEL_MASTER_KEY_FILE is too long");
        return 153;
    }
    err = read_small(plan->store_name, image, sizeof image, &length);
    if (err == 0 && store_flags(image, length, &plan->store_flags)) {
        plan->store = true;
        kvSecureZero(image, sizeof image);
        return 0;
    }
    kvSecureZero(image, sizeof image);
    kvErrorText(error_text, error_size,
                "The encrypted password store %s cannot be rewritten (its format or scope cannot be "
                "read; system error %d); nothing was changed",
                plan->store_name, err);
    return err == 0 ? kCmpRecovBadLog : READ_ERR;
}

int kvkeychangeRewriteKeyFiles(CmpRecovContext* ctx, const KeyChangeKeyFiles* plan, const char* password,
                               int length)
{
    char side[320];
    if (plan->verify) {
        std::snprintf(side, sizeof side, "%s%s", plan->verify_name, kSideSuffix);
        if (kvWritePasswordVerifyFile(password, length, side, ctx->error_text, plan->verify_key_length,
                                      ctx->error_size) != 0)
            return WRITE_ERR;
        if (int rc = replace_logged(ctx, plan->verify_name, side); rc != 0) return rc;
    }
    if (plan->store) {
        std::snprintf(side, sizeof side, "%s%s", plan->store_name, kSideSuffix);
        if (kvWritePasswordStore(password, length, side, ctx->error_text, ctx->error_size, plan->store_flags) != 0)
            return WRITE_ERR;
        if (int rc = replace_logged(ctx, plan->store_name, side); rc != 0) return rc;
    }
    return 0;
}

int kvkeychangeAwsSecret(const char* stage, char* secret, int size)
{
    EngineInstanceState& inst = kvCur();
    if (inst.aws.get_secret == nullptr) return kCmpRecovNullArg;
    char text[250] = {};
    AwsCredentialPair pair{};
    bool from_library = false;
    int rc = get_pair(&pair, &from_library, text, sizeof text);
    if (rc == 0) {
        int status = 0;
        if (!inst.aws.get_secret(inst.aws_key_id, stage, &pair, inst.aws_region, secret, size, &status, text,
                                 sizeof text))
            rc = status != 0 ? status : 1;
        secret[size - 1] = '\0';
    }
    if (rc != 0) {
        char line[320];
        std::snprintf(line, sizeof line, "Could not get the AWS secret %s: %s", stage, text);
        kvLogStatus(line, rc);
        kvSecureZero(secret, static_cast<size_t>(size));
    }
    free_pair(&pair, from_library);
    return rc;
}

int kvkeychangeAwsPut(const char* password)
{
    EngineInstanceState& inst = kvCur();
    char text[300];
    const char* prefix = "Could not update encryption key in AWS: ";
    const size_t pre = static_cast<size_t>(std::snprintf(text, sizeof text, "%s", prefix));
    AwsCredentialPair pair{};
    bool from_library = false;
    int rc = get_pair(&pair, &from_library, text + pre, static_cast<int>(sizeof text - pre));
    if (rc != 0) {
        kvConsolePrint("%s: %d\n", "Could not get AWS credentials", rc);
        return rc;
    }
    int status = 0;
    if (inst.aws.put_secret == nullptr ||
        !inst.aws.put_secret(inst.aws_key_id, password, &pair, inst.aws_region, &status, text + pre,
                             static_cast<int>(sizeof text - pre))) {
        kvConsolePrint("%s\n", text);
        rc = inst.aws.put_secret == nullptr ? kCmpRecovNullArg : (status != 0 ? status : 1);
    }
    free_pair(&pair, from_library);
    return rc;
}
