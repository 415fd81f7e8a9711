// Opening, creating and closing the OS handles of an FCB.
#include <cstring>

#include "base/instance.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/open.h"
#include "platform/seam.h"

namespace {

bool out_of_handles(uint32_t err)
{
    return err == 4 || err == 23 || err == 24;
}

// Sequential-scan or random-access hints and write-through, from the FCB's
// run-time flags and the instance's settings.
uint32_t cache_flags(const FCB* fcb)
{
    const EngineInstanceState& inst = kvCur();
    uint32_t flags = 0;
    if (fcb != nullptr && (fcb->rtflags & kRtAltCacheFlags)) {
        flags |= kFileFlagSequentialScan;
        if (inst.startup_options & 0x2000)
            flags |= kFileFlagWriteThrough;
    } else {
        if (inst.open_flags & 0x1)
            flags |= kFileFlagRandomAccess;
        if (fcb != nullptr && (fcb->rtflags2 & kRt2FlushWriteThrough))
            flags |= kFileFlagWriteThrough;
    }
    return flags;
}

// The name with its directory prefix (the second directory for mode bit
// 0x0800 when its mode is 4, else the local directory in mode 3): false
// when it does not fit the 255-character limit; nothing is cut.
bool os_name(char (&out)[kMaxFileName + 1], const char* name, uint32_t mode)
{
    const EngineInstanceState& inst = kvCur();
    size_t len = std::strlen(name);
    if (len > static_cast<size_t>(kMaxFileName))
        return false;
    std::memcpy(out, name, len + 1);
    const char* directory = nullptr;
    if ((mode & kOpenSecondDir) && inst.second_dir_mode == 4)
        directory = inst.second_directory;
    else if (inst.local_dir_mode == 3)
        directory = inst.local_directory;
    return directory == nullptr || kvPrependDirectory(out, directory) <= 0;
}

void refuse_long_name()
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 139;
    inst.sysiocod = static_cast<uint16_t>(kWinErrFilenameTooLong);
}

void make_room(bool counted)
{
    EngineInstanceState& inst = kvCur();
    if (counted && inst.open_handles >= inst.open_handle_limit)
        (void)vtclose(0);
}

// How kvOsOpenFile and kvOsCreateFile ask for a handle.
struct HandleRequest {
    uint32_t access;
    uint32_t share;
    uint32_t disposition;
    bool counted;   // counted against the open-handle limit
    bool create;    // create reports through uerr_cod too
};

// The open or create of an FCB's file: room for the handle, the name with
// its prefix, and one retry after an idle file was closed virtually when the
// OS is out of handles (sysiocod -766 when none could be). A create that
// finds the file sets uerr_cod 19 and does not retry; other create failures
// set it to -1 unless the retry succeeds.
OsHandle open_handle(FCB* fcb, const char* name, uint32_t mode, const HandleRequest& req)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t flags = cache_flags(fcb);
    make_room(req.counted);

    char path[kMaxFileName + 1];
    if (!os_name(path, name, mode)) {
        refuse_long_name();
        return kInvalidOsHandle;
    }
    OsHandle handle = kInvalidOsHandle;
    auto attempt = [&]() {
        const uint32_t err =
            plat().file.open(path, req.access, req.share, req.disposition, flags, &handle);
        if (err != 0) {
            inst.sysiocod = static_cast<uint16_t>(err);
            if (req.create)
                inst.uerr_cod = err == kWinErrFileExists ? 19 : static_cast<uint16_t>(-1);
        }
        return err;
    };
    if (const uint32_t err = attempt(); err != 0) {
        if (!out_of_handles(err))
            return kInvalidOsHandle;
        if (vtclose(0) == 0) {
            inst.sysiocod = static_cast<uint16_t>(kNoHandleFreed);
            return kInvalidOsHandle;
        }
        if (attempt() != 0)
            return kInvalidOsHandle;
        inst.sysiocod = 0;
        if (req.create)
            inst.uerr_cod = 0;
    }
    if (req.counted)
        ++inst.open_handles;
    return handle;
}

} // namespace

