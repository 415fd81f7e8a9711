// The keys of a record just added: one entry per index that gives the
// record a key, all of them or none.
//
// Invariant: when kvisamaddkeys returns an error, no index holds an entry
// at the new position that this call made and the new record is freed;
// when it returns 0, every index that gives the record a key holds it, and
// each index's saved key image (state 1) is that key until the record
// becomes current.
#include "isam/upkeep.h"

#include "isam/upkeep_common.h"

namespace {

// The FCB whose identity value an add captures: the data file's own valid
// descriptor, else a partition member's host's. Null (no capture) when
// there is neither; *rc 733 for a member without its host.
FCB* add_identity_keeper(FCB* data, uint8_t** desc, uint16_t* rc)
{
    *rc = 0;
    if ((*desc = kvIdentityDescriptor(data)) != nullptr) return data;
    if ((hdr_xmode(data) & currec::kPartitionMember) == 0) return nullptr;
    if (data->pt_host == nullptr) {
        *rc = upkeep::kMemberWithoutHostErr;
        return nullptr;
    }
    *desc = kvIdentityDescriptor(data->pt_host);
    return *desc != nullptr ? data->pt_host : nullptr;
}

}  // namespace

uint16_t kvisamaddkeys(int16_t datno, uint8_t* image, uint32_t pos_high, uint32_t pos_low,
                       uint32_t record_length)
{
    EngineInstanceState& inst = kvCur();
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) return kvisamerr(inst.uerr_cod, datno);

    uint8_t* desc = nullptr;
    uint16_t rc = 0;
    if (FCB* keeper = add_identity_keeper(data, &desc, &rc)) {
        rc = upkeep::capture_identity(keeper, desc, image, record_length, false);
    }
    if (rc != 0) {
        kvisamerr(rc, datno);
        kvisamundo(kUndoAdd, datno, 0, pos_high, pos_low, pos_high, pos_low);
        return inst.isamerr_cod;
    }

    int32_t failed_slot = -1;
    upkeep::walk(datno, [&](int32_t slot, int16_t keyno) {
        const uint8_t* key =
            kvbuildcurkey(keyno, image, pos_high, pos_low, kSlotAlternate, static_cast<int32_t>(record_length));
        if (key == nullptr) {
            if (inst.isamerr_cod == 0) return true;   // the record has no key in this index
            failed_slot = slot;
            return false;
        }
        if (const uint16_t err = upkeep::add_entry(keyno, key, pos_high, pos_low, 0); err != 0) {
            kvisamerr(err, keyno);
            failed_slot = slot;
            return false;
        }
        return true;
    });
    if (failed_slot >= 0) {
        kvisamundo(kUndoAdd, datno, failed_slot, pos_high, pos_low, pos_high, pos_low);
        return inst.isamerr_cod;
    }

    if ((inst.opflags2 & 0x8) != 0) {
        // the saved copies hold the new record; exchanging them makes it
        // current (the old current state goes to the saved copies)
        data->isam_savedpos = (static_cast<uint64_t>(pos_high) << 32) | pos_low;
        data->isam_savedflags &= ~static_cast<uint32_t>(kIsamKeysStale);
        if (IsamCurrentPos(static_cast<uint32_t>(datno), kCurSwap) != 0) {
            // keys and record are in place; only the current state is not
            // to be trusted until a read makes a record current again
            const uint16_t code = inst.isamerr_cod;
            const auto file = static_cast<int16_t>(inst.isamerr_fil);
            data->isam_flagword |= kIsamKeysStale;
            kvisamerr(code, file);
            return 0;
        }
    }
    inst.isamerr_cod = 0;
    return 0;
}
