// The encryption of files created from now on: the new-file mode, key and
// key length of the instance, chosen by a cipher code, inherited from an
// open file (code 98), or the clock-built default key.
//
// Invariant: new_file_key is null exactly when new_file_key_length is 0;
// the key is a heap block of that length, wiped before it is freed. In the
// cipher modes it stays zero: each create draws the file's key into a
// buffer of its own, so no file key lingers in the instance.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "base/instance.h"
#include "crypto/file_keys.h"
#include "crypto/masterkey.h"
#include "crypto/secure_zero.h"
#include "files/fcb.h"
#include "platform/seam.h"

namespace {

constexpr int32_t kCodeFromFile = 98;
// The clock key: 13 bytes, each byte from 4 on masked with this.
constexpr int kClockKeyBytes = 13;
constexpr uint8_t kClockKeyMask = 0x5F;

struct ModeChoice {
    uint32_t mode;
    uint32_t key_length;
};

// A cipher code's mode and key length; mode 0 for a code not in the table.
// Code 0 (substitution) takes its length from the caller.
constexpr ModeChoice choice_of(int32_t code)
{
    if (code == 0) return {1, 0};
    if (code >= 1 && code <= 3) return {2, static_cast<uint32_t>(8 * code)};
    if (code >= 4 && code <= 6) return {4, static_cast<uint32_t>(16 + 8 * (code - 4))};
    if (code >= 7 && code <= 9) return {5, static_cast<uint32_t>(16 + 8 * (code - 7))};
    if (code >= 10 && code <= 58) return {3, static_cast<uint32_t>(code - 2)};
    if (code >= 60 && code <= 62) return {8, static_cast<uint32_t>(16 + 8 * (code - 60))};
    return {0, 0};
}
static_assert(choice_of(7).mode == 5 && choice_of(7).key_length == 16);
static_assert(choice_of(62).mode == 8 && choice_of(62).key_length == 32);
static_assert(choice_of(58).mode == 3 && choice_of(58).key_length == 56);
static_assert(choice_of(59).mode == 0);

// A decimal code text: true with its value; false for anything else (a
// sign, blanks, letters, more digits than a code can have).
bool parse_decimal(const char* text, int32_t* value)
{
    if (text == nullptr) {
        *value = 0;
        return true;
    }
    size_t n = 0;
    int32_t v = 0;
    for (; text[n] != '\0'; ++n) {
        if (text[n] < '0' || text[n] > '9' || n >= 6) return false;
        v = v * 10 + (text[n] - '0');
    }
    if (n == 0) return false;
    *value = v;
    return true;
}

int16_t set_result(EngineInstanceState& inst, int16_t code)
{
    inst.uerr_cod = static_cast<uint16_t>(code);
    return code;
}

// Installs a new-file key of length bytes (zeroed, or copied from source).
int16_t install_key(EngineInstanceState& inst, uint32_t mode, const uint8_t* source, uint32_t length)
{
    auto* key = static_cast<uint8_t*>(plat().base.mem_calloc(1, length));
    if (key == nullptr) return NO_MEMORY_ERR;
    if (source != nullptr) std::memcpy(key, source, length);
    inst.new_file_key = key;
    inst.new_file_key_length = length;
    inst.new_file_enc_mode = mode;
    return 0;
}

}  // namespace

void kvReleaseNewFileKey(EngineInstanceState* inst)
{
    if (inst == nullptr) return;
    if (inst->new_file_key != nullptr) {
        kvSecureZero(inst->new_file_key, inst->new_file_key_length);
        plat().base.mem_free(inst->new_file_key);
    }
    inst->new_file_key = nullptr;
    inst->new_file_key_length = 0;
}

