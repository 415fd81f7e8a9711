#include "base/helpers_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/helpers_bytes.h"
#include "base/instance.h"
#include "base/offset.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "isam/isam.h"
#include "platform/seam.h"

namespace {

int32_t fail(uint16_t code, int32_t filno)
{
    kvCur().uerr_cod = code;
    kvisamerr(code, static_cast<int16_t>(filno));
    return -static_cast<int32_t>(code);
}

bool number_free(const EngineInstanceState& inst, int32_t filno)
{
    const FCB* fcb = inst.fcb_table[filno];
    return fcb == nullptr || fcb->status == kFcbFree;
}

bool run_free(const EngineInstanceState& inst, int64_t start, int64_t run)
{
    if (start < 0 || start + run > inst.file_table_size)
        return false;
    for (int32_t filno = static_cast<int32_t>(start); filno < start + run; ++filno) {
        if (!number_free(inst, filno))
            return false;
    }
    return true;
}

// The lowest start of a free run, or -1.
int32_t find_run(const EngineInstanceState& inst, int64_t run)
{
    for (int32_t start = 0; start + run <= inst.file_table_size; ++start) {
        if (run_free(inst, start, run))
            return start;
    }
    return -1;
}

} // namespace

int32_t kvAllocFileNumbers(int16_t start, int32_t extra, uint16_t flags)
{
    return kvAllocFileNumbersNamed(start, extra, flags, nullptr);
}

int32_t kvAllocFileNumbersNamed(int32_t start, int32_t extra, uint32_t flags, const char* name)
{
    (void)name;
    EngineInstanceState& inst = kvCur();
    if (extra < 0)
        return fail(46, start);
    // Counted wide: a run as long as an int can say is refused below (no
    // table grows that far), not wrapped round into a short one.
    const int64_t run = static_cast<int64_t>(extra) + 1 + ((flags & kAllocExtraNumber) ? 1 : 0);

    // Checked before any growth: a table is never grown in an engine that
    // has not started.
    if (inst.fcb0 == nullptr || inst.fcb_table == nullptr)
        return fail(47, start);

    if (start >= 0) {
        const int64_t end = static_cast<int64_t>(start) + run;
        if (end >= inst.file_table_size &&
            (end >= kFcbTableMax || kvgrowfcbs(static_cast<int32_t>(end)) == 0))
            return fail(46, start);
        if (!run_free(inst, start, run))
            return fail(46, start);
        return start;
    }

    int32_t found = find_run(inst, run);
    if (found < 0) {
        if (kvgrowfcbs(inst.file_table_size) == 0)
            return fail(46, start);
        found = find_run(inst, run);
        if (found < 0)
            return fail(46, start);
    }
    return found;
}

void kvStripExtension(const char* name, const char* extension, char* out, int32_t default_index)
{
    constexpr uint32_t kOut = 256;
    kvStrCopy(out, name, kOut);
    if (name == nullptr)
        return;
    const char* ext = extension;
    if (ext == nullptr || ext[0] == '\0') {
        const EngineInstanceState* inst = kvGetCurrentInstance();
        if (inst == nullptr)
            return;
        ext = default_index == 0 ? inst->data_extension : inst->index_extension;
    }
    if (ext[0] == ' ' || ext[0] == '\0')
        return;
    const size_t len = std::strlen(out);
    const size_t ext_len = strnlen(ext, 8);
    if (ext_len <= len && std::memcmp(out + len - ext_len, ext, ext_len) == 0)
        out[len - ext_len] = '\0';
}

int16_t kvDeleteFile(const char* name)
{
    return kvRemoveFileEx(name, 0, 0);
}

int16_t kvDeleteFile2(const char* name)
{
    return kvRemoveFileEx(name, 0, 0);
}

uint32_t kvFileIdentity(OsHandle handle, uint64_t* volume, uint64_t* index)
{
    uint64_t v = 0;
    uint64_t i = 0;
    const uint32_t err = plat().file.identity(handle, &v, &i);
    if (err != 0) {
        v = UINT64_MAX;
        i = UINT64_MAX;
    }
    if (volume != nullptr)
        *volume = v;
    if (index != nullptr)
        *index = i;
    return err;
}

uint32_t kvFileIdentityByName(const char* name, uint64_t* volume, uint64_t* index)
{
    OsHandle handle = kInvalidOsHandle;
    uint32_t err = name == nullptr ? kWinErrInvalidParameter
                                   : plat().file.open(name, kFileAccessRead,
                                                      kFileShareRead | kFileShareWrite,
                                                      kFileOpenExisting, 0, &handle);
    if (err != 0) {
        if (volume != nullptr)
            *volume = UINT64_MAX;
        if (index != nullptr)
            *index = UINT64_MAX;
        return err;
    }
    err = kvFileIdentity(handle, volume, index);
    plat().file.close(handle);
    return err;
}

int kvSameFileByHandle(OsHandle a, OsHandle b)
{
    uint64_t va;
    uint64_t ia;
    uint64_t vb;
    uint64_t ib;
    if (kvFileIdentity(a, &va, &ia) != 0 || kvFileIdentity(b, &vb, &ib) != 0)
        return -1;
    return va == vb && ia == ib ? 0 : 1;
}

uint32_t kvFdSize(int fd, uint64_t* size)
{
    uint64_t bytes = 0;
    const uint32_t rc = plat().base.fd_size(fd, &bytes);
    if (size != nullptr)
        *size = rc == 0 ? bytes : 0;
    return rc;
}

uint32_t kvStreamSize(FILE* stream, uint64_t* size)
{
    if (stream == nullptr) {
        if (size != nullptr)
            *size = 0;
        return kWinErrInvalidHandle;
    }
    return kvFdSize(fileno(stream), size);
}

// fpos_t is opaque on Linux; the 64-bit offset forms stand in for it.
int kvStreamGetPos(FILE* stream, uint64_t* position)
{
    if (stream == nullptr || position == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const off_t at = ftello(stream);
    if (at < 0)
        return -1;
    *position = static_cast<uint64_t>(at);
    return 0;
}

int kvStreamSetPos(FILE* stream, uint32_t high, uint32_t low)
{
    if (stream == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const uint64_t at = kvJoinOffset(high, low);
    if (at > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    return fseeko(stream, static_cast<off_t>(at), SEEK_SET) == 0 ? 0 : -1;
}

int32_t kvShortPathName(const char* name, char* out, uint32_t size)
{
    if (name == nullptr)
        return -1;
    char full[4096];
    if (plat().file.full_path(name, full, sizeof full) != 0)
        return -1;
    // Linux names have no short form: the short name is the full path.
    const size_t length = std::strlen(full);
    if (out == nullptr || length + 1 > size)
        return static_cast<int32_t>(length + 1);
    std::memcpy(out, full, length + 1);
    return static_cast<int32_t>(length);
}

int kvChangeDirectory(const char* path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // A "X:" path first selects drive X in the original; Linux has no
    // drives, so the whole path goes to chdir as it is.
    const int rc = plat().base.change_dir(path);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}
