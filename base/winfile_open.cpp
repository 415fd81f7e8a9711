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

} // namespace

OsHandle kvOsOpenFile(FCB* fcb, const char* name, uint32_t mode)
{
    EngineInstanceState& inst = kvCur();
    inst.sysiocod = 0;
    uint32_t access = kFileAccessRead | kFileAccessWrite;
    uint32_t share = 0;
    if (mode & kOpenShared) {
        share = kFileShareRead | kFileShareWrite;
    } else if (mode & kOpenReadOnly) {
        access = kFileAccessRead;
        share = kFileShareRead;
    }
    if (inst.sysflags & 0x1) {
        if (fcb != nullptr)
            fcb->rtflags2 |= kRt2ReadOnlyInstance;
        access = kFileAccessRead;
        share = kFileShareRead | kFileShareWrite;
    }
    uint32_t flags = cache_flags(fcb);
    bool counted = !(mode & kOpenUncounted);
    make_room(counted);

    char path[kMaxFileName + 1];
    if (!os_name(path, name, mode)) {
        refuse_long_name();
        return kInvalidOsHandle;
    }
    OsHandle handle = kInvalidOsHandle;
    uint32_t err = plat().file.open(path, access, share, kFileOpenExisting, flags, &handle);
    if (err != 0) {
        inst.sysiocod = static_cast<uint16_t>(err);
        if (!out_of_handles(err))
            return kInvalidOsHandle;
        if (vtclose(0) == 0) {
            inst.sysiocod = static_cast<uint16_t>(kNoHandleFreed);
            return kInvalidOsHandle;
        }
        err = plat().file.open(path, access, share, kFileOpenExisting, flags, &handle);
        if (err != 0) {
            inst.sysiocod = static_cast<uint16_t>(err);
            return kInvalidOsHandle;
        }
        inst.sysiocod = 0;
    }
    if (counted)
        ++inst.open_handles;
    return handle;
}

OsHandle kvOsCreateFile(FCB* fcb, const char* name, uint32_t mode)
{
    EngineInstanceState& inst = kvCur();
    inst.sysiocod = 0;
    const uint32_t access = kFileAccessRead | kFileAccessWrite;
    uint32_t flags = cache_flags(fcb);
    bool counted = fcb == nullptr || !(hget16(fcb, hdroff::kFileMode) & kOpenUncounted);
    make_room(counted);

    char path[kMaxFileName + 1];
    if (!os_name(path, name, mode)) {
        refuse_long_name();
        return kInvalidOsHandle;
    }
    OsHandle handle = kInvalidOsHandle;
    uint32_t err = plat().file.open(path, access, 0, kFileCreateNew, flags, &handle);
    if (err != 0) {
        inst.sysiocod = static_cast<uint16_t>(err);
        if (err == kWinErrFileExists) {
            inst.uerr_cod = 19;
            return kInvalidOsHandle;
        }
        inst.uerr_cod = static_cast<uint16_t>(-1);
        if (!out_of_handles(err))
            return kInvalidOsHandle;
        if (vtclose(0) == 0) {
            inst.sysiocod = static_cast<uint16_t>(kNoHandleFreed);
            return kInvalidOsHandle;
        }
        err = plat().file.open(path, access, 0, kFileCreateNew, flags, &handle);
        if (err != 0) {
            inst.sysiocod = static_cast<uint16_t>(err);
            if (err == kWinErrFileExists)
                inst.uerr_cod = 19;
            return kInvalidOsHandle;
        }
        inst.sysiocod = 0;
        inst.uerr_cod = 0;
    }
    if (counted)
        ++inst.open_handles;
    return handle;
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
