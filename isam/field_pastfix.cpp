// Whether a field of a data file's records needs the variable part: the
// fields before it are walked with a running offset over the file's stored
// layout, padded only inside the fixed part.
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"

namespace {

// The types whose size is read from the image.
bool variable_size(uint16_t type)
{
    return type == KV_STRING || type == KV_PSTRING || type == KV_2STRING || type == 201 ||
           type == KV_4STRING || type == 185;
}

int16_t refuse(uint16_t code, int16_t datno)
{
    kvisamerr(code, datno);
    return static_cast<int16_t>(-static_cast<int32_t>(code));
}

}  // namespace

int16_t kvfldpastfix(int16_t datno, int16_t field_number, int16_t length)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return refuse(inst.uerr_cod, datno);
    if (f->layout == nullptr || f->layoutlen < sizeof(RecordLayoutDef)) return refuse(199, datno);
    const auto* layout = reinterpret_cast<const RecordLayoutDef*>(f->layout);
    // a head that claims more than the FCB holds is no usable layout
    if (layout->image_length > f->layoutlen) return refuse(199, datno);
    if (field_number < 0 || static_cast<uint32_t>(field_number) >= layout->field_count)
        return refuse(433, datno);
    const int64_t fixed = hget16(f, hdroff::kRecLen);
    int64_t offset = 0;
    for (uint32_t field = 0;; ++field) {
        const RecordLayoutEntry* e = kvlayoutfield(layout, field);
        if (e == nullptr) return refuse(433, datno);
        const bool inside = offset < fixed;
        if (field == static_cast<uint32_t>(field_number)) {
            if (!variable_size(e->type) && inside)
                offset += kvfldpad(layout->alignment, e->type, static_cast<uint32_t>(offset));
            return offset + length > fixed ? 1 : 0;
        }
        if (variable_size(e->type) || !inside) return 1;
        offset += kvfldpad(layout->alignment, e->type, static_cast<uint32_t>(offset)) + e->length;
    }
}
