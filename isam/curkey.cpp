// The current key image of an index: reading it (rebuilt by one re-read of
// the current record when stale), building it from a record image and
// setting it from a key.
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "isam/currec.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/keyasm.h"

namespace {

constexpr uint32_t kRecordUpdateUnderWay = 0x8;   // opflags2
constexpr int16_t kRereadNoIndex = -2;

uint8_t*& slot_image(FCB* f, int32_t slot)
{
    return slot == kSlotAlternate ? f->workkey2 : f->workkey1;
}

uint16_t& slot_state(FCB* f, int32_t slot)
{
    return slot == kSlotAlternate ? f->altkey_state : f->curkey_state;
}

// The data file of an index by its key map, -1 when there is none.
int16_t data_file_of(int16_t keyno)
{
    const EngineInstanceState& inst = kvCur();
    if (inst.key_maps == nullptr || keyno < 0 || keyno >= inst.key_map_slots) return -1;
    return inst.key_maps[keyno].kv_rvmap;
}

}  // namespace

void* kvcurkey(int16_t keyno, void* buffer, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(keyno);
    if (f == nullptr) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    if (!currec::is_index(f) || f->workkey1 == nullptr) {
        if (length != nullptr) *length = 0;
        inst.uerr_cod = 48;
        return nullptr;
    }
    for (int pass = 0;; ++pass) {
        const uint16_t state = f->curkey_state;
        if (state == kKeyStateValid) {
            const uint32_t k = currec::key_length(f);
            if (length != nullptr) *length = k;
            inst.uerr_cod = 0;
            if (buffer == nullptr) return f->workkey1;
            std::memcpy(buffer, f->workkey1, k);
            return buffer;
        }
        if (length != nullptr) *length = 0;
        switch (state) {
        case kKeyStateFailed: inst.uerr_cod = 893; return nullptr;
        case kKeyStateNone: inst.uerr_cod = 894; return nullptr;
        case kKeyStateReread: {
            if (pass > 0) {
                inst.uerr_cod = 892;
                return nullptr;
            }
            const bool updating = (inst.opflags2 & kRecordUpdateUnderWay) != 0;
            const int16_t rc = kvrereadcur(data_file_of(keyno), updating ? kRereadNoIndex : keyno);
            if (rc != 0) {
                inst.uerr_cod = static_cast<uint16_t>(rc);
                return nullptr;
            }
            break;
        }
        default: inst.uerr_cod = 0; return nullptr;
        }
    }
}

void* kvGetCurrentKey(int16_t keyno, void* buffer, uint32_t* length)
{
    void* key = kvcurkey(keyno, buffer, length);
    kvisamerr(kvCur().uerr_cod, keyno);
    return key;
}

uint8_t* kvbuildcurkey(int16_t keyno, uint8_t* image, uint32_t pos_high, uint32_t pos_low, int32_t slot,
                       int32_t record_length)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(keyno);
    if (f == nullptr) {
        kvisamerr(inst.uerr_cod, keyno);
        return nullptr;
    }
    uint8_t* target = slot_image(f, slot);
    if (target == nullptr) {
        slot_state(f, slot) = kKeyStateFailed;
        kvisamerr(48, keyno);
        return nullptr;
    }
    // only this build's error may decide between "failed" and "no key"
    inst.isamerr_cod = 0;
    inst.high_word = pos_high;
    const int32_t built = kvkeyfromrec(keyno, image, target, pos_low, record_length);
    if (built > 0) {
        slot_state(f, slot) = kKeyStateValid;
        return target;
    }
    slot_state(f, slot) = inst.isamerr_cod != 0 ? kKeyStateFailed : kKeyStateNone;
    return nullptr;
}

uint8_t* kvsetcurkey(int16_t keyno, FCB* index_fcb, const uint8_t* key, int32_t slot, uint16_t wanted)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = index_fcb != nullptr ? index_fcb : kvgetfcb(keyno);
    if (f == nullptr) return nullptr;
    uint8_t* target = slot_image(f, slot);
    if (wanted == kKeyStateNone && inst.isamerr_cod != 0) {
        slot_state(f, slot) = kKeyStateFailed;
        return nullptr;
    }
    if (wanted == kKeyStateValid) {
        if (target == nullptr || key == nullptr) {
            slot_state(f, slot) = kKeyStateFailed;
            return nullptr;
        }
        if (key != target) std::memcpy(target, key, currec::key_length(f));
    }
    slot_state(f, slot) = wanted;
    return wanted == kKeyStateValid ? target : nullptr;
}
