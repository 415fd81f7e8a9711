// Key finishing (kvkeyfinish): every segment of an assembled key turned in
// place into its byte-comparable form, and the record position appended
// for an index that allows duplicates; the target keys of searches and the
// key-of-a-record wrappers over assembly and finishing.
//
// Invariants:
// - The position's high word is taken from the instance's high-word cell
//   before anything else can change it.
// - The suffix is 4 bytes (low word) or, for a data file with 8-byte
//   positions, 8 bytes (high word, then low word), each most significant
//   byte first, right after the last segment.
#include <cstring>
#include <vector>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/keyplan.h"
#include "isam/keyseg.h"
#include "isam/layout_of.h"

namespace {

constexpr uint16_t kBadFileErr = 80;
constexpr int32_t kShortSegment = 256;   // extended conversions of longer segments use the heap

uint8_t* refuse(uint16_t code, int16_t file)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = code;
    kvisamerr(code, file);
    return nullptr;
}

void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Converts the len key bytes at p in place through the segment's extended
// definition: 0 or the conversion's code.
uint16_t convert_in_place(int16_t keyno, int32_t segno, IsamKeySeg& seg, uint8_t* p)
{
    const int32_t len = seg.length;
    uint8_t small[kShortSegment];
    std::vector<uint8_t> large;
    uint8_t* source = small;
    if (len > kShortSegment) {
        large.resize(static_cast<size_t>(len));
        source = large.data();
    }
    std::memcpy(source, p, static_cast<size_t>(len));
    return kvksegapplyseg(keyno, segno, seg.mode, &seg.ext_slot, nullptr, source, source + len - 1, len, p);
}

}  // namespace

uint8_t* kvkeyfinish(int16_t keyno, int16_t datno, FCB* index_fcb, FCB* data_fcb, uint8_t* key,
                     uint32_t pos_low, int32_t append, int32_t extended)
{
    (void)index_fcb;
    EngineInstanceState& inst = kvCur();
    const uint32_t pos_high = inst.high_word;
    if (const KeyPlan* plan = kvkeyplan(keyno); plan != nullptr && key != nullptr) {
        const int32_t done = kvkeyplanfinish(*plan, datno, data_fcb, key, pos_high, pos_low, append);
        if (done != 0) return done > 0 ? key : nullptr;
    }
    if (key == nullptr || keyno < 0 || keyno >= inst.key_map_slots || inst.key_maps == nullptr ||
        inst.key_segs == nullptr || inst.key_segs[keyno] == nullptr)
        return refuse(kBadFileErr, keyno);
    const uint16_t saved = inst.uerr_cod;
    FCB* index = kvgetfcb(keyno);
    if (index == nullptr) return refuse(kBadFileErr, keyno);
    inst.uerr_cod = saved;
    if (datno < 0) {
        datno = inst.key_maps[keyno].kv_rvmap;
        if (datno < 0) return refuse(kBadFileErr, keyno);
    }
    if (data_fcb == nullptr) {
        data_fcb = kvgetfcb(datno);
        if (data_fcb == nullptr) return refuse(inst.uerr_cod, datno);
    }
    const RecordLayoutDef* layout = kvheldlayout(data_fcb);
    const uint8_t* collate = index->defblock;

    IsamKeySeg* segs = inst.key_segs[keyno];
    int64_t at = 0;
    for (int32_t s = 0; s < kMaxKeySegs; ++s) {
        IsamKeySeg& seg = segs[s];
        if (static_cast<uint16_t>(seg.offset) == kKeySegEnd) break;
        if (seg.length < 0) return refuse(446, keyno);
        uint8_t* p = key + at;
        if (extended != 0 && (seg.mode & (kSegExtended | kSegWideChars)) != 0 && seg.length > 0) {
            if (uint16_t rc = convert_in_place(keyno, s, seg, p); rc != 0) return refuse(rc, keyno);
        }
        const uint16_t rc = KeySegmentTransform(static_cast<uint16_t>(seg.offset), seg.mode, seg.length, p,
                                                collate, layout, keyno, s);
        if (rc != 0) return refuse(rc, keyno);
        at += seg.length;
    }
    if (append != 0 && index->dupflag == 1) {
        uint8_t* suffix = key + at;
        if (hdr_is_huge(data_fcb)) {
            put_be32(suffix, pos_high);
            suffix += 4;
        }
        put_be32(suffix, pos_low);
    }
    inst.uerr_cod = 0;
    inst.isamerr_cod = 0;
    return key;
}

