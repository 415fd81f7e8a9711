#include "crypto/compress_builtin.h"

#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/status_log.h"

namespace {

ZlibEntryTable g_zlib{};

constexpr uint16_t kSysBadTypeVersion = 32;
constexpr uint16_t kSysNoMemory = 33;
constexpr uint16_t kSysBadAttribute = 34;
constexpr uint16_t kSysZlibUnavailable = 5;
constexpr uint16_t kSysBadStrategy = 1001;

int fail(uint16_t cause)
{
    kvCur().sysiocod = cause;
    return COMPRESS_ERR;
}

// Calls on_item(key, key_length, value) for every "key=value" item of the
// attribute string. False on a missing terminator, a malformed item, a value
// out of range or a key on_item refuses.
template <typename OnItem>
bool parse_attributes(const char* attribute, uint32_t length, OnItem on_item)
{
    if (attribute == nullptr) return false;
    const void* nul = std::memchr(attribute, '\0', length);
    if (nul == nullptr) return false;
    const char* end = static_cast<const char*>(nul);
    const char* p = attribute;
    while (p < end) {
        if (*p == ';') {
            ++p;
            continue;
        }
        const char* eq = p;
        while (eq < end && *eq != '=' && *eq != ';') ++eq;
        if (eq == end || *eq != '=') return false;
        const char* key = p;
        size_t key_length = static_cast<size_t>(eq - p) + 1;   // with the '='
        int64_t value = 0;
        p = eq + 1;
        while (p < end && *p != ';') {
            if (*p < '0' || *p > '9') return false;
            value = value * 10 + (*p - '0');
            if (value > INT32_MAX) return false;
            ++p;
        }
        if (!on_item(key, key_length, static_cast<int32_t>(value))) return false;
    }
    return true;
}

bool key_is(const char* key, size_t length, const char* name)
{
    return std::strlen(name) == length && std::memcmp(key, name, length) == 0;
}

int32_t zlib_available_word()
{
    return static_cast<int32_t>(kvCur().zlib_available);
}

// The first report of a missing zlib logs the reason once.
void note_zlib_missing()
{
    EngineInstanceState& inst = kvCur();
    if (zlib_available_word() == 0) {
        inst.zlib_available = static_cast<uint32_t>(-1);
        if (inst.zlib_status[0] != '\0') kvLogStatus(inst.zlib_status, 0);
    }
}

void free_state(void* state)
{
    kvFree(state);
}

// FncExit of both modules: the options go.
int free_options(CMPREC* module)
{
    if (module != nullptr) {
        kvFree(module->options);
        module->options = nullptr;
    }
    return 0;
}

// A fresh zeroed zlib stream set up by init(stream, options); null when the
// module has no options, the entry is missing, or either step fails.
template <typename Init>
void* new_stream(CMPREC* module, bool have_entry, Init init)
{
    if (module == nullptr || module->options == nullptr || !have_entry)
        return nullptr;
    auto* stream = static_cast<z_stream*>(kvAlloc(sizeof(z_stream)));
    if (stream == nullptr) return nullptr;
    if (init(stream, *static_cast<const ZlibOptions*>(module->options)) != Z_OK) {
        free_state(stream);
        return nullptr;
    }
    return stream;
}

// The stream aimed at one whole record, totals from 0; null for a state
// that is no stream.
z_stream* aim_stream(void* state, const uint8_t* in, uint32_t in_length, uint8_t* out,
                     const uint32_t* out_length)
{
    if (state == nullptr || state == kCompressStateMarker || out_length == nullptr)
        return nullptr;
    auto* stream = static_cast<z_stream*>(state);
    stream->next_in = const_cast<Bytef*>(in);
    stream->avail_in = in_length;
    stream->total_in = 0;
    stream->next_out = out;
    stream->avail_out = *out_length;
    stream->total_out = 0;
    return stream;
}

// CmpExit and ExpExit: end the stream with end (when bound) and free it.
int end_stream(void* state, int (*end)(z_streamp))
{
    if (state == nullptr || state == kCompressStateMarker) return 0;
    int rc = end != nullptr ? end(static_cast<z_stream*>(state)) : 0;
    free_state(state);
    return rc;
}

} // namespace

int kvLoadZlib(char* message, uint32_t space)
{
    (void)message;
    (void)space;
    g_zlib = ZlibEntryTable{&::deflateInit2_, &::deflateReset, &::deflate, &::deflateEnd,
                            &::inflateInit2_, &::inflateReset, &::inflate, &::inflateEnd};
    return 0;
}

void kvUnloadZlib()
{
    g_zlib = ZlibEntryTable{};
}

const ZlibEntryTable& kvZlibTable()
{
    return g_zlib;
}

int kvZlibUnavailable()
{
    note_zlib_missing();
    return fail(kSysZlibUnavailable);
}

// ---- zlib module ----

