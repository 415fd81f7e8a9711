// tessel: encodes a kvsrvr.cfg settings file into kvsrvr.set.
//
// The console shows only the banner, the usage text and the success line;
// failures go to the engine's status log, and the exit code names the step
// that failed. The process ends without stopping the engine.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/helpers_bytes.h"
#include "base/helpers_console.h"
#include "base/registry.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "crypto/encoder.h"
#include "crypto/pwfile.h"
#include "files/fcb.h"
#include "platform/file_paths.h"
#include "platform/seam.h"

// The settings key: 4 bytes, the same as the server's that reads kvsrvr.set.
// A build may set another with -DKV_SETTINGS_KEY=\"abcd\".
#ifndef KV_SETTINGS_KEY
#define KV_SETTINGS_KEY "~*~*"
#endif

namespace {

// The stand-alone FCB of the settings file, outside the instance's table.
FCB g_settings_fcb;

// The key as stored; used in reversed byte order. Not terminated.
char g_settings_key[4] = {KV_SETTINGS_KEY[0], KV_SETTINGS_KEY[1], KV_SETTINGS_KEY[2],
                          KV_SETTINGS_KEY[3]};
static_assert(sizeof(KV_SETTINGS_KEY) == 5, "the settings key is 4 bytes");

constexpr const char* kOutputName = "kvsrvr.set";
// The work buffer holds the file and the 4 key bytes in 32-bit counts: a
// settings file must be shorter than 2^32 - 4 bytes.
constexpr uint64_t kSettingsSizeLimit = 0x100000000ull - 4;

// Logs the two entries of a failed open and ends the process with the
// second call's result (12, or 10 when the status log cannot be written).
[[noreturn]] void open_failed(const char* message, const char* name)
{
    kvLogStatus(message, 0);
    kvExitProcess(kvLogStatus(name, 12));
}

[[noreturn]] void fail(const char* message, int32_t code, int exit_code)
{
    kvLogStatus(message, code);
    kvExitProcess(exit_code);
}

// Formatted output to standard output, through the platform seam.
void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    plat().base.write_stream(stdout, text, len);
}

// Step 1: the program's name for messages: the word after the last '\' of
// its path, else after the last '/', else the whole word.
const char* program_name(const char* path)
{
    if (path == nullptr)
        return "";
    if (const char* back = std::strrchr(path, '\\'))
        return back + 1;
    if (const char* slash = std::strrchr(path, '/'))
        return slash + 1;
    return path;
}

// Step 2: the banner.
void print_banner()
{
    out("\nVurozEziro(tm) Version %s\n", kKvVersionString);
    out("Kavel Server Settings File Encoding Utility\n");
}

// Step 3: the usage text; the process ends with 1 and writes no status log.
[[noreturn]] void print_usage_and_exit(const char* name)
{
    out("\n%s encodes a kvsrvr.cfg file into a kvsrvr.set file.\n", name);
    out("\nusage:\n%s kvsrvr.cfg\n", name);
    plat().base.flush_stream(stdout);
    kvExitProcess(1);
}

// Step 4: the stand-alone FCB takes the settings file name. A name longer
// than a file name (255 characters) cannot be opened: it is reported as an
// open failure of the settings file.
void prepare_settings_fcb(const char* settings_name)
{
    if (std::strlen(settings_name) >= sizeof g_settings_fcb.name) {
        kvLogStatus("SS: could not (raw) open script file...", 0);
        kvExitProcess(kvLogStatus("settings file name longer than 255 characters", 12));
    }
    std::strcpy(g_settings_fcb.name, settings_name);
    g_settings_fcb.status = kFcbStandAlone;
    g_settings_fcb.filno = 0;
    g_settings_fcb.host = &g_settings_fcb;
}

