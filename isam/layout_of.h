// What the key routines read of a data file's stored record layout: the
// layout its FCB holds, and the field types whose size only a record image
// tells.
#pragma once

#include <cstdint>

#include "files/fcb.h"
#include "isam/isam.h"

// The data file's record layout when the FCB holds a whole head and the
// layout's stated length fits what it holds, else null.
inline const RecordLayoutDef* kvheldlayout(const FCB* f)
{
    if (f->layout == nullptr || f->layoutlen < sizeof(RecordLayoutDef)) return nullptr;
    const auto* layout = reinterpret_cast<const RecordLayoutDef*>(f->layout);
    if (layout->image_length > f->layoutlen) return nullptr;
    return layout;
}

// True for the field types measured from the image: delimited and
// prefixed strings, 8-bit and 16-bit.
inline bool kvvarsizetype(uint32_t type)
{
    switch (type) {
    case KV_STRING:
    case KV_PSTRING:
    case KV_2STRING:
    case KV_4STRING:
    case 185:
    case 201: return true;
    default: return false;
    }
}
