// The master-key change and its recovery log.
//
// A change re-wraps the key of every encrypted file under the new master
// key. Before any file is touched, the recovery log "CMPRECOV.QZS" (in the
// local directory) holds the status entry; before each file is changed it
// holds that file's old and new encryption-resource image; before the
// verification file or the password store is replaced it holds their old and
// new contents; "CMPRECOVA.QZS" is a verification file of the AWS secret that
// was current before the change. Every entry is written and synced before the
// data it describes is changed, so after a crash at any point the log undoes
// the change completely: the engine's start-up replays it before the master
// key is acquired, and a change that fails replays it at once.
//
// An entry (integers little-endian):
//   0    255  name, zero-terminated (first entry: the status "undo"/"redo")
//   255  1    contents code
//   256  4    offset word 1
//   260  4    offset word 2
//   264  4    data length n
//   268  n    data
// Contents codes and what a complete entry must hold (else 749, an unknown
// code 446):
//   2 file image    word 1 = the position of the file's encryption resource
//                   as its header records, word 2 = that file's resource
//                   header length (22, or 30 with 8-byte offsets), n = 304:
//                   the old and the new first 152 bytes of the resource
//   3 saved pair    words = sizes of content 1 and content 2; data = the
//                   second file's name (terminated, within 255 bytes),
//                   content 1, content 2
//   4 transaction   the status entry; words = high and low word; n = 0
//   5 created file  word 1 = 0 or 1; n = 0
//   6 AWS change    name = the full name of "CMPRECOVA.QZS"; n = 0
// Codes 0 and 1 exist only in memory while an entry is built.
//
// Replay checks the whole log before it touches any file. A last entry cut
// short by the end of the log is the interrupted write of that entry, whose
// data was not yet changed: it is logged and ignored. A log that another
// user owns, or that group or others may write, is refused (749).
#pragma once

#include <cstdint>

#include "files/fcb.h"
#include "platform/os_file.h"

constexpr const char* kCmpRecovLogName = "CMPRECOV.QZS";
constexpr const char* kCmpRecovAwsName = "CMPRECOVA.QZS";

constexpr uint32_t kCmpRecovHeaderBytes = 268;
constexpr uint32_t kCmpRecovNameBytes = 255;
constexpr uint32_t kCmpRecovInitialBuffer = 272;
constexpr uint32_t kCmpRecovImageBytes = 152;   // 40 fixed bytes and the wrapped key

// Entry field offsets.
constexpr uint32_t kCmpRecovContentsAt = 255;
constexpr uint32_t kCmpRecovWord1At = 256;
constexpr uint32_t kCmpRecovWord2At = 260;
constexpr uint32_t kCmpRecovLengthAt = 264;

enum CmpRecovContents : uint8_t {
    kCmpRecovEmpty = 0,
    kCmpRecovOldImage = 1,
    kCmpRecovFileImage = 2,
    kCmpRecovSavedPair = 3,
    kCmpRecovTransaction = 4,
    kCmpRecovCreatedFile = 5,
    kCmpRecovAwsChange = 6,
};

constexpr uint16_t kCmpRecovNullArg = 540;
constexpr uint16_t kCmpRecovBadLog = 749;
constexpr uint16_t kCmpRecovBadContents = 446;
constexpr uint16_t kCmpRecovWrongPassword = 932;

// The log context: the open log, the entry being built, the error text.
struct CmpRecovContext {
    int log_fd = -1;                 // descriptor of the log being written
    bool log_named = false;          // the log exists under its own name
    uint8_t* buffer = nullptr;       // the entry
    uint32_t buffer_size = 0;
    uint32_t used = 0;               // 0 until a header field is set, then 268 + data
    char* error_text = nullptr;
    int32_t error_size = 0;
    OsHandle handle = kInvalidOsHandle;   // the file a replay step has open
    char file_name[256] = {};
    bool quiet = false;              // replay messages suppressed
    char log_path[4096] = {};
    char temp_path[4352] = {};
};

