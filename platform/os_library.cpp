#include "platform/os_library.h"

LibraryCalls default_library_calls()
{
    return LibraryCalls{};
}
