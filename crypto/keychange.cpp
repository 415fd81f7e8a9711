// kvChangeMasterPassword: re-wraps every named file's key under the key of
// a new master password, all or nothing.
//
// Order: every check that can refuse the change (old password, the key
// files' form, the AWS secret and credentials) runs before the log exists;
// then the status entry, the AWS entry, each file (logged, then written and
// synced), the key files (logged, then replaced), the new AWS secret and
// the commit. Only when all of them succeeded is the new key installed and
// the log removed. Any failure replays the log at once in undo mode, the
// old key stays, and the first error is returned; the log is removed only
// when every old image is back, else it stays for the next start.
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/helpers_console.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "crypto/cmprecov.h"
#include "files/header.h"
#include "crypto/masterkey.h"
#include "crypto/pwverify.h"
#include "crypto/secure_zero.h"
#include "files/txmarkers.h"
#include "platform/seam.h"

namespace {

int g_wrong_passwords = 0;

constexpr uint32_t kOptionCheckOnly = 16;
constexpr uint32_t kOptionNoOldPassword = 4;
constexpr uint32_t kChangeFlag = 0x2000000u;
constexpr int kSecretBytes = 64;
constexpr int32_t kTranMode = 50;

void wipe_text(char* text)
{
    if (text != nullptr) kvSecureZero(text, std::strlen(text));
}

// The texts of the request.
struct Request {
    uint32_t options = 0;
    uint32_t count = 0;
    char* old_password = nullptr;
    char* new_password = nullptr;
    char* names = nullptr;   // count texts back to back
};

Request parse(void* request)
{
    auto* bytes = static_cast<uint8_t*>(request);
    Request r;
    r.options = rd32(bytes);
    r.count = rd32(bytes + 4);
    char* p = reinterpret_cast<char*>(bytes + 8);
    if (r.options == kOptionCheckOnly || (r.options & kOptionNoOldPassword) == 0) {
        r.old_password = p;
        p += std::strlen(p) + 1;
    }
    if (r.options != kOptionCheckOnly) {
        r.new_password = p;
        p += std::strlen(p) + 1;
        r.names = p;
    }
    return r;
}

int wrong_password()
{
    ++g_wrong_passwords;
    plat().base.sleep_ms(g_wrong_passwords <= 4 ? 100 : 1000);
    return kCmpRecovWrongPassword;
}

// The state of one change while it runs.
struct Change {
    CmpRecovContext* ctx = nullptr;
    char error[256] = {};
    bool tran_open = false;
    int succeeded = 0;
    int failed = 0;
};

void print_error(const char* format, int code)
{
    char line[300];
    std::snprintf(line, sizeof line, format, code);
    kvConsolePrint("%s\n", line);
}

// Whether the main recovery log is still there.
bool main_log_left()
{
    char path[4096];
    if (kvcmprecovLogPath(kCmpRecovLogName, path, sizeof path) != 0) return false;
    const int fd = plat().protect.keyfile_open_read(path);
    if (fd < 0) return false;
    plat().protect.keyfile_close(fd);
    return true;
}

// Undoes a failed change from its log: 0 when every old image is back (the
// logs are then removed), else the log stays for the next start.
void undo(Change& c)
{
    CmpRecovContext* ctx = c.ctx;
    if (ctx->log_fd >= 0) {
        plat().protect.keyfile_sync(ctx->log_fd);
        plat().protect.keyfile_close(ctx->log_fd);
        if (!ctx->log_named) plat().protect.keyfile_remove(ctx->temp_path);
        ctx->log_fd = -1;
    }
    if (!ctx->log_named) return;   // nothing was touched
    char text[256] = {};
    ctx->error_text = text;
    ctx->error_size = sizeof text;
    const int rc = kvcmprecovUndoLog(ctx);
    if (rc == 0) {
        kvcmprecovMarkComplete();
        kvcmprecovRemoveLogs();
        kvLogStatus("kvChangeMasterPassword: the change failed and was undone", 0);
    } else {
        kvConsolePrint("kvChangeMasterPassword: the change could not be undone (%s); the recovery log "
                       "stays for the next start\n",
                       text);
        kvLogStatus("kvChangeMasterPassword: the change could not be undone; the recovery log stays", rc);
    }
    ctx->error_text = c.error;
    ctx->error_size = sizeof c.error;
}

// Steps 4 to 9 of the change: 0 or the first error.
int run(Change& c, const Request& r, const char* old_text, const uint8_t* old_key, const uint8_t* new_key,
        const KeyChangeKeyFiles& plan)
{
    EngineInstanceState& inst = kvCur();
    if (int rc = kvcmprecovInit(&c.ctx, c.error, sizeof c.error); rc != 0) return rc;
    // The marker only: the ISAM lock mode of the begin (mode 50 & 7) is
    // not supported by this single-user build and would refuse every change.
    const int32_t tran = TXBEGIN(kTranMode & ~7);
    if (tran == 0) return inst.uerr_cod != 0 ? inst.uerr_cod : TRAN_ACTIVE_ERR;
    c.tran_open = true;
    const uint64_t number = (static_cast<uint64_t>(inst.high_word) << 32) | static_cast<uint32_t>(tran);
    inst.high_word = 0;

    int rc = kvcmprecovSetFileName(c.ctx, "undo");
    if (rc != 0) {
        print_error("kvChangeMasterPassword: Failed to set recovery status to undo: error %d", rc);
        return rc;
    }
    if ((rc = kvcmprecovWriteTransactionNumber(c.ctx, number)) != 0) {
        kvConsolePrint("%s\n", c.error);
        print_error("kvChangeMasterPassword: Failed to write recovery log entry: error %d", rc);
        return rc;
    }
    if (inst.aws_key_id != nullptr) {
        rc = kvcmprecovWriteAWSEntry(c.ctx, old_text, static_cast<int>(std::strlen(old_text)));
        if (rc != 0) {
            print_error("kvChangeMasterPassword: Failed to write AWS key change entry to recovery log: error %d",
                        rc);
            return rc;
        }
    }

    const char* name = r.names;
    for (uint32_t i = 0; i < r.count; ++i, name += std::strlen(name) + 1) {
        if (kvcmprecovFileKind(name) != 0) continue;
        uint32_t mode_bits = 0;
        rc = kvReencryptFileEncryptionRes(name, old_key, new_key, &mode_bits, c.ctx);
        if (rc != 0) {
            kvConsolePrint("[ ERROR ] %s: %d\n", name, rc);
            ++c.failed;
            return rc;
        }
        kvConsolePrint("[  OK   ] %s\n", name);
        ++c.succeeded;
    }

    const int new_length = static_cast<int>(std::strlen(r.new_password));
    if ((rc = kvkeychangeRewriteKeyFiles(c.ctx, &plan, r.new_password, new_length)) != 0) {
        kvConsolePrint("kvChangeMasterPassword: Failed to rewrite the master key files: %s: error %d\n", c.error,
                       rc);
        return rc;
    }
    if (inst.aws_key_id != nullptr && (rc = kvkeychangeAwsPut(r.new_password)) != 0) return rc;

    c.tran_open = false;
    if ((rc = TXCOMMIT(0)) != 0) {
        print_error("kvChangeMasterPassword: Failed to commit transaction: error %d", rc);
        TXRESET();
        return rc;
    }
    return 0;
}

} // namespace

