// Making a record the current ISAM record of its data file: the position,
// every index's current key image and the identity value.
//
// Invariants kept here: after a call that passed the data file's checks
// the position words are the ones given; an index's curkey_state is 1
// exactly when workkey1 holds the record's key in that index, and the
// B-tree current key (curkey) equals workkey1 for every index whose image
// was built or kept; the stale bit is set whenever an image could not be
// built.
#include <cstring>

#include "base/instance.h"
#include "files/dar.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/currec.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/layout_of.h"

namespace {

constexpr uint16_t kAllIndexes = 0xFFFF;
constexpr uint16_t kLocateErr = 445;

// The error the call reports at its end: the last one met wins.
struct Remembered {
    uint16_t code = 0;
    int16_t file = 0;
    void set(uint16_t c, int16_t f)
    {
        code = c;
        file = f;
    }
};

// After the current key image was built or kept: a B-tree without a current
// node takes the header's node position (a step then searches from the
// image), and the image becomes the B-tree's current key.
void follow_image(FCB* idx)
{
    if (idx->curleaf_low == 0 && idx->curleaf_high == 0) {
        idx->curleaf_low = idx->hdrpos2_low;
        idx->curleaf_high = idx->hdrpos2_high;
        idx->curslot = 1;
    }
    if (idx->curkey != nullptr && idx->workkey1 != nullptr) {
        std::memcpy(idx->curkey, idx->workkey1, currec::key_length(idx));
    }
}

// The identity field of the record image: its address and length, or null.
const uint8_t* locate_identity(const FCB* data, const uint8_t* desc, uint8_t* image, uint32_t length,
                               uint32_t* width)
{
    const auto offset = static_cast<int32_t>(rd32(desc + daroff::kOffset));
    if (offset >= 0) {
        const uint32_t used = rd32(desc + daroff::kLength);
        if (used < 1 || used > 8 || static_cast<uint64_t>(offset) + used > length) return nullptr;
        *width = used;
        return image + offset;
    }
    const RecordLayoutDef* layout = kvheldlayout(data);
    if (layout == nullptr) return nullptr;
    EngineInstanceState& inst = kvCur();
    const uint16_t kept = inst.uerr_cod;
    uint32_t field_length = 0;
    uint32_t variable = 0;
    const uint8_t* p = kvfldloc(image, layout, &field_length, &variable, static_cast<int32_t>(length),
                                hget16(data, hdroff::kRecLen), static_cast<int32_t>(rd32(desc + daroff::kField)));
    inst.uerr_cod = kept;
    if (p == nullptr) return nullptr;
    if (field_length > 8) field_length = 8;
    // the value must lie wholly inside the record
    if (field_length == 0 || static_cast<uint64_t>(p - image) + field_length > length) return nullptr;
    *width = field_length;
    return p;
}

}  // namespace

uint16_t kvsetcurrentx(uint16_t datno, uint32_t pos_low, uint8_t* image, uint32_t length, uint16_t only,
                       int16_t skip)
{
    EngineInstanceState& inst = kvCur();
    uint32_t pos_high = inst.high_word;
    const auto d = static_cast<int16_t>(datno);
    uint16_t rc = 0;
    FCB* data = currec::data_file(d, &rc);
    if (data == nullptr) return rc;

    Remembered error;
    uint32_t member = 0;
    if (currec::is_partition_host(data)) {
        uint32_t partition = 0;
        if (kvunfoldpartno(data, &pos_high, &partition, 0) < 0) {
            error.set(inst.uerr_cod != 0 ? inst.uerr_cod : uint16_t{724}, d);
        }
        member = partition;
    } else if (!hdr_is_huge(data)) {
        pos_high = 0;
    }

    int32_t selected = only == kAllIndexes ? -1 : static_cast<int16_t>(only);
    if (selected == -1 && inst.reread_buffer_len < 0) selected = ~inst.reread_buffer_len;
    if (length == 0) length = hget16(data, hdroff::kRecLen);

    if (image != nullptr) {
        bool failed = false;
        currec::for_each_index(d, [&](int16_t keyno) {
            FCB* idx = kvgetfcb(keyno);
            if (idx == nullptr) {
                error.set(inst.uerr_cod, keyno);
                failed = true;
                return true;
            }
            if (selected == -2 && idx->curkey_state == kKeyStateReread) return true;
            if (selected >= 0 && keyno != selected) {
                idx->curkey_state = kKeyStateReread;
                return true;
            }
            if (keyno != skip) {
                if (kvbuildcurkey(keyno, image, pos_high, pos_low, kSlotCurrent,
                                  static_cast<int32_t>(length)) == nullptr) {
                    if (idx->curkey_state != kKeyStateNone) {
                        error.set(inst.isamerr_cod, static_cast<int16_t>(inst.isamerr_fil));
                        failed = true;
                    }
                    return true;
                }
            }
            follow_image(idx);
            return true;
        });
        // every image is now this record's, built or marked for a rebuild
        data->isam_flagword &= ~kIsamKeysFromContext;
        if (failed) {
            data->isam_flagword |= kIsamKeysStale;
        } else if (error.code == 0) {
            data->isam_flagword &= ~kIsamKeysStale;
        }
    } else {
        currec::for_each_index(d, [&](int16_t keyno) {
            if (FCB* idx = kvgetfcb(keyno)) idx->curkey_state = kKeyStateFailed;
            return true;
        });
        data->isam_flagword |= kIsamKeysStale;
    }

    FCB* keeper = currec::identity_fcb(data);
    if (const uint8_t* desc = kvIdentityDescriptor(keeper)) {
        uint32_t width = 0;
        const uint8_t* value = image != nullptr ? locate_identity(data, desc, image, length, &width) : nullptr;
        if (value != nullptr) {
            uint64_t bytes = 0;
            std::memcpy(&bytes, value, width);
            keeper->isam_pos[0] = bytes;
            keeper->isam_posflags[0] = static_cast<uint8_t>(width);
        } else {
            keeper->isam_posflags[0] = 0;
            if (error.code == 0) error.set(kLocateErr, d);
        }
    }

    data->isam_curpos = (static_cast<uint64_t>(pos_high) << 32) | pos_low;
    if (currec::is_partition_host(data)) data->isam_member = member;

    inst.uerr_cod = error.code;
    if (error.code == 0) {
        inst.isamerr_cod = 0;
        return 0;
    }
    return kvisamerr(error.code, error.file);
}

uint16_t kvSetCurrentRecord(uint16_t datno, uint32_t pos_low, uint8_t* image, uint32_t length)
{
    return kvsetcurrentx(datno, pos_low, image, length, kAllIndexes, -1);
}
