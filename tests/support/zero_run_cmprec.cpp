#include "support/zero_run_cmprec.h"

#include <cstdio>
#include <cstring>

#include "crypto/cmprec.h"

namespace zerorun {

namespace {

int marker_word = 0;
void* const kModule = &marker_word;
LibraryCalls g_real;

int fnc_init(CMPREC* module, const char*, uint32_t)
{
    module->options = nullptr;
    return 0;
}
int fnc_exit(CMPREC*)
{
    return 0;
}
void* state_init(CMPREC*)
{
    return kCompressStateMarker;
}
int state_exit(void*)
{
    return 0;
}

int cmp_actn(void*, CMPREC*, const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t* out_length)
{
    const std::vector<uint8_t> packed = pack(std::vector<uint8_t>(in, in + in_length));
    if (packed.size() > *out_length) return kCompressOutputSmall;
    std::memcpy(out, packed.data(), packed.size());
    *out_length = static_cast<uint32_t>(packed.size());
    return kCompressDone;
}

int exp_actn(void*, CMPREC*, const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t* out_length)
{
    const std::optional<std::vector<uint8_t>> image = unpack(std::vector<uint8_t>(in, in + in_length));
    if (!image) return kCompressDataError;
    if (image->size() > *out_length) return kCompressOutputSmall;
    std::memcpy(out, image->data(), image->size());
    *out_length = static_cast<uint32_t>(image->size());
    return kCompressDone;
}

template <typename F>
OsProc as_proc(F f)
{
    OsProc p;
    static_assert(sizeof p == sizeof f);
    std::memcpy(&p, &f, sizeof p);
    return p;
}

OsModule load(const char* name)
{
    if (std::strcmp(name, kZeroRunLibrary) == 0) return kModule;
    return g_real.load(name);
}

OsProc symbol(OsModule module, const char* name)
{
    if (module != kModule) return g_real.symbol(module, name);
    if (std::strcmp(name, "FncInit") == 0) return as_proc(&fnc_init);
    if (std::strcmp(name, "FncExit") == 0) return as_proc(&fnc_exit);
    if (std::strcmp(name, "CmpInit") == 0 || std::strcmp(name, "ExpInit") == 0) return as_proc(&state_init);
    if (std::strcmp(name, "CmpExit") == 0 || std::strcmp(name, "ExpExit") == 0) return as_proc(&state_exit);
    if (std::strcmp(name, "CmpActn") == 0) return as_proc(&cmp_actn);
    if (std::strcmp(name, "ExpActn") == 0) return as_proc(&exp_actn);
    return nullptr;
}

int unload(OsModule module)
{
    return module == kModule ? 0 : g_real.unload(module);
}

bool module_path(OsModule module, char* buf, size_t size)
{
    if (module != kModule) return g_real.module_path(module, buf, size);
    std::snprintf(buf, size, "(test module)");
    return true;
}

}  // namespace

std::vector<uint8_t> pack(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < in.size();) {
        if (in[i] != 0) {
            out.push_back(in[i++]);
            continue;
        }
        size_t run = 1;
        while (i + run < in.size() && in[i + run] == 0 && run < 255) ++run;
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(run));
        i += run;
    }
    return out;
}

std::optional<std::vector<uint8_t>> unpack(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != 0) {
            out.push_back(in[i]);
            continue;
        }
        if (i + 1 >= in.size() || in[i + 1] == 0) return std::nullopt;
        out.insert(out.end(), in[i + 1], 0);
        ++i;
    }
    return out;
}

ZeroRunModule::ZeroRunModule()
{
    g_real = plat_defaults().library;
    plat().library.load = load;
    plat().library.symbol = symbol;
    plat().library.unload = unload;
    plat().library.module_path = module_path;
}

}  // namespace zerorun