int kvcmprecovWrongPasswordCount()
{
    return g_wrong_passwords;
}

int kvChangeMasterPassword(void* request)
{
    if (request == nullptr) return kCmpRecovNullArg;
    if (!kvAdvancedEncryption()) return NOT_SUPPORTED_ERR;
    const uint32_t options = rd32(static_cast<const uint8_t*>(request));
    if (options != kOptionCheckOnly) {
        if (options > 31) return 116;
        if ((options & 3) == 2) return NOT_SUPPORTED_ERR;
        if ((options & 3) != 1) return 116;
    }
    const Request r = parse(request);
    EngineInstanceState& inst = kvCur();
    const int key_length = kvMasterKeyLength();
    uint8_t old_key[kMasterKeyBytes] = {};
    uint8_t new_key[kMasterKeyBytes] = {};
    char secret[kSecretBytes] = {};
    const char* old_text = r.old_password;
    int rc = 0;

    if (r.old_password != nullptr) {
        kvPasswordToKey(r.old_password, static_cast<int>(std::strlen(r.old_password)), old_key, key_length);
        if (!kvMasterKeyPresent() || std::memcmp(old_key, kvMasterKey(), static_cast<size_t>(key_length)) != 0) {
            kvSecureZero(old_key, sizeof old_key);
            wipe_text(r.old_password);
            wipe_text(r.new_password);
            return wrong_password();
        }
        if (r.options == kOptionCheckOnly) {
            g_wrong_passwords = 0;
            kvSecureZero(old_key, sizeof old_key);
            wipe_text(r.old_password);
            return 0;
        }
    } else {
        std::memcpy(old_key, kvMasterKey(), static_cast<size_t>(key_length));
        if (inst.aws_key_id != nullptr) {
            // the log must hold the old secret text: the current one, and
            // only when it is the key in force
            rc = kvkeychangeAwsSecret("AWSCURRENT", secret, sizeof secret);
            if (rc == 0) {
                uint8_t check[kMasterKeyBytes];
                kvPasswordToKey(secret, static_cast<int>(std::strlen(secret)), check, key_length);
                if (std::memcmp(check, old_key, static_cast<size_t>(key_length)) != 0) rc = AWS_WRONG_SECRET_ERR;
                kvSecureZero(check, sizeof check);
            }
            if (rc != 0)
                kvConsolePrint("kvChangeMasterPassword: the current AWS secret cannot be fetched or is not the "
                               "master key in force: error %d\n",
                               rc);
            old_text = secret;
        }
    }

    KeyChangeKeyFiles plan;
    Change c;
    bool changed = false;
    kvPasswordToKey(r.new_password, static_cast<int>(std::strlen(r.new_password)), new_key, key_length);
    if (rc == 0 && std::memcmp(new_key, old_key, static_cast<size_t>(key_length)) != 0) {
        rc = kvkeychangePlanKeyFiles(&plan, c.error, sizeof c.error);
        if (rc != 0) kvConsolePrint("kvChangeMasterPassword: %s\n", c.error);
        bool set_flag = false;
        if (rc == 0) {
            set_flag = inst.opflags == 0;
            if (set_flag) inst.opflags |= kChangeFlag;
            rc = run(c, r, old_text, old_key, new_key, plan);
            if (c.tran_open) TXRESET();
            if (set_flag) inst.opflags &= ~kChangeFlag;
            kvConsolePrint("\n%d succeeded, %d failed\n", c.succeeded, c.failed);
        }
        changed = rc == 0;
        if (rc != 0 && c.ctx != nullptr) undo(c);
        if (changed) {
            // The log is the undo record of the change until it is gone: a
            // log left behind would put the old images back at the next
            // start, so the change only holds once the log is removed.
            if (c.ctx->log_fd >= 0) {
                plat().protect.keyfile_close(c.ctx->log_fd);
                c.ctx->log_fd = -1;
            }
            kvcmprecovMarkComplete();
            if (int removed = kvcmprecovRemoveLogs(); removed != 0) {
                kvConsolePrint("kvChangeMasterPassword: the recovery log could not be removed: error %d\n", removed);
                if (main_log_left()) {
                    rc = WRITE_ERR;
                    changed = false;
                    undo(c);
                }
            }
            if (changed) kvSetMasterKey(new_key, key_length);
        }
        kvcmprecovFree(&c.ctx, 0);
    }

    kvSecureZero(old_key, sizeof old_key);
    kvSecureZero(new_key, sizeof new_key);
    kvSecureZero(secret, sizeof secret);
    kvSecureZero(c.error, sizeof c.error);
    wipe_text(r.old_password);
    wipe_text(r.new_password);
    inst.uerr_cod = static_cast<uint16_t>(rc);
    return rc;
}
