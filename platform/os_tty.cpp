#include "platform/os_tty.h"

TtyCalls default_tty_calls()
{
    return TtyCalls{};
}
