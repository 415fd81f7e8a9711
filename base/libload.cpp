#include "base/libload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ascii_case.h"
#include "base/errors.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "platform/seam.h"

namespace {

// Process-wide AWS binding state.
OsModule g_aws_module = nullptr;
uint32_t g_aws_status = 0;
char g_aws_message[kAwsMessageBytes];

constexpr const char* kAwsEntryNames[kAwsEntryCount] = {
    "kvAWSgetLibraryVersion", "kvAWSinit",      "kvAWSshutdown",
    "kvAWSgetCredentials",    "kvAWSgetSecret", "kvAWSputSecret",
};

// Build values of this build.
constexpr uint32_t kBuildDate = 261215;
constexpr uint32_t kBuildSequence = 1;

void report(const LibraryBinding* binding, const char* text)
{
    if (binding->message != nullptr && binding->message_size > 0) {
        std::snprintf(binding->message, binding->message_size, "%s", text);
    } else {
        kvLogStatus(text, kLogOneAttempt);
    }
}

template <typename Fn>
Fn as_fn(OsProc proc)
{
    return reinterpret_cast<Fn>(proc);
}

void fill_aws_table(AwsEntryTable& t, const OsProc* slots)
{
    t.get_library_version = as_fn<decltype(t.get_library_version)>(slots[0]);
    t.init = as_fn<decltype(t.init)>(slots[1]);
    t.shutdown = as_fn<decltype(t.shutdown)>(slots[2]);
    t.get_credentials = as_fn<decltype(t.get_credentials)>(slots[3]);
    t.get_secret = as_fn<decltype(t.get_secret)>(slots[4]);
    t.put_secret = as_fn<decltype(t.put_secret)>(slots[5]);
}

// Reads one AWS setting through a 100-byte buffer. 1 read, 0 unset or too
// long for the buffer (a value that did not fit is never taken), -1 no memory.
int read_aws_text(const char* name, char** field)
{
    char value[100];
    long n = plat().base.get_env(name, value, sizeof value);
    if (n < 0 || n >= static_cast<long>(sizeof value)) return 0;
    char* copy = static_cast<char*>(plat().base.mem_alloc(static_cast<size_t>(n) + 1));
    if (copy == nullptr) return -1;
    std::memcpy(copy, value, static_cast<size_t>(n) + 1);
    plat().base.mem_free(*field);
    *field = copy;
    return 1;
}

} // namespace

int KVDLL_LOAD(LibraryBinding* binding)
{
    if (binding == nullptr || binding->library == nullptr) return NULL_ARG_ERR;
    if (binding->size != kLibraryBindingSize) return BAD_ARG_ERR;

    char* converted = nullptr;
    const char* name = binding->library;
    if (name[0] == '^') {
        size_t len = std::strlen(name);
        converted = static_cast<char*>(plat().base.mem_calloc(1, len + 10));
        if (converted == nullptr) {
            char text[400];
            std::snprintf(text, sizeof text,
                          "KVDLL_LOAD: Failed to convert library name %s to standard format: %d",
                          name, NO_MEMORY_ERR);
            report(binding, text);
            return NO_MEMORY_ERR;
        }
        std::snprintf(converted, len + 10, "%s.dll", name + 1);
        name = converted;
    }

    int result = 0;
    char reason[101];
    OsModule module = plat().library.load(name);
    if (module == nullptr) {
        plat().library.last_error(reason, sizeof reason);
        char text[420];
        std::snprintf(text, sizeof text, "KVDLL_LOAD: Failed to load module %.128s: %.256s", name,
                      reason);
        report(binding, text);
        result = LIB_LOAD_ERR;
    } else {
        for (uint32_t i = 0; i < binding->entry_count; ++i) {
            const char* entry = binding->entry_names[i];
            bool optional = entry[0] == '?';
            if (optional) ++entry;
            OsProc proc = plat().library.symbol(module, entry);
            binding->entries[i] = proc;
            if (proc == nullptr && !optional) {
                plat().library.last_error(reason, sizeof reason);
                char text[500];
                std::snprintf(text, sizeof text,
                              "KVDLL_LOAD: Failed to resolve function %.64s in module %.128s: %.256s",
                              entry, name, reason);
                report(binding, text);
                plat().library.unload(module);
                module = nullptr;
                result = LIB_SYMBOL_ERR;
                break;
            }
        }
    }
    binding->module = module;
    plat().base.mem_free(converted);
    return result;
}

int KVDLL_GETSYM(OsModule module, const char* symbol, OsProc* out, char* message,
                 uint32_t message_size)
{
    if (module == nullptr || symbol == nullptr || out == nullptr) return NULL_ARG_ERR;
    *out = plat().library.symbol(module, symbol);
    if (*out != nullptr) return 0;
    if (message != nullptr && message_size > 0) {
        char reason[257];
        plat().library.last_error(reason, sizeof reason);
        std::snprintf(message, message_size, "KVDLL_GETSYM: Failed to resolve function %.64s: %.256s",
                      symbol, reason);
    }
    return LIB_SYMBOL_ERR;
}

int KVDLL_UNLOAD(LibraryBinding* binding)
{
    if (binding == nullptr) return 0;
    if (binding->size != kLibraryBindingSize) return BAD_ARG_ERR;
    if (binding->module == nullptr) return 0;
    plat().library.unload(binding->module);
    binding->module = nullptr;
    if (binding->entries != nullptr) {
        for (uint32_t i = 0; i < binding->entry_count; ++i) binding->entries[i] = nullptr;
    }
    return 0;
}

