#include "platform/os_file.h"

FileCalls default_file_calls()
{
    return FileCalls{};
}
