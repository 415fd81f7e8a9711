// The current key position of an index: the leaf holding the current key,
// its slot and the key's image. Only the searches and steps change it.
// Taking a key remembers the buffer it came from for the next step
// (files/keypin.cpp).
#include <cstring>

#include "base/instance.h"
#include "files/header.h"
#include "files/keypin.h"
#include "files/keysearch.h"
#include "files/nodepool.h"

uint32_t kvtakecurkey(FCB* fcb, NodeBuffer* b, int32_t slot, uint8_t* key_out)
{
    EngineInstanceState& inst = kvCur();
    uint32_t low = 0;
    uint32_t high = 0;
    const uint8_t* key = kvkeyrecpos(&low, &high, b, slot);
    if (key == nullptr) {
        inst.high_word = 0;
        return 0;
    }
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);
    std::memcpy(fcb->curkey, key, k);
    if (key_out != nullptr) std::memcpy(key_out, key, k);
    fcb->curleaf_low = b->pos_low;
    fcb->curleaf_high = b->pos_high;
    fcb->curslot = slot;
    kvpinleaf(fcb, b);
    inst.high_word = high;
    return low;
}

void kvclearcurpos(FCB* fcb)
{
    fcb->curleaf_low = 0;
    fcb->curleaf_high = 0;
    fcb->curslot = 0;
}
