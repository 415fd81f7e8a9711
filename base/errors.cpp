#include "base/errors.h"

#include <cstdio>

#include "base/helpers_console.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "platform/seam.h"

namespace {

// Set by the last step of start-up; cleared by kvcatend.
bool g_engine_running = false;

// The current uerr_cod, or 0 when no instance is current (a fatal stop may
// come before any instance exists).
uint16_t current_uerr()
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    return inst ? inst->uerr_cod : 0;
}

} // namespace

uint16_t kvSetUserError(uint16_t code)
{
    if (EngineInstanceState* inst = kvGetCurrentInstance())
        inst->uerr_cod = code;
    return code;
}

int32_t kvSetSystemError(int32_t os_code)
{
    if (EngineInstanceState* inst = kvGetCurrentInstance())
        inst->sysiocod = static_cast<uint16_t>(os_code);
    return os_code;
}

void kvInternalError(int32_t number)
{
    char text[128];
    std::snprintf(text, sizeof text, "Unexpected internal Kavel(R) error #%d (uerr_cod=%d)", number,
                  static_cast<int>(static_cast<int16_t>(current_uerr())));
    kvConsolePrint("\n%s\n", text);
    kvLogStatus(text, kLogOneAttempt);
    plat().base.flush_stream(kvConsoleStream());
    // A Linux exit status holds 0..255: numbers beyond it exit with 255; the
    // message above carries the full number.
    kvExitProcess(number >= 0 && number <= 255 ? number : 255);
}

void kvcatend(int32_t module, int32_t line, int16_t filno, uint32_t position)
{
    kvConsolePrint("\nkvcatend: M%d L%d F%d P%lxx  ErrorCode=%d\n", module, line,
                   static_cast<int>(filno), static_cast<unsigned long>(position),
                   static_cast<int>(current_uerr()));
    g_engine_running = false;
    plat().base.flush_stream(kvConsoleStream());
    plat().base.flush_stream(stdout);
    kvExitProcess(100);
}

void kvSetEngineRunning(bool running)
{
    g_engine_running = running;
}

bool kvEngineRunning()
{
    return g_engine_running;
}
