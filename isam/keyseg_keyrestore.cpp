// A whole key back to the value bytes of its segments.
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"
#include "isam/keyseg.h"
#include "isam/layout_of.h"

namespace {

constexpr uint16_t kBadFile = 80;

}  // namespace

uint8_t* kvkeyrestore(int16_t keyno, uint8_t* key)
{
    EngineInstanceState& inst = kvCur();
    if (key == nullptr || keyno < 0 || keyno >= inst.key_map_slots || inst.key_maps == nullptr ||
        inst.key_segs == nullptr || inst.key_segs[keyno] == nullptr || kvgetfcb(keyno) == nullptr) {
        kvisamerr(kBadFile, keyno);
        return nullptr;
    }
    const int16_t datno = inst.key_maps[keyno].kv_rvmap;
    if (datno < 0) {
        kvisamerr(kBadFile, keyno);
        return nullptr;
    }
    const FCB* data = kvgetfcb(datno);
    if (data == nullptr) {
        kvisamerr(inst.uerr_cod, datno);
        return nullptr;
    }
    const RecordLayoutDef* layout = kvheldlayout(data);
    const IsamKeySeg* segs = inst.key_segs[keyno];
    uint8_t* at = key;
    for (int s = 0; s < kMaxKeySegs && segs[s].offset != -1; ++s) {
        const uint16_t rc = KeySegmentRestore(segs[s].offset, segs[s].mode, segs[s].length, at, layout);
        if (rc != 0) {
            inst.uerr_cod = rc;
            kvisamerr(rc, keyno);
            return nullptr;
        }
        at += segs[s].length;
    }
    return key;
}
