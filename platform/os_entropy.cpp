#include "platform/os_entropy.h"

EntropyCalls default_entropy_calls()
{
    return EntropyCalls{};
}