OsHandle kvOsOpenFile(FCB* fcb, const char* name, uint32_t mode)
{
    EngineInstanceState& inst = kvCur();
    inst.sysiocod = 0;
    HandleRequest req{kFileAccessRead | kFileAccessWrite, 0, kFileOpenExisting,
                      !(mode & kOpenUncounted), false};
    if (mode & kOpenShared) {
        req.share = kFileShareRead | kFileShareWrite;
    } else if (mode & kOpenReadOnly) {
        req.access = kFileAccessRead;
        req.share = kFileShareRead;
    }
    if (inst.sysflags & 0x1) {
        if (fcb != nullptr)
            fcb->rtflags2 |= kRt2ReadOnlyInstance;
        req.access = kFileAccessRead;
        req.share = kFileShareRead | kFileShareWrite;
    }
    return open_handle(fcb, name, mode, req);
}

OsHandle kvOsCreateFile(FCB* fcb, const char* name, uint32_t mode)
{
    kvCur().sysiocod = 0;
    const bool counted = fcb == nullptr || !(hget16(fcb, hdroff::kFileMode) & kOpenUncounted);
    return open_handle(fcb, name, mode,
                       {kFileAccessRead | kFileAccessWrite, 0, kFileCreateNew, counted, true});
}

OsHandle kvCreateFcbFile(FCB* fcb, uint32_t mode)
{
    return kvOsCreateFile(fcb, fcb->name, mode);
}

int kvOsCloseFile(FCB* fcb, OsHandle handle)
{
    EngineInstanceState& inst = kvCur();
    bool counted = fcb == nullptr || !(hget16(fcb, hdroff::kFileMode) & kOpenUncounted);
    if (counted && inst.open_handles > 0)
        --inst.open_handles;
    if (uint32_t err = plat().file.close(handle)) {
        inst.sysiocod = static_cast<uint16_t>(err);
        return -1;
    }
    if (fcb != nullptr && handle == fcb->oshandle)
        fcb->oshandle = kFcbNoHandle;
    return 0;
}

int kvCloseFcbFile(FCB* fcb)
{
    return kvOsCloseFile(fcb, fcb->oshandle);
}

int16_t kvOpenInTopSlot(FCB* fcb, int16_t avoid, const char* name, uint16_t mode)
{
    EngineInstanceState& inst = kvCur();
    char separator = inst.member_separator != '\0' ? inst.member_separator : '!';
    const char* cut = std::strchr(name, separator);
    size_t host_len = cut != nullptr ? static_cast<size_t>(cut - name) : std::strlen(name);
    if (host_len == 0 || host_len > static_cast<size_t>(kMaxFileName)) {
        inst.uerr_cod = 413;
        return 413;
    }
    char host[kMaxFileName + 1];
    std::memcpy(host, name, host_len);
    host[host_len] = '\0';

    auto is_free = [&](int n) {
        if (n < 0 || n >= inst.file_table_size || inst.fcb_table == nullptr)
            return false;
        const FCB* f = inst.fcb_table[n];
        return f == nullptr || f->status == kFcbFree;
    };
    auto search = [&]() -> int {
        for (int n = inst.file_table_size - 4; n >= 0; --n)
            if (n != avoid && is_free(n) && is_free(n + 1))
                return n;
        return -1;
    };

    int filno;
    if (fcb != nullptr) {
        filno = fcb->filno;
    } else {
        filno = search();
        if (filno < 0) {
            (void)kvgrowfcbs(inst.file_table_size);
            filno = search();
        }
        if (filno < 0) {
            inst.uerr_cod = 413;
            return 413;
        }
    }
    if (OPENFILE(static_cast<int16_t>(filno), host, static_cast<uint16_t>(mode | 0x1001)) != 0) {
        inst.uerr_cod = 413;
        return 413;
    }
    return 0;
}

int kvInitFileHandles()
{
    // The first of the counters that stay 0 starts from 0; Linux has no C
    // run-time handle table to widen.
    kvCur().zero_counters[0] = 0;
    return 0;
}
