#include "support/reject_codec.h"

namespace rejectcodec {

namespace {

uint32_t u32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}

}  // namespace

bool decode(const std::string& bytes, bool huge, std::vector<Entry>* out)
{
    out->clear();
    const size_t head = huge ? 12 : 8;
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < head) return false;
        Entry e;
        uint64_t high = 0;
        if (huge) {
            high = u32(bytes, at);
            at += 4;
        }
        e.pos = (high << 32) | u32(bytes, at);
        const uint32_t length = u32(bytes, at + 4);
        at += 8;
        if (bytes.size() - at < length) return false;
        e.image.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        out->push_back(std::move(e));
    }
    return true;
}

}  // namespace rejectcodec
