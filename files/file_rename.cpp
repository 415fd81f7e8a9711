// Renaming an open file: a superfile member inside its host, a memory file
// in its FCB, a disk file by closing its handle, moving the file and
// opening it again under the new name.
//
// Invariant: after a disk rename the file is either open under one of its
// names ('y' with a handle) or virtually closed ('v', no handle, off the
// least-recently-used list), so its next use reopens it or reports 38; it
// is never left 'y' without a handle.
#include <cstring>
#include <string>

#include "base/helpers_bytes.h"
#include "base/instance.h"
#include "base/names.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/fileinfo_rules.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/mirrors.h"
#include "files/nodepool.h"
#include "files/open.h"
#include "files/superfile.h"

namespace {

constexpr uint32_t kXmAutoSegments = 0x200000u;
constexpr uint16_t kOpenNoMirrorDir = 0x800;
constexpr uint16_t kUserProfileCallerDir = 0x80;

// The index of the first separator byte, or -1 (the byte search counts
// from 1 and gives 0 for none).
int32_t separator_at(const char* name)
{
    const char sep = kvCur().member_separator != '\0' ? kvCur().member_separator : '!';
    return -1 + kvbytepos(reinterpret_cast<const uint8_t*>(name), static_cast<uint8_t>(sep),
                     static_cast<int32_t>(std::strlen(name)));
}

// An automatic segment file is found by its base name: one with further
// segments in use cannot follow a rename of the base file.
bool auto_segments_in_use(const FCB* f)
{
    return (hdr_xmodebits(f) & kXbSegmented) && (hdr_xmode(f) & kXmAutoSegments) &&
           xget32(f, xhdroff::kSegsInUse) > 1;
}

// A member of this host, other than its directory, that is open.
bool host_has_open_member(const FCB* host)
{
    const EngineInstanceState& inst = kvCur();
    for (int32_t n = 0; n < inst.file_table_size; ++n) {
        const FCB* m = inst.fcb_table[n];
        if (m == nullptr || m == host || m->host != host) continue;
        if (m->status != kFcbOpen && m->status != kFcbVirtClosed) continue;
        if (hdr_superrole(m) == kInfoRoleMember) return true;
    }
    return false;
}

// Opens the file under its current name into oshandle; when that fails the
// file is left virtually closed and the failure logged.
void open_again(FCB* f)
{
    const uint32_t mode = hdr_filemode(f) & ~static_cast<uint32_t>(kOpenNoMirrorDir);
    const OsHandle h = kvOsOpenFile(f, f->name, mode);
    if (h != kInvalidOsHandle) {
        f->oshandle = h;
        f->status = kFcbOpen;
        kvlrutouch(f);
        return;
    }
    f->oshandle = kFcbNoHandle;
    kvlruremove(f);
    f->status = kFcbVirtClosed;
    kvLogFileError(f->name, nullptr, 38);
}

int16_t rename_member(FCB* f, int16_t filno, const char* new_name, int32_t old_sep, int32_t new_sep)
{
    if (kvCompareFileNamesN(f->name, new_name, old_sep) != 0) return kvfileerror(418);
    return kvfileerror(kvrenmbr(filno, f->name + old_sep + 1, new_name + new_sep + 1));
}

int16_t rename_on_disk(FCB* f, const char* new_name)
{
    EngineInstanceState& inst = kvCur();
    if (std::strlen(new_name) >= static_cast<size_t>(kFcbNameBytes)) return kvfileerror(153);
    if (kvclosehandles(f, kCloseModeAll, kCloseNormal) != 0) {
        // the handle is gone all the same: the next use opens the file again
        if (f->oshandle == kFcbNoHandle) {
            kvlruremove(f);
            f->status = kFcbVirtClosed;
        }
        return kvfileerror(24);
    }
    if (kvRenameFile(f->name, new_name) != 0) {
        const uint16_t os_error = inst.sysiocod;
        open_again(f);
        inst.sysiocod = os_error;
        return kvfileerror(67);
    }
    kvfcbname(f, new_name);
    open_again(f);
    inst.uerr_cod = 0;
    return 0;
}

}  // namespace

int16_t kvRenameOpenFile(int16_t filno, const char* new_name)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (new_name == nullptr) return kvfileerror(540);
    // the same file on disk (or the same memory file name): nothing to do
    if (kvsamefilename(f->name, new_name) ||
        (fcb_is_memfile(f) && kvCompareFileNames(f->name, new_name) == 0)) {
        inst.uerr_cod = 0;
        return 0;
    }
    if (!info_is_exclusive(f)) return kvfileerror(62);
    if (std::strlen(new_name) >= static_cast<size_t>(kFcbNameBytes)) return kvfileerror(153);
    std::string target(new_name);
    if (f->mirrorname != nullptr || f->mirrorstate != 0 || kvmirrorsplit(target.data(), nullptr) != 0)
        return kvfileerror(454);
    target.resize(std::strlen(target.c_str()));   // with mirrors off a mirror part is dropped
    if (auto_segments_in_use(f)) return kvfileerror(454);
    if (f->status == kFcbVirtClosed) {
        const int16_t rc = kvreopen(f);
        if (rc != 0) return kvfileerror(rc);
    }
    const uint16_t role = hdr_superrole(f);
    if (role == kInfoRoleDirectory) return kvfileerror(446);
    if (role == kInfoRoleMember) {
        const int32_t old_sep = separator_at(f->name);
        const int32_t new_sep = separator_at(target.c_str());
        if (old_sep < 0 || old_sep != new_sep) return kvfileerror(418);
        return rename_member(f, filno, target.c_str(), old_sep, new_sep);
    }
    if (role == kInfoRoleHost) {
        if (separator_at(target.c_str()) >= 0) return kvfileerror(418);
        if (host_has_open_member(f)) return kvfileerror(454);
    }
    if (fcb_is_memfile(f)) {
        const int16_t rc = kvfcbname(f, target.c_str());
        if (rc != 0) return kvfileerror(rc);
        inst.uerr_cod = 0;
        return 0;
    }
    return rename_on_disk(f, target.c_str());
}

int16_t kvTempNamePair(const char* path, char* out1, char* out2)
{
    EngineInstanceState& inst = kvCur();
    if (path == nullptr || out1 == nullptr) return kvfileerror(540);
    if (std::strlen(path) >= static_cast<size_t>(kFcbNameBytes)) return kvfileerror(153);
    auto temp_in = [&](char* buffer) -> int16_t {
        const uint16_t profile = inst.user_profile;
        inst.user_profile = static_cast<uint16_t>(inst.user_profile | kUserProfileCallerDir);
        const int16_t rc = kvTempFileName(buffer, kFcbNameBytes, ".QZZ");
        inst.user_profile = profile;
        return rc;
    };
    char first[kFcbNameBytes];
    kvDirectoryPart(const_cast<char*>(path), first);
    int16_t rc = temp_in(first);
    if (rc != 0) return kvfileerror(rc);
    if (out2 == nullptr) {
        std::strcpy(out1, first);
        inst.uerr_cod = 0;
        return 0;
    }
    char second[kFcbNameBytes];
    kvStrCopy(second, out2, sizeof second);
    rc = temp_in(second);
    if (rc != 0) return kvfileerror(rc);
    if (std::strlen(first) + 1 + std::strlen(second) > 255) return kvfileerror(153);
    std::strcpy(out2, second);
    std::strcpy(out1, first);
    std::strcat(out1, "|");
    std::strcat(out1, second);
    inst.uerr_cod = 0;
    return 0;
}
