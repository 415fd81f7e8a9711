// tessel: encodes a kvsrvr.cfg settings file into kvsrvr.set.
//
// The console shows only the banner, the usage text and the success line;
// failures go to the engine's status log, and the exit code names the step
// that failed. The process ends without stopping the engine.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/helpers_console.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "platform/seam.h"

namespace {

// The stand-alone FCB of the settings file, outside the instance's table.
FCB g_settings_fcb;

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

} // namespace

int main(int argc, char** argv)
{
    const char* name = program_name(argc > 0 ? argv[0] : nullptr);
    print_banner();
    if (argc < 2)
        print_usage_and_exit(name);
    prepare_settings_fcb(argv[1]);

    // ---- Step 5 onward: engine start, read, encode and write kvsrvr.set ----
    kvExitProcess(2);
}
