// Temporary file names: a directory, "Z", seven upper-case hexadecimal
// digits and an optional suffix.
//
// The digits come from the instance's 32-bit generator (g = g * 11737 +
// 3731, wrapping) added to a seed taken from the clock; each candidate is
// probed by creating it and deleting it again, so a name handed out could
// be created at that moment (it is not reserved). A name never exceeds 254
// characters and is never cut: a directory that leaves no room gives 153.
// A probe that cannot be deleted again fails the call and is named in the
// status log, so that no file the engine made is left unnamed.
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "base/names.h"
#include "base/offset.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/open.h"
#include "files/superfile.h"
#include "platform/seam.h"

namespace {

constexpr uint16_t kTempNoRoom = 153;
constexpr uint16_t kTempNoSystemName = 155;
constexpr uint16_t kTempNoUniqueName = 17;
constexpr uint16_t kTempNoHandle = 766;
constexpr int32_t kCountedTries = 5;
// Candidates found taken are retried without counting; past this many the
// search gives up (17) rather than loop for ever.
constexpr int32_t kTakenRetries = 4096;
constexpr int32_t kScratchFcbBytes = 1456;
constexpr uint16_t kUserProfileCallerDir = 0x80;

int16_t fail(EngineInstanceState& inst, uint16_t code)
{
    inst.uerr_cod = code;
    return static_cast<int16_t>(code);
}

int32_t probe_member(char* name, int32_t sep)
{
    EngineInstanceState& inst = kvCur();
    name[sep] = '\0';
    FCB* host = nullptr;
    for (int32_t n = 0; inst.fcb_table != nullptr && n < inst.file_table_size; ++n) {
        FCB* c = inst.fcb_table[n];
        if (c == nullptr || c->status != kFcbOpen || hget16(c, hdroff::kMemberNo) != 0)
            continue;
        if (kvCompareFileNames(c->name, name) == 0 && hdr_superrole(c) == 1 && c->host != nullptr) {
            host = c;
            break;
        }
    }
    name[sep] = inst.member_separator != '\0' ? inst.member_separator : '!';
    if (host == nullptr)
        return -2;
    uint8_t key[255];
    inst.uerr_cod = 0;
    kvmbrkey(name, sep, host->filno, key);
    if (inst.uerr_cod != 0)
        return inst.uerr_cod;
    const uint32_t low = EQLKEY(static_cast<int16_t>(host->filno + 1), key);
    const uint32_t high = kvTakeHighWord();
    if (inst.uerr_cod != 0)
        return inst.uerr_cod;
    return (low != 0 || high != 0) ? -1 : 0;
}

int32_t probe_plain(const char* name)
{
    EngineInstanceState& inst = kvCur();
    FCB* fcb = static_cast<FCB*>(kvAlloc(kScratchFcbBytes));
    if (fcb == nullptr) {
        inst.uerr_cod = NO_MEMORY_ERR;
        return NO_MEMORY_ERR;
    }
    int32_t result = kvfcbname(fcb, name);
    if (result == 0) {
        fcb->rtflags = kRtNoHeaderWrite;
        switch (const int16_t rc = kvopenalone(33, fcb)) {
        case 0:
            kvCloseFcbFile(fcb);
            result = kvRemoveFile(name);
            if (result != 0) {
                // the empty probe stays behind: the log names it
                const uint16_t code = inst.uerr_cod, sys = inst.sysiocod;
                kvLogStatus("Temporary name probe file could not be removed", kLogOneAttempt - result);
                kvLogStatus(name, kLogOneAttempt);
                inst.uerr_cod = code;
                inst.sysiocod = sys;
            }
            break;
        case 96:
            inst.uerr_cod = 0;
            result = -2;
            break;
        case 498:
            inst.uerr_cod = 0;
            result = -1;
            break;
        case 766:
            inst.uerr_cod = 0;
            result = -3;
            break;
        default:
            result = rc;
            break;
        }
    }
    kvFree(fcb);
    return result;
}

} // namespace

int32_t kvTempNameProbe(char* name)
{
    const EngineInstanceState& inst = kvCur();
    const char sep = inst.member_separator != '\0' ? inst.member_separator : '!';
    const char* at = std::strchr(name, sep);
    if (at != nullptr && at != name)
        return probe_member(name, static_cast<int32_t>(at - name));
    return probe_plain(name);
}

int16_t kvTempFileName(char* buffer, int32_t size, const char* suffix)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    std::string dir;
    if ((inst.user_profile & kUserProfileCallerDir) && buffer != nullptr && size > 0 &&
        buffer[0] != '\0')
        dir.assign(buffer, strnlen(buffer, static_cast<size_t>(size)));
    else if (inst.temp_directory != nullptr)
        dir = inst.temp_directory;

    if (dir.empty()) {
        char name[4096];
        if (plat().dirs.temp_name(name, sizeof name) != 0)
            return fail(inst, kTempNoSystemName);
        if (buffer == nullptr || static_cast<int64_t>(std::strlen(name)) >= size)
            return fail(inst, kTempNoRoom);
        std::memcpy(buffer, name, std::strlen(name) + 1);
        return 0;
    }

    const int64_t length = static_cast<int64_t>(dir.size());
    const int64_t x = suffix != nullptr ? static_cast<int64_t>(std::strlen(suffix)) : 0;
    if (buffer == nullptr || length >= static_cast<int64_t>(size) - x - 8 || length > 246 ||
        (suffix != nullptr && x + 1 > 247 - length))
        return fail(inst, kTempNoRoom);
    std::string name = dir + "Z1234567" + (suffix != nullptr ? suffix : "");
    const size_t digits = dir.size() + 1;

    uint32_t seed = static_cast<uint32_t>(plat().base.now());
    int32_t counted = 0;
    int32_t taken = 0;
    int32_t last = 0;
    while (counted < kCountedTries) {
        inst.temp_name_state = inst.temp_name_state * 11737u + 3731u;
        const uint32_t v = seed + inst.temp_name_state;
        for (int i = 0; i < 7; ++i)
            name[digits + static_cast<size_t>(i)] = "0123456789ABCDEF"[(v >> (4 * i)) & 0xF];
        seed = static_cast<uint32_t>(static_cast<int32_t>(v) >> 28);
        last = kvTempNameProbe(name.data());
        if (last == 0) {
            std::memcpy(buffer, name.c_str(), name.size() + 1);
            inst.uerr_cod = 0;
            return 0;
        }
        if (last > 0)
            return fail(inst, static_cast<uint16_t>(last));
        if (last == -1 && ++taken <= kTakenRetries)
            continue;
        ++counted;
    }
    return fail(inst, last == -3 ? kTempNoHandle : kTempNoUniqueName);
}

int16_t TMPNAME(char* buffer, int32_t size)
{
    return kvTempFileName(buffer, size, nullptr);
}
