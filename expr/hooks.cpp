// The engine's own callback-filter hooks. They are weak definitions: an
// application that defines kvfiltercb, kvfiltercb_init or kvfiltercb_uninit
// replaces the matching default at link time. Each default prints one line
// with the filter text (at most 200 bytes of it) and lets every record pass.
#include "base/helpers_console.h"
#include "expr/expr.h"

extern "C" {

__attribute__((weak)) int32_t kvfiltercb(const char* text, const uint8_t* record,
                                         const RecordLayoutDef* layout, uint32_t fixed_length,
                                         uint32_t record_length)
{
    (void)record;
    (void)layout;
    (void)fixed_length;
    (void)record_length;
    kvConsolePrint(" kvfiltercb: %.200s\n", text != nullptr ? text : "");
    return 1;
}

__attribute__((weak)) int32_t kvfiltercb_init(const char* text)
{
    kvConsolePrint(" kvfiltercb_init: %.200s\n", text != nullptr ? text : "");
    return 1;
}

__attribute__((weak)) int32_t kvfiltercb_uninit(const char* text)
{
    kvConsolePrint(" kvfiltercb_uninit: %.200s\n", text != nullptr ? text : "");
    return 1;
}

}  // extern "C"
