// Directory walks and cleaning.
//
// A walk reports each directory it enters and leaves (and, on request, each
// subdirectory it finds) to the caller's callback; files are not reported.
// Symbolic links are never followed: a link to a directory is an entry of
// the tree like a file, so a walk stays inside the tree it was given, and a
// clean removes the link itself, never what it points to. Screened system
// files are deleted by their full name, in the directory being cleaned; a
// directory with a screened name is left where it is. An entry whose name
// holds a '\' is never walked or removed (the engine's names read it as a
// separator, so its full name would lead out of the tree): the clean fails
// with 55 on it.
#include <cstdio>
#include <string>

#include "base/alloc.h"
#include "base/dirs_list.h"
#include "base/errors.h"
#include "base/instance.h"
#include "base/names.h"
#include "base/status_log.h"
#include "platform/seam.h"

namespace {

constexpr int32_t kWalkStopped = -1;  // the callback stopped the walk (no error)
constexpr int32_t kCleanMessageBytes = 384;
constexpr int32_t kUnexpectedEvent = 422;
constexpr int16_t kFileDeleteFailed = 55;
constexpr uint32_t kWinErrInvalidName = 123;

struct Walk {
    KvDirWalk* record;
    KvDirCallback callback;
    uint32_t flags;
};

// Calls the callback for event; true when its result stops the walk.
bool report(Walk& w, int32_t event, const char* directory, const char* entry)
{
    KvDirWalk& r = *w.record;
    r.event = event;
    r.directory = directory;
    r.entry = entry;
    r.result = w.callback(&r);
    if (event == kDirWalkSubdir)
        return r.result != 0;
    return (r.flags & kDirWalkCounts) != 0 && r.result != 0;
}

// 0, kWalkStopped, or the OS error of a listing step.
int32_t walk_directory(Walk& w, const std::string& directory)
{
    if (report(w, kDirWalkEnter, directory.c_str(), nullptr))
        return kWalkStopped;
    int32_t first_error = 0;
    {
        DirListing listing;
        if (uint32_t err = listing.open(directory)) {
            w.record->os_error = err;
            return static_cast<int32_t>(err);
        }
        for (;;) {
            DirEntry e;
            bool done = false;
            if (uint32_t err = listing.next(&e, &done)) {
                w.record->os_error = err;
                return static_cast<int32_t>(err);
            }
            if (done)
                break;
            if (e.kind != DirEntryClass::Directory || e.screened)
                continue;
            if ((w.flags & kDirWalkReportDirs) &&
                report(w, kDirWalkSubdir, directory.c_str(), e.full.c_str()))
                return kWalkStopped;
            const int32_t rc = walk_directory(w, e.full);
            if (rc == kWalkStopped)
                return rc;
            if (rc != 0) {
                if (w.flags & kDirWalkCounts)
                    return rc;
                if (first_error == 0)
                    first_error = rc;
            }
        }
    }
    if (report(w, kDirWalkLeave, directory.c_str(), nullptr))
        return kWalkStopped;
    return first_error;
}

void log_walk_failure(const char* directory, const KvDirWalk& r, int32_t code)
{
    char line[320];
    std::snprintf(line, sizeof line, "kvFSdirtraverse: Failed to traverse directory %.256s",
                  directory);
    kvLogStatus(line, code);
    if (r.message != nullptr && r.message_size > 0 && r.message[0] != '\0')
        kvLogStatus(r.message, code);
}

void put_message(char* message, int32_t size, const char* format, const char* path, int code)
{
    if (message != nullptr && size > 0)
        std::snprintf(message, static_cast<size_t>(size), format, path, code);
}

// cleandir's answer for a file it could not delete.
int32_t file_not_deleted(uint32_t os_error, const std::string& path, char* message, int32_t size)
{
    EngineInstanceState& inst = kvCur();
    inst.sysiocod = static_cast<uint16_t>(os_error);
    inst.uerr_cod = kFileDeleteFailed;
    put_message(message, size, "cleandir - Not able to delete file (%s) - %d", path.c_str(),
                inst.uerr_cod);
    return kFileDeleteFailed;
}

// kvCleanDirTree's callback: cleans each directory as the walk leaves it.
int32_t clean_on_leave(KvDirWalk* walk)
{
    switch (walk->event) {
    case kDirWalkStart:
        walk->message = static_cast<char*>(kvAlloc(kCleanMessageBytes));
        if (walk->message == nullptr)
            return NO_MEMORY_ERR;
        walk->message_size = kCleanMessageBytes;
        return 0;
    case kDirWalkEnd:
    case kDirWalkEnter:
        return 0;
    case kDirWalkLeave:
        return cleandir(walk->directory, walk->message, walk->message_size);
    default:
        return kUnexpectedEvent;
    }
}

} // namespace

