#include "base/helpers_misc.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/helpers_console.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "files/fileio.h"
#include "files/header.h"
#include "isam/isam.h"
#include "platform/seam.h"

namespace {

struct DrEvent {
    const char* name;
    uint32_t code;
};

// Index order of the name table.
constexpr DrEvent kDrEvents[12] = {
    {"DR_EVENT_NONE", DR_EVENT_NONE},
    {"DR_EVENT_BEGIN_RESTORE", DR_EVENT_BEGIN_RESTORE},
    {"DR_EVENT_END_RESTORE", DR_EVENT_END_RESTORE},
    {"DR_EVENT_BEGIN_FILE", DR_EVENT_BEGIN_FILE},
    {"DR_EVENT_PROGRESS_FILE", DR_EVENT_PROGRESS_FILE},
    {"DR_EVENT_END_FILE", DR_EVENT_END_FILE},
    {"DR_EVENT_BEGIN_ROLLBACK", DR_EVENT_BEGIN_ROLLBACK},
    {"DR_EVENT_END_ROLLBACK", DR_EVENT_END_ROLLBACK},
    {"DR_EVENT_BEGIN_CLNIDX", DR_EVENT_BEGIN_CLNIDX},
    {"DR_EVENT_END_CLNIDX", DR_EVENT_END_CLNIDX},
    {"DR_EVENT_BEGIN_UPDIFL", DR_EVENT_BEGIN_UPDIFL},
    {"DR_EVENT_END_UPDIFL", DR_EVENT_END_UPDIFL},
};

bool g_shutdown_requested = false;
bool g_debug_break_on = true;

} // namespace

const char* kvDrEventName(int32_t id)
{
    if (id < 0 || id >= 12)
        return kDrEvents[0].name;
    return kDrEvents[id].name;
}

int16_t kvDrEventParse(const char* text, int32_t length, uint32_t* code)
{
    if (text == nullptr || code == nullptr)
        return 540;
    if (length < 0)
        return 634;
    *code = 0;
    if (length < 2 || text[0] != '{' || text[length - 1] != '}')
        return 0;
    const char* inner = text + 1;
    const size_t inner_len = static_cast<size_t>(length - 2);
    for (int i = 1; i < 12; ++i) {
        if (std::strlen(kDrEvents[i].name) == inner_len &&
            std::memcmp(kDrEvents[i].name, inner, inner_len) == 0) {
            *code = kDrEvents[i].code;
            break;
        }
    }
    return 0;
}

int kvShowError()
{
    const EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst == nullptr)
        return 0;
    if (inst->isamerr_cod != 0) {
        char text[64];
        int n = std::snprintf(text, sizeof text, "Error #%d in file #%d\n", inst->isamerr_cod,
                              static_cast<int>(static_cast<int16_t>(inst->isamerr_fil)));
        plat().base.write_stream(stdout, text, static_cast<size_t>(n));
        return 1;
    }
    const int code = inst->uerr_cod != 0 ? inst->uerr_cod : inst->sysiocod;
    if (code == 0)
        return 0;
    char text[32];
    int n = std::snprintf(text, sizeof text, "Error #%d\n", code);
    plat().base.write_stream(stdout, text, static_cast<size_t>(n));
    return 1;
}

int kvHexDump(const char* file_name, const char* title, const void* buffer, int32_t length,
              int32_t limit)
{
    FILE* out = stdout;
    if (file_name != nullptr) {
        // One attempt; with an instance current, a relative name lies in its
        // local directory like the engine's other text files.
        out = kvGetCurrentInstance() != nullptr ? kvfopen(file_name, "a", -1)
                                                : plat().base.open_stream(file_name, "a");
        if (out == nullptr)
            return -1;
    }
    auto emit = [out](const char* text) {
        plat().base.write_stream(out, text, std::strlen(text));
    };
    char line[160];
    if (title != nullptr) {
        emit(title);
        emit(":");
    }
    int32_t count = length < 0 ? 0 : length;
    if (limit > 0 && limit < count) {
        std::snprintf(line, sizeof line, " [only 1st %d bytes dumped]\n", limit);
        emit(line);
        count = limit;
    } else {
        emit("\n");
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    bool in_run = false;
    for (int32_t offset = 0; offset < count; offset += 16) {
        const int32_t n = count - offset < 16 ? count - offset : 16;
        // A full line of one byte value that repeats the line before is
        // folded into one marker line per run.
        bool repeat = false;
        if (offset >= 16 && n == 16) {
            repeat = true;
            for (int32_t i = 0; i < 16 && repeat; ++i)
                repeat = bytes[offset + i] == bytes[offset] && bytes[offset - 16 + i] == bytes[offset];
        }
        if (repeat) {
            if (!in_run)
                emit("\t\t  *****\t\t\t   *****\n");
            in_run = true;
            continue;
        }
        in_run = false;
        if (offset != 0 && offset % 128 == 0)
            emit("\n");
        int pos = std::snprintf(line, sizeof line, "%06x  ", static_cast<unsigned>(offset));
        for (int32_t i = 0; i < 16; ++i) {
            if (i < n)
                pos += std::snprintf(line + pos, sizeof line - pos, " %02x", bytes[offset + i]);
            else
                pos += std::snprintf(line + pos, sizeof line - pos, "   ");
            if (i == 7)
                line[pos++] = ' ';
        }
        line[pos++] = ' ';
        line[pos++] = ' ';
        for (int32_t i = 0; i < 16; ++i) {
            if (i < n) {
                const uint8_t c = bytes[offset + i];
                line[pos++] = (c >= 33 && c <= 125) ? static_cast<char>(c) : '.';
            } else {
                line[pos++] = ' ';
            }
        }
        line[pos++] = '\n';
        line[pos] = '\0';
        emit(line);
    }
    emit("\n");
    if (file_name != nullptr)
        plat().base.close_stream(out);
    else
        plat().base.flush_stream(out);
    return 0;
}

void kvExitUnless(int32_t flag, uint32_t code)
{
    if (flag != 1)
        kvExitProcess(code <= 255 ? static_cast<int>(code) : 255);
}

void kvShutdownSignal(int32_t signal)
{
    kvLogStatus("shutdown loop signal received = ", signal);
    g_shutdown_requested = true;
}

bool kvShutdownRequested()
{
    return g_shutdown_requested;
}

void kvSetDebugBreak(bool on)
{
    g_debug_break_on = on;
}

void kvDebugBreak()
{
    if (g_debug_break_on && plat().base.debugger_present())
        std::raise(SIGTRAP);
}

void kvDebugBreakLevel(int32_t level)
{
    const EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst != nullptr && level <= static_cast<int32_t>(inst->debug_break_level))
        kvDebugBreak();
}