// Log building. Codes: 540 null argument, 749 buffer missing or wrong
// contents, 153 name too long, 82 memory, 446 wrong contents for a new image.
int kvcmprecovInit(CmpRecovContext** out, char* error_text, int32_t error_size);
int kvcmprecovResetEntry(CmpRecovContext* ctx);
int kvcmprecovSetFileName(CmpRecovContext* ctx, const char* name);
int kvcmprecovSetOffset(CmpRecovContext* ctx, uint32_t word1, uint32_t word2);
int kvcmprecovSetImage(CmpRecovContext* ctx, const void* image, uint32_t length, int which);
int kvcmprecovAppendData(CmpRecovContext* ctx, const void* data, uint32_t length);
// Writes the entry: on first use the log is made (mode 0600, written and
// synced under a temporary name, then renamed into place with its directory
// synced); every entry is synced before this returns. 540, 17, 37, 49.
int kvcmprecovWriteLog(CmpRecovContext* ctx);
int kvcmprecovWriteTransactionNumber(CmpRecovContext* ctx, uint64_t number);
// Writes "CMPRECOVA.QZS" as a verification file of the password (key length
// 32), then the contents-6 entry.
int kvcmprecovWriteAWSEntry(CmpRecovContext* ctx, const char* password, int length);
// flag_or_first null or "0"/"1" as a flag: a contents-5 entry for name with
// word 1 = the flag. Otherwise a contents-3 entry: first name in the name
// field, the second name and both files' whole contents as data.
int kvcmprecovSaveFile(CmpRecovContext* ctx, const char* flag_or_first, const char* name);
int kvcmprecovSaveFlag(CmpRecovContext* ctx, int flag, const char* name);
// Closes the log (synced first unless complete), sets the removal flag when
// complete, frees the context and clears the cell.
void kvcmprecovFree(CmpRecovContext** cell, int complete);
// When the removal flag is set: removes "CMPRECOV.QZS", then "CMPRECOVA.QZS";
// clears the flag. 0, or the error of the first removal that failed.
int kvcmprecovRemoveLogs();
void kvcmprecovMarkComplete();
// The full names of both logs (the local directory in front): 0 or 153.
int kvcmprecovLogPath(const char* base, char* out, uint32_t size);

// Replay steps.
int kvcmprecovOpenFile(CmpRecovContext* ctx, const char* name);
int kvcmprecovWriteFile(CmpRecovContext* ctx, int undo);
int kvcmprecovCloseFile(CmpRecovContext* ctx);
// From the open file's header: the encryption resource position, the
// resource header length (22 or 30) and the mark found at that position.
int kvcmprecovReadHeaderFacts(CmpRecovContext* ctx, uint32_t* anchor, uint32_t* form, uint16_t* mark);
int kvcmprecovRestoreFile(CmpRecovContext* ctx, int undo);
int kvcmprecovRecoverTransactionLog(CmpRecovContext* ctx);
// 1, 4 or 2 for a transaction-log name (base name of 12 or more characters,
// "L" first, ".QZS", ".QZA" or ".QZT" last), else 0.
int kvcmprecovFileKind(const char* name);

// Replays the log at start-up: 0 (nothing to replay, or replayed: the
// replayed files are synced and both logs removed) or an error code, also
// left in uerr_cod, with the reason in message.
int kvcmprecovRecover(char* message, int32_t size);
// Replays the log at path in undo mode after a failed change, the log
// context's messages going to ctx: 0 when every old image is back.
int kvcmprecovUndoLog(CmpRecovContext* ctx);

// The change. request: u32 options, u32 file count, then zero-terminated
// texts: the old password (absent with option bit 4), the new password, the
// file names.
int kvChangeMasterPassword(void* request);
int kvReencryptFileEncryptionRes(const char* name, const uint8_t* old_key, const uint8_t* new_key,
                                 uint32_t* mode_bits, CmpRecovContext* ctx);
// The count of wrong old passwords in this process.
int kvcmprecovWrongPasswordCount();

// Parts of the change (crypto/keychange_keys.cpp).
struct KeyChangeKeyFiles {
    bool verify = false;             // the verification file exists
    int32_t verify_key_length = 0;
    char verify_name[256] = {};
    bool store = false;              // a store is configured
    uint32_t store_flags = 0;        // its format and scope, for the writer
    char store_name[255] = {};
};
// What the change rewrites besides the files: 0, or the refusal's code with
// the reason in error_text (nothing touched).
int kvkeychangePlanKeyFiles(KeyChangeKeyFiles* plan, char* error_text, int error_size);
// Writes the new verification file and store beside the old ones, logs both
// contents (contents 3) and puts them in place: 0 or the code.
int kvkeychangeRewriteKeyFiles(CmpRecovContext* ctx, const KeyChangeKeyFiles* plan, const char* password,
                               int length);
// The AWS secret text of a stage (size bytes, terminated): 0 or the code.
int kvkeychangeAwsSecret(const char* stage, char* secret, int size);
// Stores password as the current AWS secret: 0 or the code (printed).
int kvkeychangeAwsPut(const char* password);
