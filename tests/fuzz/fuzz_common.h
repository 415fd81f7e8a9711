// Shared pieces of the fuzz targets: a reader of the fuzzer's bytes, the
// oracle's stop on a mismatch, seed writing, and the engine set-up the file
// readers need (an instance with its file table and node pool, a working
// directory of its own, and the file's bytes served from memory through the
// platform seam).
//
// Every target writes its seeds when KV_FUZZ_SEEDS names a directory: they
// are built by the same helpers the unit tests use to build valid inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/fcb.h"

namespace kvfuzz {

// Takes the fuzzer's bytes front to back; past the end every value is 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    uint8_t u8() { return n_ ? (--n_, *p_++) : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
    std::string take(size_t n)
    {
        n = n < n_ ? n : n_;
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        n_ -= n;
        return s;
    }
    std::string rest() { return take(n_); }
    size_t left() const { return n_; }

private:
    const uint8_t* p_;
    size_t n_;
};

// The reader disagrees with the independent reading: report and abort, so
// that the fuzzer keeps the input as a crash.
[[noreturn]] void mismatch(const char* what, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#define KV_FUZZ_CHECK(cond, ...)                                   \
    do {                                                           \
        if (!(cond)) ::kvfuzz::mismatch(#cond, "" __VA_ARGS__);    \
    } while (0)

// The directory seeds go to, or null when the run fuzzes.
const char* seed_dir();
// Writes one seed file into seed_dir().
void write_seed(const std::string& name, const std::string& bytes);
// Writes seeds when asked (calling make) and then ends the process.
void seeds_then_exit(void (*make)());

// A private directory for the files of the process, removed at exit;
// HOME and XDG_CONFIG_HOME point into it.
const std::string& work_dir();
// Keeps the status log (in the directory the fuzzer runs in) from growing
// without end: removes it every so many calls.
void trim_status_log();

// An engine instance with a started file layer (file table, node buffers
// of a 2048-byte page, header format words and the supported feature
// mask), made current once per process.
EngineInstanceState& files_layer();

// The bytes every positioned read of the file layer sees (writes fail).
void serve_file(std::string bytes);

// FCB n made ready for a header read of the served file at position 0, as
// an open sets it up; every other FCB of the table is made free first.
FCB* fresh_fcb(int16_t n);

}  // namespace kvfuzz
