// Least bodies of the ISAM services the key statistics call for
// partitioned hosts.
// They claim nothing: 454 with uerr_cod set and no position.
#include "base/instance.h"
#include "isam/isam.h"

namespace {

uint32_t no_position()
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    inst.uerr_cod = 454;
    return 0;
}

}  // namespace

// The partition routines of the key statistics: no partitioned host is
// opened yet, so none is summed.
uint32_t kvpartnument(FCB* host, int16_t filno)
{
    (void)host;
    (void)filno;
    return no_position();
}

uint32_t kvpartapxkeys(FCB* host_index, int16_t keyno)
{
    (void)host_index;
    (void)keyno;
    return no_position();
}

uint32_t kvpartkeycnt(FCB* host_index, int16_t keyno, int32_t stats_mode)
{
    (void)host_index;
    (void)keyno;
    (void)stats_mode;
    return no_position();
}

uint32_t kvpartrngsum(int32_t operation, FCB* host_index, int16_t keyno, const void* key1, const void* key2,
                      int32_t minus_one)
{
    (void)operation;
    (void)host_index;
    (void)keyno;
    (void)key1;
    (void)key2;
    (void)minus_one;
    return no_position();
}
