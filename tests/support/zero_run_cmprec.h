// A record-compression module for the tests that packs zero runs only: a
// run of n zero bytes (1 to 255) becomes the pair 0x00 n, every other byte
// stays as it is. A record without zeros but for one run of k zeros packs
// to exactly its length - k + 2: k = 6 gives length - 4 (stored
// compressed), k = 5 length - 3 (stored as it is).
//
// It is bound as the plug-in library kZeroRunLibrary: while a guard lives,
// the platform seam's library loader hands out its eight entry points for
// that name (other names go to the real loader). Select it with
// kvSETCOMPRESS(kZeroRunType, 1, kZeroRunLibrary, nullptr, 0).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/seam.h"

namespace zerorun {

constexpr const char* kZeroRunLibrary = "kvzerorun";
constexpr uint32_t kZeroRunType = 2;   // a plug-in library's compression type

std::vector<uint8_t> pack(const std::vector<uint8_t>& in);
// The image, or none for bytes that are not a packed image.
std::optional<std::vector<uint8_t>> unpack(const std::vector<uint8_t>& in);

class ZeroRunModule {
public:
    ZeroRunModule();
    ~ZeroRunModule() = default;
    ZeroRunModule(const ZeroRunModule&) = delete;
    ZeroRunModule& operator=(const ZeroRunModule&) = delete;

private:
    SeamGuard seam_;
};

}  // namespace zerorun
