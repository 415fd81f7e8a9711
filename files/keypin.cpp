// The leaf buffer a step from the current key continues from.
//
// Taking a key (kvtakecurkey) remembers the buffer it came from in a pin
// entry of the index's file number. The entry is a hint only: a step uses
// the buffer when it still holds the current leaf (kvheldnode checks that by
// the buffer's own position words, as the pool lookup does) and fetches the
// leaf otherwise, so a tree changed, a leaf evicted, or an entry taken over
// by another index or instance costs only the lookup. The entries name pool
// buffers only (never a memory-file node, which is freed with its file), of
// the instance they were taken under, and an instance's entries are cleared
// when its node pool is built and before it is released: a buffer an entry
// names is alive whenever the entry matches.
#include "files/keypin.h"

#include <cstddef>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"

namespace {

struct KeyPin {
    const EngineInstanceState* instance;
    const FCB* fcb;
    NodeBuffer* buffer;
};
// The engine runs one call at a time in a process (one current instance).
constexpr size_t kKeyPins = 8;
KeyPin g_key_pins[kKeyPins];

KeyPin& pin_of(const FCB* fcb)
{
    return g_key_pins[static_cast<uint16_t>(fcb->filno) % kKeyPins];
}

}  // namespace

void kvpinleaf(FCB* fcb, NodeBuffer* buf)
{
    KeyPin& pin = pin_of(fcb);
    pin.instance = kvGetCurrentInstance();
    pin.fcb = fcb;
    pin.buffer = fcb_is_memfile(fcb_physical(fcb)) ? nullptr : buf;
}

NodeBuffer* kvpinnedleaf(FCB* fcb)
{
    const KeyPin& pin = pin_of(fcb);
    if (pin.fcb != fcb || pin.instance != kvGetCurrentInstance()) return nullptr;
    return kvheldnode(pin.buffer, fcb->curleaf_high, fcb->curleaf_low, fcb);
}

void kvunpinleaves()
{
    const EngineInstanceState* current = kvGetCurrentInstance();
    for (KeyPin& pin : g_key_pins) {
        if (pin.instance == current) pin = {};
    }
}
