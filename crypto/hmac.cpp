#include "crypto/hmac.h"

#include <cstring>

#include "crypto/secure_zero.h"

void kvHmacSha256Init(HmacSha256Context* context, const void* key, size_t key_length)
{
    uint8_t block[64] = {};
    if (key_length > sizeof block) {
        ShaContext hash;
        kvShaInit(&hash, 32);
        const auto* k = static_cast<const uint8_t*>(key);
        while (key_length > 0) {
            uint32_t piece = key_length > 0x40000000 ? 0x40000000 : static_cast<uint32_t>(key_length);
            kvShaUpdate(&hash, k, piece);
            k += piece;
            key_length -= piece;
        }
        kvShaFinal(block, &hash);
    } else if (key_length > 0) {
        std::memcpy(block, key, key_length);
    }
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i)
        pad[i] = block[i] ^ 0x36;
    kvShaInit(&context->inner, 32);
    kvShaUpdate(&context->inner, pad, 64);
    for (int i = 0; i < 64; ++i)
        pad[i] = block[i] ^ 0x5c;
    kvShaInit(&context->outer, 32);
    kvShaUpdate(&context->outer, pad, 64);
    kvSecureZero(pad, sizeof pad);
    kvSecureZero(block, sizeof block);
}

void kvHmacSha256Update(HmacSha256Context* context, const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        uint32_t piece = length > 0x40000000 ? 0x40000000 : static_cast<uint32_t>(length);
        kvShaUpdate(&context->inner, p, piece);
        p += piece;
        length -= piece;
    }
}

void kvHmacSha256Final(uint8_t* mac, HmacSha256Context* context)
{
    uint8_t inner[32];
    kvShaFinal(inner, &context->inner);
    kvShaUpdate(&context->outer, inner, sizeof inner);
    kvShaFinal(mac, &context->outer);
    kvSecureZero(inner, sizeof inner);
    kvSecureZero(context, sizeof *context);
}

void kvHmacSha256(const void* key, size_t key_length, const void* data, size_t length,
                  uint8_t* mac)
{
    HmacSha256Context context;
    kvHmacSha256Init(&context, key, key_length);
    kvHmacSha256Update(&context, data, length);
    kvHmacSha256Final(mac, &context);
}

bool kvMacEqual(const void* a, const void* b, size_t length)
{
    const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
    const volatile uint8_t* y = static_cast<const volatile uint8_t*>(b);
    uint8_t diff = 0;
    for (size_t i = 0; i < length; ++i)
        diff |= x[i] ^ y[i];
    return diff == 0;
}
