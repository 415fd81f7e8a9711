// The physical scan of a batch: the first active record at or after a
// position, up to the data file's logical end.
//
// A fixed-length file holds records one record length apart; a slot whose
// first bytes are 0xFE 0xFE starts a resource (or a run of deleted
// records) that carries its length in its bytes 2 to 5, passed over in one
// step; a slot whose first byte is 0xFF is a deleted record. A superfile
// member's records follow the member's own chain. A variable-length file
// is a sequence of units, each behind a header whose mark tells an active
// record from free space, index nodes and resources; any other mark ends
// the scan with the header check's failure, so a damaged file never loops.
#include "base/instance.h"
#include "files/fcb.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/records.h"
#include "files/varrec.h"
#include "isam/batch.h"
#include "isam/reads.h"

namespace {

constexpr uint16_t kNoRecord = 101;
constexpr uint16_t kBadHeader = 123;
constexpr uint32_t kMarkBytes = 6;   // the 0xFE 0xFE mark and its length

bool is_member(const FCB* f) { return hdr_superrole(f) == 2; }

uint64_t pos64(uint32_t high, uint32_t low) { return (uint64_t{high} << 32) | low; }

// The end of the file or of a member's chain.
bool at_end(int16_t code) { return code == 27 || code == 29 || code == 30; }

uint64_t step_on(FCB* f, uint64_t pos, const VarRecHeader* h)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t low = kvadjrecpos(f, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), h, 1);
    const uint64_t next = pos64(inst.high_word, low);
    inst.high_word = 0;
    return next;
}

}  // namespace

uint64_t kvbatchFirstPosition(FCB* data)
{
    // a superfile member's records, of either length, are chained from its
    // header through its host
    if (is_member(data)) return hget64(data, hdroff::kMemberCounter);
    if (hdr_filetype(data) == 2) {
        uint64_t first = data->nodesize != 0 ? data->nodesize : kvfstrecpos(data);
        if (hdr_is_extended(data) && first < 512) first = 512;
        return first;
    }
    return kvfstrecpos(data);
}

int16_t kvbatchScan(FCB* data, uint64_t* pos, uint32_t* length, uint64_t* last)
{
    const bool variable = hdr_filetype(data) == 2;
    const uint32_t reclen = hget16(data, hdroff::kRecLen);
    const uint32_t prefix = is_member(data) ? kvvarhdrsize(data) : 0;
    *length = 0;
    for (;;) {
        *last = *pos;
        if (*pos == 0) return kNoRecord;
        const auto high = static_cast<uint32_t>(*pos >> 32);
        const auto low = static_cast<uint32_t>(*pos);
        int16_t err = kvchkrecpos(data, high, low);
        if (at_end(err)) return kNoRecord;
        if (err != 0) return err;
        uint64_t next = 0;
        if (variable) {
            VarRecHeader h{};
            err = kvvhdrread(data, high, low, &h);
            if (err != 0) return at_end(err) ? kNoRecord : err;
            switch (h.mark) {
            case VR_ACTIVE_MARK:
                *length = h.record_length;
                return 0;
            case VR_FREE_MARK:
            case VR_NODE_MARK:
            case VR_MBRFREE_MARK:
            case VR_RESOURCE_MARK:
                if (!is_member(data) && h.space_length < kvvarhdrsize(data)) return kBadHeader;
                next = step_on(data, *pos, &h);
                break;
            default: return kBadHeader;
            }
        } else {
            uint8_t mark[kMarkBytes] = {};
            const uint32_t n = reclen < kMarkBytes ? (reclen == 0 ? 1 : reclen) : kMarkBytes;
            const uint64_t at = *pos + prefix;
            err = ikvio81x(0, data, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), mark,
                           static_cast<int32_t>(n), nullptr, 0);
            if (err != 0) return at_end(err) ? kNoRecord : err;
            const bool resource = n >= 2 && mark[0] == 0xFE && mark[1] == 0xFE;
            if (mark[0] != kDelStackMark && !resource) return 0;
            if (is_member(data)) {
                next = step_on(data, *pos, nullptr);
            } else {
                uint64_t step = reclen;
                if (resource && n == kMarkBytes) {
                    step = rd32(mark + 2);
                    if (step < reclen || reclen == 0) return kBadHeader;
                }
                next = *pos + step;
            }
        }
        // a step that does not move forward would serve the same unit for ever
        if (next != 0 && next <= *pos && !is_member(data)) return kBadHeader;
        *pos = next;
    }
}
