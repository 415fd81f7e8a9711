// The position of a physically adjacent record, and the reset of the range
// state that a partitioned data file's members keep per index.
#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/memfile.h"
#include "files/varrec.h"
#include "isam/isam.h"
#include "isam/reads.h"

namespace {

constexpr uint32_t kPartitioned = 0x400000 | 0x800000;   // extended flag word
constexpr int16_t kBadKeyMap = 614;

}  // namespace

uint32_t kvadjrecpos(FCB* data, uint32_t pos_high, uint32_t pos_low, const VarRecHeader* header,
                     int32_t direction)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    const uint64_t pos = (static_cast<uint64_t>(pos_high) << 32) | pos_low;
    const bool member = hdr_superrole(data) == 2;
    const bool variable = hdr_filetype(data) == 2;
    VarRecHeader read{};
    if ((member || variable) && header == nullptr) {
        if (kvvhdrread(data, pos_high, pos_low, &read) != 0) return 0;
        header = &read;
    }
    uint64_t next = 0;
    if (member) {
        next = (static_cast<uint64_t>(hdr_is_huge(data) ? header->link_high : 0) << 32) | header->link_low;
    } else if (fcb_is_memfile(fcb_physical(data))) {
        uint32_t high = pos_high;
        const uint32_t low = kvmemnext(data, &high, pos_low);
        next = (static_cast<uint64_t>(high) << 32) | low;
    } else if (variable) {
        next = direction == 1 ? pos + header->space_length : 0;
    } else {
        const uint32_t reclen = hget16(data, hdroff::kRecLen);
        next = direction == 1 ? pos + reclen : (pos >= reclen ? pos - reclen : 0);
    }
    inst.high_word = static_cast<uint32_t>(next >> 32);
    return static_cast<uint32_t>(next);
}

int16_t kvpartrangereset(int16_t keyno)
{
    EngineInstanceState& inst = kvCur();
    if (inst.key_maps == nullptr || keyno < 0 || keyno >= inst.key_map_slots || inst.key_maps[keyno].kv_rvmap < 0)
        return static_cast<int16_t>(kvisamerr(kBadKeyMap, keyno));
    const IsamKeyMap& map = inst.key_maps[keyno];
    FCB* data = kvgetfcb(map.kv_rvmap);
    if (data == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, map.kv_rvmap));
    if ((hdr_xmode(data) & kPartitioned) == 0) return 0;
    return kvpartmbrrangereset(data, map.relative_key);
}
