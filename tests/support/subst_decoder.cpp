#include "support/subst_decoder.h"

namespace {

uint8_t inverse_mod_256(uint8_t b)
{
    for (unsigned x = 1; x < 256; x += 2)
        if (static_cast<uint8_t>(x * b) == 1) return static_cast<uint8_t>(x);
    return 0;   // b even: no inverse
}

} // namespace

std::string subst_decode(const std::string& stored, uint32_t first_position, const std::string& key,
                         uint8_t a, uint8_t b)
{
    const uint8_t binv = inverse_mod_256(b);
    std::string out(stored.size(), '\0');
    for (size_t i = 0; i < stored.size(); ++i) {
        uint32_t p = first_position + static_cast<uint32_t>(i);
        uint8_t y = static_cast<uint8_t>(stored[i]);
        uint8_t idx = static_cast<uint8_t>((a - y) * binv);   // A - B*idx = y
        uint8_t k = static_cast<uint8_t>(key[p % key.size()]);
        out[i] = static_cast<char>(static_cast<uint8_t>(idx - (p & 255) - k));
    }
    return out;
}

std::string subst_encode(const std::string& plain, uint32_t first_position, const std::string& key,
                         uint8_t a, uint8_t b)
{
    std::string out(plain.size(), '\0');
    for (size_t i = 0; i < plain.size(); ++i) {
        uint32_t p = first_position + static_cast<uint32_t>(i);
        uint8_t idx = static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) + (p & 255) +
                                           static_cast<uint8_t>(key[p % key.size()]));
        out[i] = static_cast<char>(static_cast<uint8_t>(a - b * idx));
    }
    return out;
}
