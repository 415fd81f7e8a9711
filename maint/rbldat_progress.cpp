// Progress of the data pass: phase texts and the count of records walked,
// through the caller's callback; the progress block sees the count's high
// word before every call, and a stop request is honoured after each
// counting call.
#include "base/instance.h"
#include "maint/rebuild.h"

void rblreport(uint8_t event, const char* text)
{
    EngineInstanceState& inst = kvCur();
    if (inst.rebuild_callback == nullptr) return;
    if (inst.rebuild_state != nullptr) inst.rebuild_state->count_high = static_cast<uint32_t>(inst.rebuild_count >> 32);
    inst.rebuild_callback(static_cast<uint32_t>(inst.rebuild_count), event, text);
}

void rblphase(const char* text)
{
    kvCur().rebuild_count = 0;
    rblreport(kRebuildEventPhase, text);
}

int16_t rblcount(uint8_t event)
{
    EngineInstanceState& inst = kvCur();
    ++inst.rebuild_count;
    const uint16_t step = inst.rebuild_step != 0 ? inst.rebuild_step : 1;
    if (inst.rebuild_callback == nullptr || inst.rebuild_count % step != 0) return 0;
    rblreport(event, nullptr);
    if (inst.rebuild_state != nullptr && inst.rebuild_state->stop != 0) return static_cast<int16_t>(kRebuildStopped);
    return 0;
}
