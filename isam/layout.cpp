// Field type codes and the stored record layout: default lengths, padding,
// and the readers of the layout's entries and of the field-name list.
//
// Readers take the wide layout as it is and never read outside its
// image_length; the name walker never reads outside the length it is given.
#include <cstring>

#include "isam/isam.h"

namespace {

// Default length by group (code / 8).
constexpr int8_t kDefaultLength[32] = {0, 1, 1, 1, 2, 2, 4, 4, 4, 4, 4, 4, 8, 19, 0, 0,
                                       0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 0, 0};

}  // namespace

int32_t kvfldsize(uint32_t type, uint32_t length)
{
    if (length != 0) return static_cast<int32_t>(length);
    // 256 and above lie past the table of groups
    if (type >= 256) return type >= 257 && type <= 259 ? 8 : 0;
    if (type <= 105 || type == KV_CURRENCY || type >= 231) return kDefaultLength[type / 8];
    if ((type >= 106 && type <= 145) || type == 177 || type == 193) return -432;
    return 0;
}

uint32_t kvfldpad(uint32_t alignment, uint32_t type, uint32_t offset)
{
    uint32_t mask = 0;
    if (type >= 257 && type <= 259) {
        constexpr uint32_t kAlign[3] = {8, 4, 1};
        mask = (kAlign[type - 257] - 1) & (alignment - 1);
    } else if (type < 257) {
        uint32_t c = type & 7;
        if (c == 0 || c == 2) return 0;
        mask = c == 4 ? (alignment - 1) & 7 : (alignment - 1) & c;
    }
    if (mask == 0) return 0;
    uint32_t m = offset % 16;
    return ((m + mask) & ~mask) - m;
}

const RecordLayoutEntry* kvlayoutentry(const RecordLayoutDef* layout, uint32_t i)
{
    if (layout == nullptr || i >= layout->entry_count) return nullptr;
    uint64_t end = sizeof(RecordLayoutDef) + (uint64_t{i} + 1) * sizeof(RecordLayoutEntry);
    if (end > layout->image_length) return nullptr;
    return reinterpret_cast<const RecordLayoutEntry*>(reinterpret_cast<const uint8_t*>(layout) +
                                                      sizeof(RecordLayoutDef)) +
           i;
}

const RecordLayoutEntry* kvlayoutfield(const RecordLayoutDef* layout, uint32_t field)
{
    if (layout == nullptr || field >= layout->field_count) return nullptr;
    uint32_t first = 0;
    for (uint32_t i = 0;; ++i) {
        const RecordLayoutEntry* e = kvlayoutentry(layout, i);
        if (e == nullptr) return nullptr;
        uint32_t span = uint32_t{e->repeats} + 1;
        if (field < first + span) return e;
        first += span;
    }
}

FieldNameWalker kvfldnames(const void* list, uint32_t length)
{
    return FieldNameWalker{static_cast<const uint8_t*>(list), list == nullptr ? 0 : length, 0,
                           list == nullptr};
}

bool kvfldnamenext(FieldNameWalker* w, const char** name)
{
    *name = nullptr;
    if (w->ended || w->position >= w->length) {
        w->ended = true;
        return false;
    }
    uint32_t n = w->list[w->position];
    // a name entry is its length byte, the name and a NUL: n bytes in all
    if (n == 0 || n > w->length - w->position) {
        w->ended = true;
        return false;
    }
    if (n > 1) {
        // the name must end with its NUL inside the entry
        const char* text = reinterpret_cast<const char*>(w->list + w->position + 1);
        if (w->list[w->position + n - 1] == 0) *name = text;
    }
    w->position += n;
    return true;
}

uint32_t kvfldnamelistlen(const void* list, uint32_t fields)
{
    if (list == nullptr) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(list);
    uint32_t at = 0;
    for (uint32_t i = 0; i < fields && p[at] != 0; ++i) at += p[at];
    return at;
}