int32_t kvFSdirtraverseWith(const char* directory, uint32_t flags, KvDirCallback callback,
                            void* context, char* message, int32_t message_size)
{
    KvDirWalk record{};
    record.flags = flags;
    record.message = message;
    record.message_size = message != nullptr ? message_size : 0;
    record.context = context;
    Walk w{&record, callback, flags};
    if (report(w, kDirWalkStart, directory, nullptr))
        return record.result;
    const int32_t rc = walk_directory(w, directory);
    const bool stopped = rc == kWalkStopped;
    if (rc > 0) {
        EngineInstanceState& inst = kvCur();
        inst.uerr_cod = static_cast<uint16_t>(rc);
        inst.sysiocod = static_cast<uint16_t>(record.os_error);
        log_walk_failure(directory, record, rc);
    }
    const int32_t stop_result = record.result;
    report(w, kDirWalkEnd, directory, nullptr);
    if (rc > 0)
        return rc;
    if ((record.flags & kDirWalkCounts) == 0)
        return 0;
    return stopped ? stop_result : record.result;
}

int32_t kvFSdirtraverse(const char* directory, uint32_t flags, KvDirCallback callback)
{
    return kvFSdirtraverseWith(directory, flags, callback, nullptr, nullptr, 0);
}

int32_t cleandir(const char* directory, char* message, int32_t size)
{
    EngineInstanceState& inst = kvCur();
    DirListing listing;
    if (uint32_t err = listing.open(directory)) {
        inst.sysiocod = static_cast<uint16_t>(err);
        return static_cast<int32_t>(err);
    }
    for (;;) {
        DirEntry e;
        bool done = false;
        if (uint32_t err = listing.next(&e, &done)) {
            inst.sysiocod = static_cast<uint16_t>(err);
            return static_cast<int32_t>(err);
        }
        if (done)
            return 0;
        if (e.unnamable) {
            // no engine name reaches it, and its full name would reach
            // outside the directory: the clean fails instead
            return file_not_deleted(kWinErrInvalidName, e.full, message, size);
        }
        if (e.kind == DirEntryClass::Directory && e.screened)
            continue;  // neither walked nor removed: it is no file to delete
        if (e.kind == DirEntryClass::Directory) {
            if (uint32_t err = plat().dirs.remove_dir(e.full.c_str())) {
                inst.sysiocod = static_cast<uint16_t>(err);
                put_message(message, size, "cleandir - Not able to delete directory (%s) - %d",
                            e.full.c_str(), static_cast<int>(err));
                return static_cast<int32_t>(err);
            }
            continue;
        }
        if (uint32_t err = plat().file.remove(e.full.c_str()))
            return file_not_deleted(err, e.full, message, size);
    }
}

int32_t kvCleanDirTree(const char* directory)
{
    KvDirWalk record{};
    record.flags = kDirWalkCounts;
    Walk w{&record, clean_on_leave, kDirWalkCounts};
    EngineInstanceState& inst = kvCur();
    int32_t rc = 0;
    if (report(w, kDirWalkStart, directory, nullptr)) {
        rc = record.result;
    } else {
        rc = walk_directory(w, directory);
        if (rc == kWalkStopped)
            rc = record.result;
        else if (rc == 0)
            rc = cleandir(directory, record.message, record.message_size);
    }
    if (rc != 0) {
        inst.uerr_cod = static_cast<uint16_t>(rc);
        if (record.os_error != 0)
            inst.sysiocod = static_cast<uint16_t>(record.os_error);
        log_walk_failure(directory, record, rc);
    }
    kvFreeAndNull(&record.message);
    return rc;
}
