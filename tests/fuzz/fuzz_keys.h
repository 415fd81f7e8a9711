// The master password the key-file targets' seeds are made with, and the
// key derivation from it computed with OpenSSL's MD5, apart from the
// engine's.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>

namespace kvfuzz {

inline const std::string kPassword = "fuzz master password";

inline std::string md5(const std::string& data)
{
    unsigned char out[16];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(out), 16);
}

// D1 = MD5(password); D(k+1) = MD5(password || Dk || k as 4 bytes LE); the
// key is D1 || D2 || ... cut to length bytes.
inline std::string derive_key(const std::string& password, int length)
{
    std::string key;
    std::string d = md5(password);
    for (uint32_t k = 1; static_cast<int>(key.size()) < length; ++k) {
        key += d;
        const char counter[4] = {static_cast<char>(k), static_cast<char>(k >> 8),
                                 static_cast<char>(k >> 16), static_cast<char>(k >> 24)};
        d = md5(password + d + std::string(counter, 4));
    }
    return key.substr(0, static_cast<size_t>(length));
}

}  // namespace kvfuzz
