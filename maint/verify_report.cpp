// The report channel of the verifiers: messages through the output
// callback (or the console stream), progress through the progress
// callback, and the printed form of a key value.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/helpers_console.h"
#include "files/fcb.h"
#include "files/header.h"
#include "maint/verify.h"

namespace {

// Formats into a fresh 1024-byte message buffer (cut at 1023 characters)
// and sends it: the callback's result, 0 when printed, 82 without memory.
int send(const char* format, va_list args)
{
    EngineInstanceState& inst = kvCur();
    auto* text = static_cast<char*>(kvHeapCalloc(kVerifyMessageBytes, 1));
    if (text == nullptr) return NO_MEMORY_ERR;
    std::vsnprintf(text, kVerifyMessageBytes, format, args);
    int result = 0;
    if (inst.verify_output == nullptr) {
        kvConsoleWrite(kvConsoleStream(), text);
    } else {
        if (!(inst.verify_flags & kVerifyKeepNewlines)) {
            char* to = text;
            for (const char* from = text; *from != '\0'; ++from)
                if (*from != '\n') *to++ = *from;
            *to = '\0';
        }
        result = inst.verify_output(text);
    }
    kvHeapFree(text);
    return result;
}

}  // namespace

int kvVerifyPrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = send(format, args);
    va_end(args);
    return result;
}

int16_t kvVerifyProgress(uint8_t phase, uint64_t done, int64_t total)
{
    EngineInstanceState& inst = kvCur();
    if (inst.verify_progress == nullptr) return 0;
    const uint64_t whole = total <= 0 ? 1 : static_cast<uint64_t>(total);
    const unsigned __int128 scaled = static_cast<unsigned __int128>(done) * 100 / whole;
    const uint8_t percent = scaled > 100 ? 100 : static_cast<uint8_t>(scaled);
    if (inst.verify_progress(phase, percent) == 0) return 0;
    return static_cast<int16_t>(kvSetUserError(VERIFY_STOPPED_ERR));
}

void kvVerifyDumpKey(const uint8_t* key, FCB* fcb)
{
    // a damaged key may hold control bytes or a 0: those print as "."
    std::string text = "[";
    if (key == nullptr) {
        text += "??";
    } else {
        int32_t length = hget16(fcb, hdroff::kKeyLen);
        if (fcb->dupflag) length -= 4;
        char item[8];
        for (int32_t i = 0; i < length && text.size() < kVerifyMessageBytes; ++i) {
            const uint8_t c = key[i];
            std::snprintf(item, sizeof item, "%02x(%c) ", c, c >= 0x20 && c <= 0x7E ? c : '.');
            text += item;
        }
    }
    text += "]";
    kvVerifyPrint("%s", text.c_str());
}