int kvZlibFncInit(CMPREC* module, const char* attribute, uint32_t length)
{
    if (module == nullptr || module->type != kCompressZlib || module->version != 1)
        return fail(kSysBadTypeVersion);
    auto* options = static_cast<ZlibOptions*>(kvAlloc(sizeof(ZlibOptions)));
    if (options == nullptr) return fail(kSysNoMemory);
    EngineInstanceState& inst = kvCur();
    *options = ZlibOptions{inst.zlib_level, inst.zlib_method, inst.zlib_window_bits,
                           inst.zlib_mem_level, inst.zlib_strategy};
    if (length >= 1) {
        bool ok = parse_attributes(attribute, length, [&](const char* key, size_t n, int32_t v) {
            if (key_is(key, n, "level=")) options->level = v;
            else if (key_is(key, n, "method=")) options->method = v;
            else if (key_is(key, n, "windowbits=")) options->window_bits = v;
            else if (key_is(key, n, "memlevel=")) options->mem_level = v;
            else if (key_is(key, n, "strategy=")) options->strategy = v;
            else return false;
            return true;
        });
        if (!ok) {
            kvFree(options);
            return fail(kSysBadAttribute);
        }
    }
    if (zlib_available_word() > 0) {
        module->options = options;
        return 0;
    }
    // No options are kept for a module that cannot work.
    kvFree(options);
    note_zlib_missing();
    return fail(kSysZlibUnavailable);
}

int kvZlibFncExit(CMPREC* module)
{
    return free_options(module);
}

void* kvZlibCmpInit(CMPREC* module)
{
    return new_stream(module, g_zlib.deflateInit2_ != nullptr,
                      [](z_stream* stream, const ZlibOptions& o) {
                          return g_zlib.deflateInit2_(stream, o.level, o.method, o.window_bits,
                                                      o.mem_level, o.strategy, ZLIB_VERSION,
                                                      static_cast<int>(sizeof(z_stream)));
                      });
}

int kvZlibCmpActn(void* state, CMPREC* module, const uint8_t* in, uint32_t in_length,
                  uint8_t* out, uint32_t* out_length)
{
    (void)module;
    z_stream* stream = aim_stream(state, in, in_length, out, out_length);
    if (stream == nullptr) return kCompressOtherError;
    int rc = g_zlib.deflate(stream, Z_FINISH);
    *out_length = static_cast<uint32_t>(stream->total_out);
    g_zlib.deflateReset(stream);
    if (rc == Z_STREAM_END) return kCompressDone;
    if (rc == Z_OK) return kCompressOutputSmall;
    kvCur().sysiocod = static_cast<uint16_t>(rc + 1000);
    return kCompressOtherError;
}

int kvZlibCmpExit(void* state)
{
    return end_stream(state, g_zlib.deflateEnd);
}

void* kvZlibExpInit(CMPREC* module)
{
    return new_stream(module, g_zlib.inflateInit2_ != nullptr,
                      [](z_stream* stream, const ZlibOptions& o) {
                          // deflate takes a window of 8 bits as 9 and writes 9 into
                          // the stream header, which an inflate set to 8 refuses: the
                          // records of such a file expand with a window of 9.
                          const int window_bits = o.window_bits == 8 ? 9 : o.window_bits;
                          return g_zlib.inflateInit2_(stream, window_bits, ZLIB_VERSION,
                                                      static_cast<int>(sizeof(z_stream)));
                      });
}

int kvZlibExpActn(void* state, CMPREC* module, const uint8_t* in, uint32_t in_length,
                  uint8_t* out, uint32_t* out_length)
{
    (void)module;
    z_stream* stream = aim_stream(state, in, in_length, out, out_length);
    if (stream == nullptr) return kCompressOtherError;
    int rc = g_zlib.inflate(stream, Z_FINISH);
    *out_length = static_cast<uint32_t>(stream->total_out);
    bool input_left = stream->avail_in > 0;
    g_zlib.inflateReset(stream);
    EngineInstanceState& inst = kvCur();
    switch (rc) {
    case Z_STREAM_END:
    case Z_OK:
        return kCompressDone;
    case Z_BUF_ERROR:
        if (input_left) return kCompressOutputSmall;
        inst.sysiocod = static_cast<uint16_t>(Z_BUF_ERROR + 2000);
        return kCompressDataError;
    case Z_NEED_DICT:
    case Z_DATA_ERROR:
        inst.sysiocod = static_cast<uint16_t>(rc + 2000);
        return kCompressDataError;
    default:
        inst.sysiocod = static_cast<uint16_t>(rc + 1000);
        return kCompressOtherError;
    }
}

int kvZlibExpExit(void* state)
{
    return end_stream(state, g_zlib.inflateEnd);
}

// ---- run-length module ----

int kvRleFncInit(CMPREC* module, const char* attribute, uint32_t length)
{
    if (module == nullptr || module->type != kCompressRunLength || module->version != 1)
        return fail(kSysBadTypeVersion);
    auto* options = static_cast<RleOptions*>(kvAlloc(sizeof(RleOptions)));
    if (options == nullptr) return fail(kSysNoMemory);
    *options = RleOptions{7, 0};
    if (length >= 1) {
        bool ok = parse_attributes(attribute, length, [&](const char* key, size_t n, int32_t v) {
            if (key_is(key, n, "level=")) options->run_bytes = static_cast<uint8_t>(v);
            else if (key_is(key, n, "strategy=")) options->strategy = static_cast<uint8_t>(v);
            else return false;
            return true;
        });
        if (!ok) {
            kvFree(options);
            return fail(kSysBadAttribute);
        }
    }
    if (options->run_bytes == 0) options->run_bytes = 7;
    module->options = options;
    return 0;
}

