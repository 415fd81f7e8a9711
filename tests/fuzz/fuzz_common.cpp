#include "fuzz_common.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/status_log.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "platform/seam.h"
#include "support/files_start.h"
#include "support/instance_guard.h"
#include "support/tempdir.h"

namespace kvfuzz {
namespace {

constexpr OsHandle kServedHandle = 100;   // any handle: the seam serves it from memory
std::string g_file;

uint32_t served_read(OsHandle, void* buffer, uint32_t length, uint64_t pos, uint32_t* done)
{
    uint32_t n = 0;
    if (pos < g_file.size()) {
        const uint64_t left = g_file.size() - pos;
        n = static_cast<uint32_t>(left < length ? left : length);
        std::memcpy(buffer, g_file.data() + pos, n);
    }
    *done = n;
    return 0;
}

uint32_t served_seek(OsHandle, uint64_t)
{
    return 0;
}

uint32_t refused_write(OsHandle, const void*, uint32_t, uint64_t, uint32_t* done)
{
    *done = 0;
    return 5;
}

}  // namespace

void mismatch(const char* what, const char* format, ...)
{
    std::fprintf(stderr, "ORACLE MISMATCH: %s", what);
    if (format != nullptr && *format != '\0') {
        std::fputs(": ", stderr);
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
    }
    std::fputc('\n', stderr);
    std::abort();
}

const char* seed_dir()
{
    const char* d = std::getenv("KV_FUZZ_SEEDS");
    return d != nullptr && *d != '\0' ? d : nullptr;
}

void write_seed(const std::string& name, const std::string& bytes)
{
    const std::string path = std::string(seed_dir()) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write seed %s\n", path.c_str());
        std::exit(2);
    }
}

void seeds_then_exit(void (*make)())
{
    if (seed_dir() == nullptr) return;
    make();
    std::exit(0);
}

const std::string& work_dir()
{
    static const std::string dir = [] {
        static TempDir temp;
        setenv("HOME", temp.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
        return temp.path();
    }();
    return dir;
}

void trim_status_log()
{
    static unsigned calls = 0;
    if (++calls % 512 != 0) return;
    kvCloseStatusLog();
    std::remove(kStatusLogName);
}

EngineInstanceState& files_layer()
{
    static EngineInstanceState* state = [] {
        work_dir();
        static ScratchInstance inst("kvFUZZ_FILES", false);
        EngineInstanceState& s = inst.state();
        if (start_files_layer(s, 16, 3, 4, 2048) != 0) {
            std::fprintf(stderr, "the file layer does not start\n");
            std::exit(2);
        }
        plat().file.read_at = served_read;
        plat().file.write_at = refused_write;
        plat().file.seek = served_seek;
        return &s;
    }();
    return *state;
}

void serve_file(std::string bytes)
{
    g_file = std::move(bytes);
}

FCB* fresh_fcb(int16_t n)
{
    EngineInstanceState& s = files_layer();
    for (int32_t i = 0; i < s.file_table_size; ++i) {
        FCB* f = s.fcb_table[i];
        if (f == nullptr) continue;
        if (f->status != kFcbFree) kvlruremove(f);
        f->status = kFcbFree;
        f->first = nullptr;
        f->nextmbr = nullptr;
        f->host = nullptr;
        f->oshandle = kFcbNoHandle;
    }
    FCB* f = kvallocfcb(n);
    std::snprintf(f->name, sizeof f->name, "%s/fuzz%d.idx", work_dir().c_str(), n);
    std::memset(f->hdr, 0, sizeof f->hdr);
    std::memset(f->xhdr, 0, sizeof f->xhdr);
    f->first = f;
    f->host = f;   // a member's bytes are its host's; here the file itself
    f->oshandle = kServedHandle;
    f->status = kFcbOpen;
    kvlrutouch(f);
    return f;
}

}  // namespace kvfuzz
