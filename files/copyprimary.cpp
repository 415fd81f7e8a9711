// Copying an open file's stored bytes into a new file: the rebuild makes a
// fresh mirror from the primary this way. The target is written from its
// start, so it must never be a file the engine has open: a mistyped target
// naming the source or its mirror would otherwise be truncated under it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/winfile.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/mirrors.h"
#include "files/filerings.h"
#include "files/nodepool.h"
#include "files/open.h"
#include "files/pagecache.h"

namespace {

constexpr uint32_t kDefaultPiece = 49152;
constexpr uint32_t kStoredBytes = 0x290;   // past the cache, as stored, physical addressing
constexpr int kFileIdAt = 32;

// Writes back what the engine holds of the file in memory (its data-cache
// pages, the dirty nodes of its numbers) and flushes it to disk, so that the
// copy past the cache sees every update: 0 or the first error.
int16_t flush_file(FCB* f)
{
    EngineInstanceState& inst = kvCur();
    int16_t first = 0;
    auto note = [&first](int16_t rc) {
        if (rc != 0 && first == 0) first = rc;
    };
    if (hdr_filetype(f) != 1) note(kvflushcache(f, 1));
    if (!(hdr_filetype(f) == 0 && (hdr_filemode(f) & 0x4) == 0)) {
        const int32_t last = f->filno + (hdr_filetype(f) == 1 ? hget16(f, hdroff::kMembers) : 0);
        auto write_back = [&](NodeBuffer* b) {
            if (b->dirty == kNodeDirty && b->filno >= f->filno && b->filno <= last) note(wrtnod(b));
        };
        if (!kvforeachfilebuf<NodeBuffer>(inst.node_rings, f->filno, last, write_back)) {
            for (NodeBuffer* b = inst.node_buffer_chain; b != nullptr; b = b->next) write_back(b);
        }
    }
    if ((hdr_filemode(f) & 0x8) == 0) note(kvsyncfile(f));
    return kvfileerror(first);
}

// The name as the OS layer opens it: with the second directory for a
// mirror (mode bit 0x800) or the local directory in front.
bool os_path(char (&out)[kMaxFileName + 1], const char* name, bool mirror)
{
    if (std::strlen(name) > static_cast<size_t>(kMaxFileName)) return false;
    std::strcpy(out, name);
    const EngineInstanceState& inst = kvCur();
    if (mirror && inst.second_dir_mode == 4 && inst.second_directory != nullptr)
        return kvPrependDirectory(out, inst.second_directory) <= 0;
    if (inst.local_dir_mode == 3 && inst.local_directory != nullptr)
        return kvPrependDirectory(out, inst.local_directory) <= 0;
    return true;
}

// Whether the target is one of the files the engine has open (any file's
// primary or mirror), decided as open decides a name: the same normalised
// path, or the same device and inode.
bool names_open_file(const char* target)
{
    const EngineInstanceState& inst = kvCur();
    char wanted[kMaxFileName + 1];
    if (std::strlen(target) > static_cast<size_t>(kMaxFileName)) return false;
    std::strcpy(wanted, target);
    // the stream opener puts the local directory in front of a relative name
    if (inst.local_directory != nullptr && inst.local_directory[0] != '\0' &&
        kvPrependDirectory(wanted, inst.local_directory) > 0) {
        return false;
    }
    for (int32_t n = 0; n < inst.file_table_high_water && n < inst.file_table_size; ++n) {
        const FCB* f = inst.fcb_table[n];
        if (f == nullptr || f->status == kFcbFree || (f->first != nullptr && f->first != f)) continue;
        if (hdr_superrole(f) & 0x2) continue;   // lives inside its host, which is open too
        char path[kMaxFileName + 1];
        if (f->name[0] != '\0' && os_path(path, f->name, false) && kvsamefilename(path, wanted)) return true;
        if (f->mirrorname != nullptr && f->mirrorname[0] != '\0' && os_path(path, f->mirrorname, true) &&
            kvsamefilename(path, wanted)) {
            return true;
        }
    }
    return false;
}

// Zeroes the bytes of the header's file id word that the piece copied from
// `at` holds: a piece shorter than the header may hold only some of them.
void clear_file_id(uint8_t* piece, uint64_t at, uint32_t length)
{
    const uint64_t from = std::max<uint64_t>(at, kFileIdAt);
    const uint64_t to = std::min<uint64_t>(at + length, kFileIdAt + 4);
    if (from < to) std::memset(piece + (from - at), 0, static_cast<size_t>(to - from));
}

}  // namespace

int16_t kvcopyprimary(int16_t filno, const char* target, uint32_t buffer_size, int32_t keep_id)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if ((hdr_filemode(f) & 0x1) && inst.rebuild_in_progress == 0) return kvfileerror(62);
    if ((hdr_filemode(f) & 0x8) == 0) {
        const int16_t rc = flush_file(f);
        if (rc != 0) return rc;
    }
    if (xget32(f, xhdroff::kSegsInUse) > 1) return kvfileerror(675);

    const uint32_t piece = buffer_size == 0 ? kDefaultPiece : buffer_size;
    auto* buffer = static_cast<uint8_t*>(kvAlloc(piece));
    if (buffer == nullptr) return kvfileerror(NO_MEMORY_ERR);
    if (target == nullptr || target[0] == '\0' || names_open_file(target)) {
        kvFree(buffer);
        return kvfileerror(657);
    }
    FILE* out = kvfopen(target, "wb", 0);
    if (out == nullptr) {
        kvFree(buffer);
        return kvfileerror(657);
    }
    uint32_t size_high = 0;
    const uint32_t size_low = kvfsize(&size_high, f, f->oshandle);
    const uint64_t size = (static_cast<uint64_t>(size_high) << 32) | size_low;

    uint64_t copied = 0;
    int16_t result = 0;
    for (;;) {
        uint32_t done = 0;
        const int16_t rc = kviocount(kStoredBytes, f, static_cast<uint32_t>(copied >> 32),
                                     static_cast<uint32_t>(copied), buffer, static_cast<int32_t>(piece), &done);
        if (done > 0) {
            if (keep_id == 0) clear_file_id(buffer, copied, done);
            if (std::fwrite(buffer, 1, done, out) != done) {
                result = 658;
                break;
            }
            copied += done;
        }
        if (rc != 0 || done == 0) break;
    }
    if (std::fclose(out) != 0 && result == 0) result = 658;
    kvFree(buffer);
    if (result == 0 && copied < size) result = 659;
    return kvfileerror(result);
}