int kvRleFncExit(CMPREC* module)
{
    return free_options(module);
}

namespace {

void* rle_table(CMPREC* module)
{
    if (module == nullptr || module->options == nullptr) return nullptr;
    const auto* o = static_cast<const RleOptions*>(module->options);
    if (o->strategy != 0) {
        kvCur().sysiocod = kSysBadStrategy;
        return nullptr;
    }
    auto* table = static_cast<uint8_t*>(kvAlloc(256));
    if (table == nullptr) return nullptr;
    if (o->run_bytes & 1) table[0x20] = 1;
    if (o->run_bytes & 2) table[0x00] = 1;
    if (o->run_bytes & 4) table[0x30] = 1;
    return table;
}

// The run-byte table of an action, or null when there is none or no room
// for output.
const uint8_t* run_table(void* state, const uint32_t* out_length)
{
    if (state == nullptr || state == kCompressStateMarker || out_length == nullptr ||
        *out_length < 1)
        return nullptr;
    return static_cast<const uint8_t*>(state);
}

// The walk of both run-length actions: bytes that are not run bytes are
// copied one by one; at a run byte b, step(b, i, o, room) takes its pair
// from input index i to output index o, or returns false when the output is
// full or the input ends first (result 1).
template <typename RunStep>
int rle_walk(void* state, const uint8_t* in, uint32_t in_length, uint8_t* out,
             uint32_t* out_length, RunStep step)
{
    const uint8_t* run = run_table(state, out_length);
    if (run == nullptr) return kCompressOutputSmall;
    const uint32_t room = *out_length;
    uint32_t o = 0;
    uint32_t i = 0;
    while (i < in_length) {
        uint8_t b = in[i];
        if (run[b]) {
            if (!step(b, i, o, room)) return kCompressOutputSmall;
            continue;
        }
        if (o >= room) return kCompressOutputSmall;
        out[o++] = b;
        ++i;
    }
    *out_length = o;
    return kCompressDone;
}

int rle_exit(void* state)
{
    if (state != nullptr && state != kCompressStateMarker) kvFree(state);
    return 0;
}

} // namespace

void* kvRleCmpInit(CMPREC* module)
{
    return rle_table(module);
}

void* kvRleExpInit(CMPREC* module)
{
    return rle_table(module);
}

int kvRleCmpActn(void* state, CMPREC* module, const uint8_t* in, uint32_t in_length,
                 uint8_t* out, uint32_t* out_length)
{
    (void)module;
    // A run of b, up to 255 long, becomes b and its length.
    return rle_walk(state, in, in_length, out, out_length,
                    [&](uint8_t b, uint32_t& i, uint32_t& o, uint32_t room) {
                        uint32_t n = 1;
                        while (i + n < in_length && in[i + n] == b && n < 255) ++n;
                        if (room - o < 2) return false;
                        out[o++] = b;
                        out[o++] = static_cast<uint8_t>(n);
                        i += n;
                        return true;
                    });
}

int kvRleExpActn(void* state, CMPREC* module, const uint8_t* in, uint32_t in_length,
                 uint8_t* out, uint32_t* out_length)
{
    (void)module;
    // b and a count c become c copies of b; a run byte without its count
    // or a count past the end of the output stops the expansion.
    return rle_walk(state, in, in_length, out, out_length,
                    [&](uint8_t b, uint32_t& i, uint32_t& o, uint32_t room) {
                        if (i + 1 >= in_length) return false;
                        uint32_t count = in[i + 1];
                        if (room - o < count) return false;
                        std::memset(out + o, b, count);
                        o += count;
                        i += 2;
                        return true;
                    });
}

int kvRleCmpExit(void* state)
{
    return rle_exit(state);
}

int kvRleExpExit(void* state)
{
    return rle_exit(state);
}

void kvBuiltinCompressEntries(CMPREC* module, uint32_t type)
{
    if (module == nullptr) return;
    if (type == kCompressRunLength) {
        module->FncInit = kvRleFncInit;
        module->FncExit = kvRleFncExit;
        module->CmpInit = kvRleCmpInit;
        module->CmpActn = kvRleCmpActn;
        module->CmpExit = kvRleCmpExit;
        module->ExpInit = kvRleExpInit;
        module->ExpActn = kvRleExpActn;
        module->ExpExit = kvRleExpExit;
    } else {
        module->FncInit = kvZlibFncInit;
        module->FncExit = kvZlibFncExit;
        module->CmpInit = kvZlibCmpInit;
        module->CmpActn = kvZlibCmpActn;
        module->CmpExit = kvZlibCmpExit;
        module->ExpInit = kvZlibExpInit;
        module->ExpActn = kvZlibExpActn;
        module->ExpExit = kvZlibExpExit;
    }
}