int16_t kvSetEncryptionMode(const char* code_text, const void* second, int32_t n)
{
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr) return 47;
    EngineInstanceState& inst = *current;
    kvReleaseNewFileKey(&inst);
    if (n <= 0) return set_result(inst, 0);

    const bool advanced = kvAdvancedEncryption();
    int32_t code = 0;
    if (!parse_decimal(code_text, &code)) return set_result(inst, advanced ? 446 : NOT_SUPPORTED_ERR);

    uint32_t mode = 0;
    uint32_t length = 0;
    const uint8_t* source = nullptr;
    if (code == kCodeFromFile) {
        if (n != 1) return set_result(inst, 116);
        int32_t filno = 0;
        if (!parse_decimal(static_cast<const char*>(second), &filno) || second == nullptr)
            return set_result(inst, 22);
        FCB* f = kvgetfcb(static_cast<int16_t>(filno > 0x7FFF ? -1 : filno));
        if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
        if (f->enc_keylen == 0) return set_result(inst, 0);
        if (!advanced && f->enc_mode > 1) return set_result(inst, NOT_SUPPORTED_ERR);
        mode = f->enc_mode;
        length = f->enc_keylen;
        source = f->enc_key;
    } else if (!advanced && code != 0) {
        return set_result(inst, NOT_SUPPORTED_ERR);
    } else {
        const ModeChoice c = choice_of(code);
        if (c.mode == 0) return set_result(inst, 446);
        mode = c.mode;
        length = code == 0 ? static_cast<uint32_t>(n) : c.key_length;
        source = static_cast<const uint8_t*>(second);
    }

    if (mode >= 2) return set_result(inst, install_key(inst, mode, nullptr, length));
    if (source == nullptr) return set_result(inst, 540);
    // substitution keys have an odd length: an even one loses its last byte
    const uint32_t odd = (length & 1) ? length : length - 1;
    if (odd == 0) return set_result(inst, 0);
    return set_result(inst, install_key(inst, mode, source, odd));
}

int16_t kvSetDefaultFileKey()
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst == nullptr) return 47;
    kvReleaseNewFileKey(inst);
    const uint32_t now = static_cast<uint32_t>(plat().base.now());
    uint8_t key[kClockKeyBytes];
    for (int i = 0; i < 4; ++i) key[i] = static_cast<uint8_t>(now >> (8 * i));
    for (int i = 4; i < kClockKeyBytes; ++i)
        key[i] = static_cast<uint8_t>((key[i % 4] | i) & kClockKeyMask);
    const int16_t rc = install_key(*inst, 1, key, kClockKeyBytes);
    kvSecureZero(key, sizeof key);
    return set_result(*inst, rc);
}

int16_t kvCheckFileKeyWord(uint32_t key_word, uint16_t create_mode, uint32_t x8mode)
{
    EngineInstanceState& inst = kvCur();
    const bool encrypted = (create_mode & 0x800) == 0 && (x8mode & 0x80000000u) == 0 && (x8mode & 0x100) == 0;
    if (key_word != 0 && encrypted && inst.new_file_enc_mode >= 2) return set_result(inst, 749);
    return 0;
}

int16_t kvEncryptSaveSet(EncryptSave* save, int16_t filno)
{
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr) return 47;
    if (save == nullptr) return set_result(*current, 540);
    EngineInstanceState& inst = *current;
    save->key = inst.new_file_key;
    save->key_length = inst.new_file_key_length;
    save->mode = inst.new_file_enc_mode;
    inst.new_file_key = nullptr;
    inst.new_file_key_length = 0;
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(filno));
    const int16_t rc = kvSetEncryptionMode("98", number, 1);
    if (rc != 0) {
        kvEncryptRestore(save);
        inst.uerr_cod = static_cast<uint16_t>(rc);
    }
    return rc;
}

int16_t kvEncryptRestore(EncryptSave* save)
{
    if (save == nullptr) return 0;
    EngineInstanceState& inst = kvCur();
    kvReleaseNewFileKey(&inst);
    inst.new_file_key = save->key;
    inst.new_file_key_length = save->key_length;
    inst.new_file_enc_mode = save->mode;
    save->key = nullptr;
    save->key_length = 0;
    return 0;
}
