// The instance's encryption work buffer: one zeroed heap block that only
// grows, owned by the current instance (encode_work_buffer and its size in
// encode_work_size). Behind the work bytes the block keeps the cipher
// context of the last key the page encoder set up, so that a run of pages
// under one file key expands the key once; it lives, and is wiped, with the
// block.
//
// Invariant: encode_work_size is the size of encode_work_buffer's work
// bytes whenever the buffer is set, and 0 when it is not; the kept context
// sits at kept_offset(encode_work_size). A larger block is allocated before
// the old one is given up, so a failed growth leaves the old block and its
// size in place and a later request it can serve still gets it. A kept
// context is used only when its mode, key length and key bytes are the
// caller's.
#include <cstring>

#include "base/instance.h"
#include "crypto/cipher.h"
#include "crypto/encoder.h"
#include "crypto/secure_zero.h"
#include "platform/seam.h"

namespace {

constexpr uint32_t kKeptKeyMax = 64;

struct KeptSchedule {
    uint32_t valid;
    int mode;
    uint32_t key_length;
    uint8_t key[kKeptKeyMax];
    CipherContext context;
};

constexpr size_t kept_offset(uint32_t size)
{
    return (static_cast<size_t>(size) + 63) & ~size_t{63};
}

constexpr size_t block_bytes(uint32_t size)
{
    return kept_offset(size) + sizeof(KeptSchedule);
}

KeptSchedule* kept()
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst == nullptr || inst->encode_work_buffer == nullptr) return nullptr;
    return reinterpret_cast<KeptSchedule*>(inst->encode_work_buffer + kept_offset(inst->encode_work_size));
}

bool holds(const KeptSchedule* k, int mode, const uint8_t* key, uint32_t key_length)
{
    return k->valid != 0 && k->mode == mode && k->key_length == key_length &&
           std::memcmp(k->key, key, key_length) == 0;
}

} // namespace

uint8_t* kvEncryptWorkBuffer(uint32_t size)
{
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr) return nullptr;
    EngineInstanceState& inst = *current;
    if (inst.encode_work_buffer != nullptr && inst.encode_work_size >= size) return inst.encode_work_buffer;
    auto* block = static_cast<uint8_t*>(plat().base.mem_calloc(1, block_bytes(size)));
    if (block == nullptr) return nullptr;
    if (inst.encode_work_buffer != nullptr) {
        kvSecureZero(inst.encode_work_buffer, block_bytes(inst.encode_work_size));
        plat().base.mem_free(inst.encode_work_buffer);
    }
    inst.encode_work_buffer = block;
    inst.encode_work_size = size;
    return block;
}

void kvFreeEncryptWorkBuffer(uint8_t** cell)
{
    if (cell == nullptr) return;
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current != nullptr && *cell == current->encode_work_buffer) {
        // the block may hold the last unit that went through the cipher,
        // and holds the kept key schedule
        if (*cell != nullptr) kvSecureZero(*cell, block_bytes(current->encode_work_size));
        current->encode_work_size = 0;
    }
    plat().base.mem_free(*cell);
    *cell = nullptr;
}

CipherContext* kvEncodeSchedule(int mode, const uint8_t* key, uint32_t key_length)
{
    KeptSchedule* k = kept();
    if (k == nullptr || key == nullptr || key_length > kKeptKeyMax) return nullptr;
    if (holds(k, mode, key, key_length)) return &k->context;
    kvSecureZero(k, sizeof *k);
    if (kvCipherInit(&k->context, mode, kCipherCbc, key, static_cast<int>(key_length), nullptr, 0) != 0) {
        kvSecureZero(k, sizeof *k);
        return nullptr;
    }
    k->mode = mode;
    k->key_length = key_length;
    std::memcpy(k->key, key, key_length);
    k->valid = 1;
    return &k->context;
}

void kvForgetEncodeSchedule(const uint8_t* key, uint32_t key_length)
{
    KeptSchedule* k = kept();
    if (k == nullptr || key == nullptr || key_length > kKeptKeyMax) return;
    if (k->valid != 0 && k->key_length == key_length && std::memcmp(k->key, key, key_length) == 0)
        kvSecureZero(k, sizeof *k);
}
