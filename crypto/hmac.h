// HMAC-SHA-256 (RFC 2104 over SHA-256).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/sha.h"

constexpr size_t kHmacSha256Bytes = 32;

struct HmacSha256Context {
    ShaContext inner;
    ShaContext outer;
};

// Any key length (keys over 64 bytes are hashed first, as RFC 2104 says).
void kvHmacSha256Init(HmacSha256Context* context, const void* key, size_t key_length);
void kvHmacSha256Update(HmacSha256Context* context, const void* data, size_t length);
// Writes the 32-byte tag and wipes the context.
void kvHmacSha256Final(uint8_t* mac, HmacSha256Context* context);
// The whole computation in one call.
void kvHmacSha256(const void* key, size_t key_length, const void* data, size_t length,
                  uint8_t* mac);
// Compares two tags in time that does not depend on where they differ;
// true when the length bytes are equal.
bool kvMacEqual(const void* a, const void* b, size_t length);
