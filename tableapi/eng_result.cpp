#include "tableapi/eng_result.h"

#include "base/instance.h"
#include "base/offset.h"

namespace {

int32_t word(uint16_t EngineInstanceState::*member)
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    return inst != nullptr ? static_cast<int16_t>(inst->*member) : -1;
}

void clear(uint16_t EngineInstanceState::*member)
{
    if (EngineInstanceState* inst = kvGetCurrentInstance())
        inst->*member = 0;
}

} // namespace

int32_t kvdbEngUserError() { return word(&EngineInstanceState::uerr_cod); }
int32_t kvdbEngIsamError() { return word(&EngineInstanceState::isamerr_cod); }
int32_t kvdbEngSystemError() { return word(&EngineInstanceState::sysiocod); }
int32_t kvdbEngIsamErrorFile() { return word(&EngineInstanceState::isamerr_fil); }
void kvdbEngClearUserError() { clear(&EngineInstanceState::uerr_cod); }
void kvdbEngClearIsamError() { clear(&EngineInstanceState::isamerr_cod); }
void kvdbEngClearSystemError() { clear(&EngineInstanceState::sysiocod); }

uint32_t kvdbEngPutHigh(uint64_t value)
{
    if (kvGetCurrentInstance() != nullptr)
        kvPutHighWord(static_cast<uint32_t>(value >> 32));
    return static_cast<uint32_t>(value);
}

void kvdbEngClearHigh()
{
    if (kvGetCurrentInstance() != nullptr)
        kvPutHighWord(0);
}

uint64_t kvdbEngTake64(uint32_t low)
{
    uint64_t high = kvGetCurrentInstance() != nullptr ? kvTakeHighWord() : 0;
    return high << 32 | low;
}