int kvNodeFailHook(uint32_t, uint32_t, FCB*)
{
    return 0;
}

int kvDelstkProblemHook(uint32_t, uint32_t, void*)
{
    return 0;
}

int kvDelstkResetHook(uint32_t, uint32_t, void*)
{
    return 0;
}

int16_t kvModeBitStub(int32_t, uint32_t mode)
{
    if (mode & 0x1) {
        kvCur().uerr_cod = NOT_SUPPORTED_ERR;
        return static_cast<int16_t>(NOT_SUPPORTED_ERR);
    }
    return 446;
}

int16_t kvFieldPosition(int16_t datno, const uint8_t* image, int32_t record_length,
                        const RecordLayoutDef* layout, uint16_t layout_word, uint32_t field,
                        uint32_t* offset, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    auto fail = [&](uint16_t code) {
        inst.uerr_cod = code;
        return static_cast<int16_t>(kvisamerr(code, datno));
    };
    const bool given = static_cast<uint16_t>(datno) == 0xFFFF;
    if (offset == nullptr || length == nullptr || (given && layout == nullptr))
        return fail(540);
    uint32_t fixed_length = layout_word;
    if (!given) {
        const FCB* fcb = kvgetfcb(datno);
        if (fcb == nullptr)
            return fail(inst.uerr_cod);
        if (fcb->layout == nullptr)
            return fail(199);
        layout = reinterpret_cast<const RecordLayoutDef*>(fcb->layout);
        fixed_length = hget16(fcb, hdroff::kRecLen);
    }
    // Without an image the look-up gives the offset as a pointer value, so
    // a field at offset 0 comes back as null: only uerr_cod tells an error.
    inst.uerr_cod = 0;
    uint32_t field_length = 0;
    uint32_t beyond_fixed = 0;
    uint8_t* place = kvfldloc(const_cast<uint8_t*>(image), layout, &field_length, &beyond_fixed,
                              static_cast<uint32_t>(record_length), fixed_length, field);
    if (place == nullptr && inst.uerr_cod != 0)
        return fail(inst.uerr_cod);
    *offset = image != nullptr ? static_cast<uint32_t>(place - image)
                               : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(place));
    *length = field_length;
    return 0;
}

char* kvFcbDisplayName(const FCB* fcb, char* buffer, int32_t size)
{
    if (buffer == nullptr || size < 1)
        return buffer;
    const size_t room = static_cast<size_t>(size);
    buffer[0] = '\0';
    if (fcb == nullptr)
        return buffer;
    if (fcb->name[0] != '\0') {
        std::snprintf(buffer, room, "%s", fcb->name);
    } else if (fcb->first != nullptr && fcb->first != fcb) {
        std::snprintf(buffer, room, "%s M#%02u", fcb->first->name,
                      static_cast<unsigned>(hget16(fcb, hdroff::kMemberNo)));
    } else if (fcb->host != nullptr && fcb->host->host == fcb) {
        // A host points at its directory index and the index back at it.
        std::snprintf(buffer, room, "%s DI", fcb->host->name);
    }
    return buffer;
}

void kvSetSortMemory(uint32_t kb)
{
    kvCur().sort_memory = kb;
}

uint32_t kvGetSortMemory()
{
    return kvCur().sort_memory;
}