uint8_t* kvkeyfinishx(int16_t keyno, uint8_t* key, uint32_t pos_low, int32_t append, int32_t extended)
{
    return kvkeyfinish(keyno, -1, nullptr, nullptr, key, pos_low, append, extended);
}

uint8_t* kvtargetkey(int16_t keyno, uint8_t* key)
{
    kvCur().high_word = 0;
    return kvkeyfinish(keyno, -1, nullptr, nullptr, key, 0, 1, 1);
}

uint8_t* kvtargetkeymax(int16_t keyno, uint8_t* key)
{
    kvCur().high_word = 0xFFFFFFFFu;
    return kvkeyfinish(keyno, -1, nullptr, nullptr, key, 0xFFFFFFFFu, 1, 1);
}

namespace {

// A record's key by the index's plan: the wrappers' result, or
// kKeyPlanDecline when the general path must build it.
int32_t planned_key(int16_t keyno, int16_t datno, FCB* index_fcb, FCB* data_fcb, uint8_t* image, uint8_t* key,
                    int32_t key_len, uint32_t pos_low, int32_t record_len, int32_t options)
{
    const KeyPlan* plan = kvkeyplan(keyno);
    if (plan == nullptr) return kKeyPlanDecline;
    return kvkeyplankey(*plan, datno, index_fcb, data_fcb, image, key, key_len, pos_low, record_len, options);
}

}  // namespace

int32_t kvkeyfromrecn(int16_t keyno, int16_t datno, FCB* index_fcb, FCB* data_fcb, uint8_t* image,
                      uint8_t* key, int32_t key_len, uint32_t pos_low, int32_t record_len)
{
    if (const int32_t planned = planned_key(keyno, datno, index_fcb, data_fcb, image, key, key_len, pos_low,
                                            record_len, 0);
        planned != kKeyPlanDecline)
        return planned;
    const int32_t len = kvbuildkey(keyno, datno, index_fcb, data_fcb, image, key, key_len, record_len, 0);
    if (len <= 0) return 0;
    // a null data FCB made assembly take the data file from the map
    if (data_fcb == nullptr) datno = -1;
    if (kvkeyfinish(keyno, datno, index_fcb, data_fcb, key, pos_low, 1, 0) == nullptr) return 0;
    return len;
}

int32_t kvkeyfromrec(int16_t keyno, uint8_t* image, uint8_t* key, uint32_t pos_low, int32_t record_len)
{
    if (const int32_t planned = kvkeyplanrecord(keyno, image, key, pos_low, record_len, 0);
        planned != kKeyPlanDecline)
        return planned;
    return kvkeyfromrecn(keyno, -1, nullptr, nullptr, image, key, -1, pos_low, record_len);
}

int32_t kvkeyfromrecx(int16_t keyno, uint8_t* image, uint8_t* key, uint32_t pos_low, int32_t record_len,
                      int32_t flags)
{
    const int32_t options = (flags & 1) != 0 ? kKeyNoCondition : 0;
    if (const int32_t planned = kvkeyplanrecord(keyno, image, key, pos_low, record_len, options);
        planned != kKeyPlanDecline)
        return planned;
    const int32_t len = kvbuildkey(keyno, -1, nullptr, nullptr, image, key, -1, record_len, options);
    if (len <= 0) return 0;
    if (kvkeyfinish(keyno, -1, nullptr, nullptr, key, pos_low, 1, 0) == nullptr) return 0;
    return len;
}

int32_t kvbuildkeyraw(int16_t keyno, uint8_t* image, uint8_t* key, int32_t record_len, int32_t options)
{
    return kvbuildkey(keyno, -1, nullptr, nullptr, image, key, -1, record_len, options);
}
