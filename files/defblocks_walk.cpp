// The walk over a data file's indexes after its record layout was stored:
// field segments that need the variable part, and the serial segment, are
// known only once the layout is.
#include "base/instance.h"
#include "files/defblocks_body.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kModeVariable = 0x4;
constexpr int32_t kSerialByField = 257;

bool serial_located(const FCB* f)
{
    return f->serial_seg_offset != 0 && f->serial_seg_offset != 0xFFFF && f->serial_seg_length >= 0;
}

}  // namespace

int16_t kvdeflayoutwalk(int16_t filno, FCB* data)
{
    EngineInstanceState& inst = kvCur();
    if ((inst.isam_flags & kIsamFlagKeyMaps) == 0 || inst.index_lists == nullptr) return 0;
    if (filno < 0 || filno >= inst.key_map_slots) return 0;
    const bool variable = (hdr_filemode(data) & kModeVariable) != 0;
    if (!variable && serial_located(data)) return 0;
    // the field checks report through the ISAM pair; a stored layout is no
    // ISAM failure
    const uint16_t saved_cod = inst.isamerr_cod;
    const uint16_t saved_fil = inst.isamerr_fil;
    const uint16_t* list = inst.index_lists[filno];
    for (int slot = 0; slot < kIndexListSlots; ++slot) {
        const uint16_t keyno = list[slot];
        if (keyno == kIndexListEnd) break;
        if (keyno == kIndexListMember || keyno >= inst.key_map_slots || inst.key_segs[keyno] == nullptr)
            continue;
        const IsamKeySeg* segs = inst.key_segs[keyno];
        for (int s = 0; s < kMaxKeySegs; ++s) {
            const IsamKeySeg& seg = segs[s];
            if (static_cast<uint16_t>(seg.offset) == kKeySegEnd) break;
            const int32_t base = seg.mode & kKeySegModeMask;
            if (variable && ((base >= 12 && base <= 255) || base == kSerialByField) &&
                kvfldpastfix(filno, seg.offset, seg.length) == 1)
                inst.key_maps[keyno].seg_beyond_fixed = 1;
            if (base == kSerialByField && !serial_located(data)) {
                const uint16_t rc = kvsersegpos(data, &data->serial_seg_offset, &data->serial_seg_length,
                                                keyno, s, nullptr);
                if (rc != 0) {
                    inst.uerr_cod = rc;
                    return static_cast<int16_t>(rc);
                }
            }
        }
    }
    inst.isamerr_cod = saved_cod;
    inst.isamerr_fil = saved_fil;
    return 0;
}
