// Re-wrapping one file's key under a new master key.
//
// The wrapped key block (112 bytes at record offset 40) is decrypted under
// the old master key, its digest checked, and encrypted under the new one.
// The old and the new first 152 bytes of the resource record go to the
// recovery log, synced, before the record is written back; the file is
// synced before the call returns.
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/helpers_console.h"
#include "base/helpers_files.h"
#include "base/instance.h"
#include "crypto/cipher.h"
#include "crypto/cmprecov.h"
#include "crypto/masterkey.h"
#include "crypto/md5.h"
#include "crypto/secure_zero.h"
#include "files/close.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/open.h"
#include "files/resources.h"
#include "platform/seam.h"

namespace {

constexpr uint32_t kWrapAt = 40;
constexpr int kWrapBytes = 112;

// The digest of a wrapped block: bytes 0..15, the record's key length and
// mode fields, bytes 16..31, bytes 48..111.
void block_digest(const uint8_t* block, const uint8_t* record, uint8_t* out)
{
    Md5Context md5;
    kvMd5Init(&md5);
    kvMd5Update(&md5, block, 16);
    kvMd5Update(&md5, record + 20, 4);
    kvMd5Update(&md5, record + 24, 4);
    kvMd5Update(&md5, block + 16, 16);
    kvMd5Update(&md5, block + 48, 64);
    kvMd5Final(out, &md5);
    kvSecureZero(&md5, sizeof md5);
}

// CBC from a zero IV under key (key_length bytes), in place.
bool wrap(uint8_t* block, const uint8_t* key, int key_length, bool encrypt)
{
    CipherContext ctx;
    bool ok = kvCipherInit(&ctx, kCipherRijndael, kCipherCbc, key, key_length, nullptr, 0) == 0;
    if (ok) ok = (encrypt ? kvCipherEncrypt(&ctx, block, kWrapBytes) : kvCipherDecrypt(&ctx, block, kWrapBytes)) == 0;
    kvCipherWipe(&ctx);
    return ok;
}

void report(const char* what, const char* name, int code)
{
    kvConsolePrint("kvReencryptFileEncryptionRes: Failed to %s for file %s: error %d\n", what, name, code);
}

// Builds and writes the log entry of the file: 0 or the failing step's code.
int log_images(CmpRecovContext* ctx, const char* name, uint32_t position, uint32_t hsize,
               const uint8_t* old_image, const uint8_t* new_image)
{
    int rc = kvcmprecovResetEntry(ctx);
    if (rc != 0) {
        report("reset recovery buffer", name, rc);
        return rc;
    }
    if ((rc = kvcmprecovSetFileName(ctx, name)) != 0) {
        report("set recovery file name", name, rc);
        return rc;
    }
    if ((rc = kvcmprecovSetOffset(ctx, position, hsize)) != 0) {
        report("set recovery offset", name, rc);
        return rc;
    }
    if ((rc = kvcmprecovSetImage(ctx, old_image, kCmpRecovImageBytes, 0)) != 0) {
        report("set recovery old image", name, rc);
        return rc;
    }
    if ((rc = kvcmprecovSetImage(ctx, new_image, kCmpRecovImageBytes, 1)) != 0) {
        report("set recovery new image", name, rc);
        return rc;
    }
    if ((rc = kvcmprecovWriteLog(ctx)) != 0) {
        report("write recovery log entry", name, rc);
        return rc;
    }
    return 0;
}

// The open file's part: 0 done (or nothing to do), or the code.
int rewrap_open(int16_t filno, const char* name, const uint8_t* old_key, const uint8_t* new_key,
                uint32_t* mode_bits, CmpRecovContext* ctx)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return 26;
    const uint32_t position = hget32(f, hdroff::kEncAnchor);
    if (position == 0) return 0;   // not encrypted
    // the replay writes a logged image straight into the named file: a
    // member inside a host file or a mirrored pair it cannot reach so
    if ((hdr_superrole(f) & 0x2) != 0 || f->mirrorstate != 0 || f->mirrorname != nullptr) {
        kvConsolePrint("kvReencryptFileEncryptionRes: %s is a superfile member or a mirrored file, whose key "
                       "this build does not change\n",
                       name);
        return NOT_SUPPORTED_ERR;
    }
    const bool huge = hdr_is_huge(f);
    const uint32_t hsize = huge ? kResHdrLong : kResHdrShort;
    // the position as the resource search takes it: (high 0, low) in the
    // long form
    uint8_t key[8] = {};
    std::memcpy(key + (huge ? 4 : 0), &position, 4);
    uint8_t head[kResHeadBytes] = {};
    if (kvGetResource(filno, key, head, sizeof head, kResAtPosition | kResHeadOnly) == 0 &&
        inst.uerr_cod != 0)
        return 408;
    const uint32_t length = rd32(head + 8);
    if (rd32(head) != 0 || rd32(head + 4) != 6 || length < kWrapAt + kWrapBytes) return 408;
    auto* record = static_cast<uint8_t*>(plat().base.mem_calloc(1, length));
    if (record == nullptr) return NO_MEMORY_ERR;
    int rc = 0;
    if (kvGetResource(filno, key, record, length, kResAtPosition) == 0 && inst.uerr_cod != 0) rc = 408;
    const uint32_t mode = rc == 0 ? rd32(record + 24) : 0;
    if (rc == 0 && mode <= 1) {
        // substitution: the key is not wrapped under the master key
        kvSecureZero(record, length);
        plat().base.mem_free(record);
        return 0;
    }
    if (mode_bits != nullptr) *mode_bits = hdr_filemode(f) & 0x30u;
    const int key_length = (rd32(record + 36) & 1) ? 32 : 16;
    if (rc == 0 && kvMasterKeyLength() < key_length) rc = 952;
    uint8_t block[kWrapBytes];
    uint8_t old_image[kCmpRecovImageBytes];
    if (rc == 0) {
        std::memcpy(old_image, record, sizeof old_image);
        std::memcpy(block, record + kWrapAt, sizeof block);
        uint8_t digest[16];
        if (!wrap(block, old_key, key_length, false)) {
            rc = 8877;
            report("decrypt security resource", name, rc);
        } else {
            block_digest(block, record, digest);
            if (std::memcmp(digest, block + 32, 16) != 0) rc = 606;
        }
    }
    if (rc == 0 && !wrap(block, new_key, key_length, true)) {
        rc = 8880;
        report("encrypt security resource", name, rc);
    }
    if (rc == 0) {
        std::memcpy(record + kWrapAt, block, sizeof block);
        rc = log_images(ctx, f->name, position, hsize, old_image, record);
    }
    // Only the image the log holds is written, past the cache and the
    // encoder (it lies below the encryption start), so that the file
    // changes in nothing the replay cannot put back: no update mark in
    // the header, no rewritten filler.
    if (rc == 0)
        rc = ikvio81x(kIoModeWrite | kIoModeNoCache | kIoModeRaw, f, 0, position + hsize, record,
                      static_cast<int32_t>(kCmpRecovImageBytes), nullptr, 0);
    if (rc == 0) {
        const uint32_t err = plat().file.flush(f->oshandle);
        if (err != 0) rc = WRITE_ERR;
    }
    kvSecureZero(block, sizeof block);
    kvSecureZero(record, length);
    plat().base.mem_free(record);
    return rc;
}

} // namespace

int kvReencryptFileEncryptionRes(const char* name, const uint8_t* old_key, const uint8_t* new_key,
                                 uint32_t* mode_bits, CmpRecovContext* ctx)
{
    if (name == nullptr || old_key == nullptr || new_key == nullptr || ctx == nullptr) return kCmpRecovNullArg;
    const int32_t filno = kvAllocFileNumbers(-1, 0, 0);
    if (filno < 0) return static_cast<int>(-filno);
    int rc = OPENFILE(static_cast<int16_t>(filno), name, 0x1001);
    if (rc != 0) return rc;
    rc = rewrap_open(static_cast<int16_t>(filno), name, old_key, new_key, mode_bits, ctx);
    const int16_t closed = CLOSEFILE(static_cast<int16_t>(filno), 0);
    if (rc == 0) rc = closed;
    return rc;
}