// Steps 11 to 15: the encoded bytes go to a temporary file beside
// kvsrvr.set, which is renamed over it only once it is complete, so that a
// failed run (a full disk, a file-size limit, a failed rename) leaves the
// previous kvsrvr.set as it was and no temporary file behind. 0, 4 when the
// file cannot be created (also when something other than a regular file is
// in its place), or 37 when it cannot be written, completed or renamed.
// kvsrvr.set is no secret: the new file keeps the mode of the one it
// replaces (a first one gets 0666 less the umask), so that a server running
// under another account can still read it.
int write_output(uint8_t* buffer, uint32_t length)
{
    KeyFileWriter file;
    if (file.create(kOutputName, KeyFileAccess::kLikeTarget) != 0)
        return 4;

    // Steps 12 and 13: the reversed key behind the text, and the keyed
    // substitution from position 0.
    kvReverseBytes(g_settings_key, 4);
    std::memcpy(buffer + length, g_settings_key, 4);
    const uint32_t total = length + 4;
    uint8_t* encoded = kvEncodeData(buffer, 0, 0, total, 1, 0,
                                    reinterpret_cast<const uint8_t*>(g_settings_key), 4, 1);

    // Steps 14 and 15. A failure to sync, close or rename is a failed
    // write too.
    if (file.write_all(encoded, total) != 0 || file.commit() != 0)
        return 37;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* name = program_name(argc > 0 ? argv[0] : nullptr);
    print_banner();
    if (argc < 2)
        print_usage_and_exit(name);
    prepare_settings_fcb(argv[1]);

    const char* settings_name = g_settings_fcb.name;

    // Step 5: the engine (start-up may ask for the master key).
    if (kvInitEngine(3, 2, 16) != 0) fail("SS: could not init program", 0, 2);

    // Steps 6 and 7: the size, through the Windows file layer. The whole
    // 64-bit size is taken: a size that cannot be read, or one too large for
    // the 32-bit counts of the work buffer, is refused before any buffer is
    // sized from it.
    OsHandle handle = kvOsOpenFile(&g_settings_fcb, settings_name, 10);
    if (handle == kInvalidOsHandle) open_failed("SS: could not (raw) open script file...", settings_name);
    g_settings_fcb.oshandle = handle;
    uint32_t size_high = 0;
    uint32_t size_low = kvfsize(&size_high, &g_settings_fcb, handle);
    kvCloseFcbFile(&g_settings_fcb);
    if (size_high == 0xFFFFFFFFu && size_low == 0xFFFFFFFFu)
        fail("SS: could not determine the size of script file", 0, 36);
    const uint64_t size = (static_cast<uint64_t>(size_high) << 32) | size_low;
    if (size >= kSettingsSizeLimit) fail("SS: script file too large", 0, 10);
    const uint32_t length = static_cast<uint32_t>(size);

    // Step 8: the work buffer, the file's bytes and then the key.
    auto* buffer = static_cast<uint8_t*>(kvHeapCalloc(1, static_cast<size_t>(length) + 4));
    if (buffer == nullptr) fail("SS: could not allocate buffer", static_cast<int32_t>(length), 10);

    // Steps 9 and 10: the whole file as one item, opened under the name
    // the file layer measured ('\' a separator as there), so the bytes
    // come from that file.
    char stream_name[kFcbNameBytes];
    kvOsPathForm(settings_name, stream_name, sizeof stream_name);
    FILE* in = std::fopen(stream_name, "rb");
    if (in == nullptr) open_failed("SS: could not open script file...", settings_name);
    if (std::fread(buffer, length, 1, in) != 1) fail("SS: could not read script", 0, 36);
    std::fclose(in);

    // Steps 11 to 15, beside kvsrvr.set.
    if (int code = write_output(buffer, length); code != 0) {
        fail(code == 4 ? "SS: could not create special script file"
                       : "SS: could not write special script",
             0, code);
    }
    out("\nSuccessful create of kvsrvr.set\n");
    plat().base.flush_stream(stdout);
    kvExitProcess(0);
}
