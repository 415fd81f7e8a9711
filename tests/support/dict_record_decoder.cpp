#include "support/dict_record_decoder.h"

#include <cstring>
#include <vector>

namespace dictdec {
namespace {

enum class Kind { Int4, Text, Skip };
struct Column {
    Kind kind;
    size_t length;
    std::string Entry::* text;
    uint32_t Entry::* number;
};

std::vector<Column> columns(bool withPhysical)
{
    std::vector<Column> c = {
        {Kind::Int4, 4, nullptr, &Entry::type},
        {Kind::Int4, 4, nullptr, &Entry::status},
        {Kind::Text, 128, &Entry::name, nullptr},
        {Kind::Text, 128, &Entry::link, nullptr},
        {Kind::Int4, 4, nullptr, &Entry::linkNumber},
        {Kind::Text, 255, &Entry::path, nullptr},
        {Kind::Text, 16, &Entry::superExtension, nullptr},
        {Kind::Text, 16, &Entry::dataExtension, nullptr},
        {Kind::Text, 16, &Entry::indexExtension, nullptr},
        {Kind::Int4, 4, nullptr, &Entry::version},
        {Kind::Int4, 4, nullptr, &Entry::counter},
        {Kind::Int4, 4, nullptr, &Entry::uid},
        {Kind::Text, 128, &Entry::owner, nullptr},
    };
    if (withPhysical)
        c.push_back({Kind::Text, 128, &Entry::physicalName, nullptr});
    c.push_back({Kind::Skip, 3257, nullptr, nullptr});
    return c;
}

constexpr size_t kDeleteMarker = 5;

template <class Visit>
size_t walk(bool withPhysical, Visit visit)
{
    size_t at = kDeleteMarker;
    for (const Column& c : columns(withPhysical)) {
        if (c.kind == Kind::Int4)
            at = (at + 3) / 4 * 4;
        visit(c, at);
        at += c.length;
    }
    return at;
}

} // namespace

size_t record_length(bool withPhysical)
{
    return walk(withPhysical, [](const Column&, size_t) {});
}

std::optional<Entry> decode(const uint8_t* image, size_t size, bool withPhysical)
{
    if (image == nullptr || size < record_length(withPhysical))
        return std::nullopt;
    Entry e;
    walk(withPhysical, [&](const Column& c, size_t at) {
        if (c.kind == Kind::Int4) {
            e.*c.number = uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 |
                          uint32_t(image[at + 2]) << 16 | uint32_t(image[at + 3]) << 24;
        } else if (c.kind == Kind::Text) {
            const auto* p = reinterpret_cast<const char*>(image + at);
            e.*c.text = std::string(p, strnlen(p, c.length));
        }
    });
    return e;
}

} // namespace dictdec