int kvLibraryFileName(const char* name, int force, char* out, uint32_t out_size)
{
    if (name == nullptr || out == nullptr) return NULL_ARG_ERR;
    size_t len = std::strlen(name);
    if (len + 1 > out_size) return SMALL_BUFFER_ERR;
    bool has_dll = len >= 4 && kvAsciiNCaseCmp(name + len - 4, ".dll", 4) == 0;
    bool append = force != 0 || !has_dll;
    if (append && len + 5 > out_size) return SMALL_BUFFER_ERR;
    std::memcpy(out, name, len + 1);
    if (append) std::memcpy(out + len, ".dll", 5);
    return 0;
}

uint32_t kvAWSLoadStatus(char* message, uint32_t size)
{
    if (message != nullptr && size > 0) {
        if (g_aws_status != 0) std::snprintf(message, size, "%s", g_aws_message);
        else message[0] = '\0';
    }
    return g_aws_status;
}

void kvGetBuildNumber(uint32_t* out)
{
    if (out) *out = (kBuildDate << 7) | kBuildSequence;
}

void kvSplitBuildNumber(uint32_t value, uint32_t* low, uint32_t* rest)
{
    if (low == nullptr || rest == nullptr) return;
    *low = value & 127;
    *rest = value >> 7;
}

void kvGetBuildStamp(uint32_t* out)
{
    if (out) *out = kBuildDate;
}

void kvCopyBuildStamp(uint32_t value, uint32_t* out)
{
    if (out) *out = value;
}

int kvAWSLoad()
{
    EngineInstanceState& inst = kvCur();
    std::memset(g_aws_message, 0, sizeof g_aws_message);

    OsProc slots[kAwsEntryCount] = {};
    LibraryBinding binding{kLibraryBindingSize, kAwsMessageBytes, g_aws_message,
                           kAwsLibraryName,     nullptr,          kAwsEntryCount,
                           kAwsEntryNames,      slots};
    int rc = KVDLL_LOAD(&binding);
    if (rc != 0) {
        inst.aws = AwsEntryTable{};
        g_aws_status = static_cast<uint32_t>(rc);
        return rc;
    }
    fill_aws_table(inst.aws, slots);
    int version = inst.aws.get_library_version();
    if (version != kAwsRequiredVersion) {
        KVDLL_UNLOAD(&binding);
        inst.aws = AwsEntryTable{};
        std::snprintf(g_aws_message, sizeof g_aws_message,
                      "Incompatible version of AWS interface library: found version=%d but "
                      "required version=%d",
                      version, kAwsRequiredVersion);
        g_aws_status = AWS_VERSION_ERR;
        return AWS_VERSION_ERR;
    }
    // A module bound by an earlier start stays counted once by the loader:
    // its count is given back here (the same module loaded again holds two).
    if (g_aws_module != nullptr) plat().library.unload(g_aws_module);
    g_aws_module = binding.module;
    inst.aws.init();
    g_aws_status = 0;

    if (read_aws_text("KVAWS_KEY_ID", &inst.aws_key_id) < 0) return NO_MEMORY_ERR;
    if (read_aws_text("KVAWS_REGION", &inst.aws_region) < 0) return NO_MEMORY_ERR;
    char value[100];
    long n = plat().base.get_env("KVAWS_TIMEOUT", value, sizeof value);
    if (n >= 0 && n < static_cast<long>(sizeof value)) inst.aws_timeout = std::atoi(value);
    return 0;
}

void kvAWSUnload()
{
    EngineInstanceState& inst = kvCur();
    if (g_aws_module != nullptr) {
        // The shutdown entry of the bound library: this instance's, or, when
        // an earlier stop cleared its table, the library's own.
        using ShutdownFn = decltype(inst.aws.shutdown);
        ShutdownFn shutdown = inst.aws.shutdown;
        OsProc proc = nullptr;
        if (shutdown == nullptr && KVDLL_GETSYM(g_aws_module, kAwsEntryNames[2], &proc, nullptr, 0) == 0)
            shutdown = as_fn<ShutdownFn>(proc);
        if (shutdown != nullptr) shutdown();
        OsProc slots[kAwsEntryCount] = {};
        LibraryBinding binding{kLibraryBindingSize, 0, nullptr, kAwsLibraryName, g_aws_module,
                               kAwsEntryCount, kAwsEntryNames, slots};
        if (KVDLL_UNLOAD(&binding) != 0) return;
        g_aws_module = nullptr;
        // The handle is the process's: every instance's entries pointed into
        // the library just unloaded.
        EngineInstanceState* other = &inst;
        do {
            other->aws = AwsEntryTable{};
            other = other->next;
        } while (other != nullptr && other != &inst);
    }
    // The key id and region are read only while the library is bound; an
    // instance whose binding another instance's stop undid still owns them.
    inst.aws = AwsEntryTable{};
    plat().base.mem_free(inst.aws_key_id);
    plat().base.mem_free(inst.aws_region);
    inst.aws_key_id = nullptr;
    inst.aws_region = nullptr;
}

OsModule kvAWSModule()
{
    return g_aws_module;
}
