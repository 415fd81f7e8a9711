#include "crypto/secure_zero.h"

#include <cstring>

void kvSecureZero(void* p, size_t len)
{
    if (p == nullptr || len == 0)
        return;
    explicit_bzero(p, len);
}
