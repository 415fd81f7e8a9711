// Whether a field of a data file's records needs the variable part: the
// fields before it are walked with a running offset over the file's stored
// layout, padded only inside the fixed part.
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"
#include "isam/layout_of.h"

namespace {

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
    const RecordLayoutDef* layout = kvheldlayout(f);
    if (layout == nullptr) return refuse(199, datno);
    if (field_number < 0 || static_cast<uint32_t>(field_number) >= layout->field_count)
        return refuse(433, datno);
    const int64_t fixed = hget16(f, hdroff::kRecLen);
    int64_t offset = 0;
    for (uint32_t field = 0;; ++field) {
        const RecordLayoutEntry* e = kvlayoutfield(layout, field);
        if (e == nullptr) return refuse(433, datno);
        const bool inside = offset < fixed;
        if (field == static_cast<uint32_t>(field_number)) {
            if (!kvvarsizetype(e->type) && inside)
                offset += kvfldpad(layout->alignment, e->type, static_cast<uint32_t>(offset));
            return offset + length > fixed ? 1 : 0;
        }
        if (kvvarsizetype(e->type) || !inside) return 1;
        offset += kvfldpad(layout->alignment, e->type, static_cast<uint32_t>(offset)) + e->length;
    }
}
