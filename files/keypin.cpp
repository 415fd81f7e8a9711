// The leaf buffer a step from the current key continues from.
//
// Taking a key (kvtakecurkey) remembers the buffer it came from in the
// current instance's pin entry of the index's file number. The entry is a
// hint only: a step uses the buffer when it still holds the current leaf
// (kvheldnode checks that by the buffer's own position words, as the pool
// lookup does) and fetches the leaf otherwise, so a tree changed, a leaf
// evicted, or an entry taken over by another index costs only the lookup.
// The entries name buffers of their instance's node pool only (never a
// memory-file node, which is freed with its file), and are cleared when
// that pool is built and before it is released: a buffer an entry names is
// alive whenever the entry matches.
#include "files/keypin.h"

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"

namespace {

EngineInstanceState::KeyPin& pin_of(const FCB* fcb)
{
    return kvCur().key_pins[static_cast<uint16_t>(fcb->filno) % EngineInstanceState::kKeyPins];
}

}  // namespace

void kvpinleaf(FCB* fcb, NodeBuffer* buf)
{
    EngineInstanceState::KeyPin& pin = pin_of(fcb);
    pin.fcb = fcb;
    pin.buffer = fcb_is_memfile(fcb_physical(fcb)) ? nullptr : buf;
}

NodeBuffer* kvpinnedleaf(FCB* fcb)
{
    const EngineInstanceState::KeyPin& pin = pin_of(fcb);
    if (pin.fcb != fcb) return nullptr;
    return kvheldnode(pin.buffer, fcb->curleaf_high, fcb->curleaf_low, fcb);
}

void kvunpinleaves()
{
    for (EngineInstanceState::KeyPin& pin : kvCur().key_pins) pin = {};
}
