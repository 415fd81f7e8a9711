// A stand-in compression library for the tests: the eight entry points of
// the module contract over a format of its own, pairs of (count 1..255,
// byte) for every run of equal bytes. FncInit takes the attribute "fail"
// to refuse the binding with 77; every other attribute is accepted.
// CMPREC_PLUGIN_NO_EXPACTN builds it without ExpActn.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/cmprec.h"

namespace {

struct PluginOptions {
    uint32_t magic;
};
constexpr uint32_t kMagic = 0x504C5547;

int g_live_options = 0;   // options handed out and not yet released

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int PluginLiveOptions()
{
    return g_live_options;
}

__attribute__((visibility("default"))) int FncInit(CMPREC* module, const char* attribute, uint32_t length)
{
    if (module->version != 1) return 946;
    if (attribute != nullptr && length >= 4 && std::memcmp(attribute, "fail", 4) == 0) return 77;
    auto* options = static_cast<PluginOptions*>(std::malloc(sizeof(PluginOptions)));
    if (options == nullptr) return 946;
    options->magic = kMagic;
    module->options = options;
    ++g_live_options;
    return 0;
}

__attribute__((visibility("default"))) int FncExit(CMPREC* module)
{
    if (module->options != nullptr) {
        std::free(module->options);
        module->options = nullptr;
        --g_live_options;
    }
    return 0;
}

__attribute__((visibility("default"))) void* CmpInit(CMPREC* module)
{
    return module->options;
}

__attribute__((visibility("default"))) int CmpActn(void* state, CMPREC* module, const uint8_t* in,
                                                   uint32_t in_length, uint8_t* out, uint32_t* out_length)
{
    if (state == nullptr || static_cast<PluginOptions*>(state)->magic != kMagic || module == nullptr) return 3;
    uint32_t at = 0;
    for (uint32_t i = 0; i < in_length;) {
        uint32_t run = 1;
        while (i + run < in_length && in[i + run] == in[i] && run < 255) ++run;
        if (at + 2 > *out_length) return 1;
        out[at++] = static_cast<uint8_t>(run);
        out[at++] = in[i];
        i += run;
    }
    *out_length = at;
    return 0;
}

__attribute__((visibility("default"))) int CmpExit(void*)
{
    return 0;
}

__attribute__((visibility("default"))) void* ExpInit(CMPREC* module)
{
    return module->options;
}

#ifndef CMPREC_PLUGIN_NO_EXPACTN
__attribute__((visibility("default"))) int ExpActn(void* state, CMPREC* module, const uint8_t* in,
                                                   uint32_t in_length, uint8_t* out, uint32_t* out_length)
{
    if (state == nullptr || module == nullptr) return 3;
    if (in_length % 2 != 0) return 2;
    uint32_t at = 0;
    for (uint32_t i = 0; i < in_length; i += 2) {
        if (in[i] == 0) return 2;
        for (uint32_t k = 0; k < in[i]; ++k) {
            if (at == *out_length) return 1;
            out[at++] = in[i + 1];
        }
    }
    *out_length = at;
    return 0;
}
#endif

__attribute__((visibility("default"))) int ExpExit(void*)
{
    return 0;
}

}  // extern "C"
