#include "platform/os_protect.h"

ProtectCalls default_protect_calls()
{
    return ProtectCalls{};
}
