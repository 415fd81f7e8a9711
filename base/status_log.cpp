#include "base/status_log.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/helpers_console.h"
#include "base/helpers_time.h"
#include "base/instance.h"
#include "base/offset.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "platform/seam.h"

namespace {

// Process-wide: one log whichever instance writes.
FILE* g_log_stream = nullptr;
bool g_log_open = false;
bool g_hint_shown = false;

constexpr int kLogAttempts = 12;
constexpr size_t kMaxPathBytes = 256;   // a file name of at most 255 characters

// Opens "KVSTATUS.QZS" for appending, in the current instance's local
// directory when one is set. Between failed attempts the file layer closes
// an idle engine file to free a handle.
FILE* open_log(int attempts)
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    char path[kMaxPathBytes];
    const char* dir = inst ? inst->local_directory : nullptr;
    int n = std::snprintf(path, sizeof path, "%s%s", dir ? dir : "", kStatusLogName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return nullptr;   // the combined name does not fit a file name
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (FILE* stream = plat().base.open_stream(path, "a"))
            return stream;
        if (attempt + 1 < attempts && inst != nullptr && inst->engine_started != 0) {
            vtclose(attempt);
            // The file layer may log while it frees a handle; that entry
            // opened the log, and this one goes to the same stream.
            if (g_log_open)
                return g_log_stream;
        }
    }
    return nullptr;
}

void write_text(const char* text, size_t len)
{
    plat().base.write_stream(g_log_stream, text, len);
}

} // namespace

uint16_t kvLogStatus(const char* message, int32_t code)
{
    if (message == nullptr)
        message = "";
    const bool one_attempt = code <= kLogOneAttempt;
    const int32_t logged = one_attempt ? kLogOneAttempt - code : code;

    if (!g_log_open) {
        g_log_stream = open_log(one_attempt ? 1 : kLogAttempts);
        g_log_open = g_log_stream != nullptr;
    }

    if (!g_log_open) {
        if (logged == kLogCheckOpen) {
            EngineInstanceState* inst = kvGetCurrentInstance();
            if (inst != nullptr && inst->local_directory != nullptr) {
                kvConsolePrint("\nMorvane status log failure:  Please verify that the "
                               "LOCAL_DIRECTORY\nor SERVER_DIRECTORY path (%s) is valid.\n",
                               inst->local_directory);
            } else {
                kvConsolePrint("\nMorvane status log failure:  Please verify that the process "
                               "has permission to write to the file %s in the working "
                               "directory.\n",
                               kStatusLogName);
            }
            g_hint_shown = true;
            return STATUS_LOG_HINT_ERR;
        }
        if (!g_hint_shown)
            kvConsolePrint("\nMorvane status log failure: %s (%d)\n", message, logged);
        return STATUS_LOG_OPEN_ERR;
    }

    if (logged == kLogCheckOpen)
        return 0;

    if (logged == kLogRawMessage) {
        // The message alone, written whole.
        write_text(message, std::strlen(message));
        write_text("\n", 1);
    } else {
        char time_text[kAscTimeBytes];
        kvTimeText(0, time_text);
        char entry[640];
        int n = std::snprintf(entry, sizeof entry, "%s - User# %05d\t%.450s", time_text, 1,
                              message);
        if (n < 0)
            n = 0;
        size_t len = static_cast<size_t>(n) < sizeof entry ? static_cast<size_t>(n)
                                                           : sizeof entry - 1;
        if (logged != 0) {
            int m = std::snprintf(entry + len, sizeof entry - len, ": %d", logged);
            if (m > 0)
                len += static_cast<size_t>(m) < sizeof entry - len ? static_cast<size_t>(m)
                                                                   : sizeof entry - len - 1;
        }
        entry[len++] = '\n';   // status-log lines end in LF
        write_text(entry, len);
    }
    plat().base.flush_stream(g_log_stream);
    return static_cast<uint16_t>(logged);
}

void kvCloseStatusLog()
{
    if (g_log_stream != nullptr) {
        plat().base.close_stream(g_log_stream);
        g_log_stream = nullptr;
    }
    g_log_open = false;
}

int32_t kvLogFileError(const char* name, const char* mirror, int32_t code)
{
    // Bounded to one entry's message: the name (at most 255 characters),
    // the bar, as much of the mirror name as fits, and always the code.
    char suffix[16];
    const int suffix_len = std::snprintf(suffix, sizeof suffix, ":%d", code);
    const char* bar = name ? std::strchr(name, '|') : nullptr;
    int name_len = name ? static_cast<int>(bar ? bar - name : std::strlen(name)) : 0;
    if (name_len > 255)
        name_len = 255;
    const int mirror_room = kLogMessageMax - name_len - 1 - suffix_len;
    char text[kLogMessageMax + 1];
    std::snprintf(text, sizeof text, "%.*s|%.*s%s", name_len, name ? name : "", mirror_room,
                  mirror ? mirror : "", suffix);
    kvLogStatus(text, kLogOneAttempt);
    return code;
}

void kvReportIoError(int32_t location, int32_t write, int32_t os_error, const FCB* fcb,
                     uint32_t offset_high, uint32_t offset_low, int32_t size)
{
    const int64_t offset = static_cast<int64_t>(kvJoinOffset(offset_high, offset_low));
    char text[512];
    int n = std::snprintf(text, sizeof text,
                          "%s: loc %d file %.255s offset %" PRId64 " iosize %d syserr %d",
                          write ? "WRITE_ERR" : "READ_ERR", location, fcb ? fcb->name : "",
                          offset, size, os_error);
    if (location == 5 && fcb != nullptr && n > 0 && static_cast<size_t>(n) < sizeof text) {
        // The size look-up stores its own OS error when it fails; the error
        // words go on naming the failure being reported.
        EngineInstanceState* inst = kvGetCurrentInstance();
        const uint16_t uerr = inst ? inst->uerr_cod : 0;
        const uint16_t sysio = inst ? inst->sysiocod : 0;
        uint32_t size_high = 0;
        uint32_t size_low = kvSegmentedFileSize(&size_high, const_cast<FCB*>(fcb), fcb->oshandle);
        if (inst != nullptr) {
            inst->uerr_cod = uerr;
            inst->sysiocod = sysio;
        }
        if (!(size_high == 0xFFFFFFFFu && size_low == 0xFFFFFFFFu))
            std::snprintf(text + n, sizeof text - static_cast<size_t>(n),
                          " [physical file size %" PRId64 "]",
                          static_cast<int64_t>(kvJoinOffset(size_high, size_low)));
    }
    kvLogStatus(text, kLogOneAttempt);
}

void kvReportSaveError(const FCB* fcb, int32_t os_error, int32_t location)
{
    char text[160];
    std::snprintf(text, sizeof text, "kvsave failed: system code = %d  lc = %d  fd = %" PRId64,
                  os_error, location, static_cast<int64_t>(fcb ? fcb->oshandle : -1));
    kvLogStatus(text, kLogOneAttempt);
    kvLogStatus(fcb ? fcb->name : "", kLogOneAttempt);
}

void kvSystemErrorText(uint32_t code, char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    if (!plat().base.error_text(code, buffer, size)) {
        std::snprintf(buffer, size, "system error code %d.", static_cast<int>(code));
        return;
    }
    size_t len = std::strlen(buffer);
    if (len > 0 && buffer[len - 1] == '\n')
        buffer[--len] = '\0';
    if (len > 0 && buffer[len - 1] == '\r')
        buffer[--len] = '\0';
}
