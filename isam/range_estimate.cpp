// The estimated number of index entries between two key values
// (kvEstimateKeyCount), from the index's key positions or, for a
// partitioned file, summed over its members.
#include <initializer_list>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/keystats.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/partition.h"
#include "isam/range.h"

namespace {

bool partitioned_index(int16_t keyno)
{
    const EngineInstanceState& inst = kvCur();
    if (inst.key_maps == nullptr || keyno < 0 || keyno >= inst.key_map_slots) return false;
    const int16_t datno = inst.key_maps[keyno].kv_rvmap;
    if (datno < 0 || datno >= inst.file_table_size || inst.fcb_table == nullptr) return false;
    const FCB* data = inst.fcb_table[datno];
    return data != nullptr && currec::is_partition_host(data);
}

}  // namespace

uint32_t kvEstimateKeyCount(int16_t keyno, int32_t member_sum, void* key1, void* key2, void* unused,
                            uint32_t* flag)
{
    (void)unused;
    EngineInstanceState& inst = kvCur();
    FCB* idx = kvgetfcb(keyno);
    if (idx == nullptr) {
        kvisamerr(inst.uerr_cod, keyno);
        inst.high_word = 0;
        return 0;
    }
    if ((inst.user_profile & 0x1) == 0) {
        for (void* key : {key1, key2}) {
            if (key != nullptr && kvtargetkey(keyno, static_cast<uint8_t*>(key)) == nullptr) {
                inst.high_word = 0;
                return 0;
            }
        }
    }
    const uint32_t low = partitioned_index(keyno)
                             ? kvpartrngsum(kRangeOpEstimate, idx, keyno, key1, key2, member_sum)
                             : KEYSBETWEEN(keyno, key1, key2);
    if (flag != nullptr) *flag = 1;
    inst.isamerr_cod = inst.uerr_cod;
    return low;
}
