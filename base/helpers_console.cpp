#include "base/helpers_console.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/seam.h"

namespace {

FILE* g_console_out = nullptr;
FILE* g_console_err = nullptr;

// Formats into a stack buffer; a longer text is formatted again into a heap
// string so that nothing is cut.
void vprint_to(FILE* stream, const char* format, va_list args)
{
    char text[1024];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof text) {
        plat().base.write_stream(stream, text, static_cast<size_t>(n));
    } else {
        try {
            std::string big(static_cast<size_t>(n) + 1, '\0');
            std::vsnprintf(big.data(), big.size(), format, again);
            plat().base.write_stream(stream, big.data(), static_cast<size_t>(n));
        } catch (...) {
            plat().base.write_stream(stream, text, sizeof text - 1);
        }
    }
    va_end(again);
}

} // namespace

FILE* kvConsoleStream()
{
    if (g_console_out == nullptr)
        g_console_out = stdout;
    return g_console_out;
}

FILE* kvConsoleErrStream()
{
    if (g_console_err == nullptr)
        g_console_err = stderr;
    return g_console_err;
}

void kvSetConsoleStream(FILE* stream)
{
    g_console_out = stream;
}

void kvSetConsoleErrStream(FILE* stream)
{
    g_console_err = stream;
}

void kvPrintOut(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint_to(kvConsoleStream(), format, args);
    va_end(args);
}

void kvPrintErr(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint_to(kvConsoleErrStream(), format, args);
    va_end(args);
    plat().base.flush_stream(kvConsoleErrStream());
}

int kvConsolePrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint_to(kvConsoleStream(), format, args);
    va_end(args);
    return 0;
}

void kvConsoleWrite(FILE* stream, const char* text)
{
    if (stream != nullptr && text != nullptr)
        plat().base.write_stream(stream, text, std::strlen(text));
}

void kvVersionBanner(const char* text)
{
    kvPrintOut("\nVurozEziro(tm) Version %s %s\n", kKvVersionString, text ? text : "");
    kvPrintOut("Copyright (c) Kavel Software. All rights reserved.\n");
    plat().base.flush_stream(kvConsoleStream());
}

char* kvReadMasked(char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return buffer;
    buffer[0] = '\0';
    FILE* out = kvConsoleStream();
    bool terminal = false;
    const int input = plat().tty.open_input(&terminal);
    if (input < 0) {
        kvConsoleWrite(out, "\n");
        return buffer;
    }
    const bool quiet = terminal && plat().tty.echo_off(input);
    uint32_t kept = 0;
    for (;;) {
        const int key = plat().tty.read_key(input);
        if (key < 0 || key == '\r' || key == '\n')
            break;
        if (key == '\b' || key == 0x7F) {
            if (kept > 0) {
                buffer[--kept] = '\0';
                kvConsoleWrite(out, "\b \b");
            }
        } else if (key == 0x15) {   // Control-U: start over
            for (; kept > 0; --kept) {
                buffer[kept - 1] = '\0';
                kvConsoleWrite(out, "\b \b");
            }
        } else if (kept + 1 < size) {
            buffer[kept++] = static_cast<char>(key);
            kvConsoleWrite(out, "*");
        }
        plat().base.flush_stream(out);
    }
    buffer[kept] = '\0';
    if (quiet)
        plat().tty.echo_restore(input);
    plat().tty.close_input(input);
    kvConsoleWrite(out, "\n");
    plat().base.flush_stream(out);
    return buffer;
}

OsHandle kvConsoleHandle()
{
    // The original asks whether the console title can be read; a Linux
    // process has a console when a controlling terminal opens. Its standard
    // output is descriptor 1.
    static const bool has_console = plat().base.has_console();
    return has_console ? OsHandle{1} : OsHandle{0};
}
