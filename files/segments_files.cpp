// Segmented files: the segment files themselves. Their header blocks, the
// creation of a further segment (NXTSEG) with the policies for a file found
// in its place, and the opening and closing of the segments in use.
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/resources.h"
#include "files/segments.h"
#include "platform/seam.h"

namespace {

constexpr uint32_t kHdrCheckMode = kIoModeNoCache | kIoModeRaw | kIoModeSegment;   // 0x190
constexpr uint32_t kHdrWriteMode = kHdrCheckMode | kIoModeWrite;                    // 0x191
constexpr int32_t kLogRefusal = kLogOneAttempt - 683;                               // -882

uint32_t seg_header_size(const FCB* f)
{
    return xget32(f, xhdroff::kSegHdrSize);
}

uint32_t open_mode_of(uint32_t mode)
{
    return (mode & ~kOpenSecondDir) | kOpenUncounted;
}

int32_t* stamps(FCB* f)
{
    return static_cast<int32_t*>(f->seg_extra);
}


void log_named(const char* message, const char* name, int32_t code)
{
    kvLogStatus(message, code);
    kvLogStatus(name, code);
}

// A header block read from the handle compared with the file: 0 match,
// 681 a different file, 36 an empty (or short) file.
int16_t compare_block(FCB* f, const uint8_t* block, uint32_t segment)
{
    if (rd32(block + seghdr::kNumber) != segment) return 681;
    if (rd32(block + seghdr::kHdrSize) != seg_header_size(f)) return 681;
    if (kvsegsameid(block, f) != 0) return 681;
    if (rd16(block + seghdr::kFormat) != hget16(f, hdroff::kFormat)) return 681;
    if (rd16(block + seghdr::kFileType) != hdr_filetype(f)) return 681;
    if (rd16(block + seghdr::kSuperRole) != hdr_superrole(f)) return 681;
    return 0;
}

// Reads the first S bytes of an open handle: 0, 36 (short) or the OS error.
int16_t read_block(OsHandle handle, uint8_t* block, uint32_t size)
{
    uint32_t got = 0;
    const uint32_t err = plat().file.read_at(handle, block, size, 0, &got);
    if (err != 0) return 681;
    return got == size ? 0 : 36;
}

// The message of a segment that could not be created.
int16_t could_not_create(int32_t caller)
{
    kvLogStatus(caller == kSegCallerGrowth ? "NXTSEG: could not create segment"
                                           : "SETSEG: could not create segment",
                kLogRefusal);
    return 683;
}

}  // namespace

int16_t kvsegsameid(const uint8_t* block, const FCB* fcb)
{
    const uint32_t id = rd32(block + seghdr::kFileId);
    const uint32_t file_id = hget32(fcb, hdroff::kFileId);
    const bool id_ok = id == file_id || (id == 0 && file_id != 0 && (hdr_filemode(fcb) & kOpenReadOnly));
    if (id_ok && rd32(block + seghdr::kFileId2) == hget32(fcb, hdroff::kFileId2) &&
        rd32(block + seghdr::kCreateTime) == hget32(fcb, hdroff::kCreateTime))
        return 0;
    return 499;
}

void kvfillseghdr(const FCB* fcb, uint32_t segment, uint8_t* block)
{
    const uint32_t S = seg_header_size(fcb);
    std::memset(block, 0xFF, S);
    std::memset(block, 0, 8);
    std::memcpy(block + seghdr::kMark, "QZ!SEGM", 7);
    wr32(block + seghdr::kFileId, hget32(fcb, hdroff::kFileId));
    wr32(block + seghdr::kFileId2, hget32(fcb, hdroff::kFileId2));
    wr16(block + seghdr::kFormat, hget16(fcb, hdroff::kFormat));
    wr16(block + seghdr::kFileType, hdr_filetype(fcb));
    wr32(block + seghdr::kCreateTime, hget32(fcb, hdroff::kCreateTime));
    wr16(block + seghdr::kSuperRole, hdr_superrole(fcb));
    wr32(block + seghdr::kFeatures, hget32(fcb, hdroff::kFeatures));
    const auto* st = static_cast<const int32_t*>(fcb->seg_extra);
    wr32(block + seghdr::kStamp, st != nullptr ? static_cast<uint32_t>(st[segment]) : 0);
    const uint64_t end = kvsegendat(fcb, segment);
    wr32(block + seghdr::kEndHigh, static_cast<uint32_t>(end >> 32));
    wr32(block + seghdr::kEndLow, static_cast<uint32_t>(end));
    wr32(block + seghdr::kHdrSize, S);
    wr32(block + seghdr::kNumber, segment);
    // both names fit: 255 + 1 + 255 + 1 bytes from offset 512 of a block of
    // at least 1024
    const int at = (hget32(fcb, hdroff::kFeatures) & kFeatLongXhdr) ? seghdr::kNamesLong : seghdr::kNames;
    const char* own = fcb->seg_names != nullptr && fcb->seg_names[segment] != nullptr ? fcb->seg_names[segment] : "";
    const size_t a = strnlen(own, kMaxSegName - 1);
    const size_t b = strnlen(fcb->name, kFcbNameBytes - 1);
    if (static_cast<size_t>(at) + a + b + 2 > S) return;
    std::memcpy(block + at, own, a);
    block[at + a] = 0;
    std::memcpy(block + at + a + 1, fcb->name, b);
    block[at + a + 1 + b] = 0;
}

int16_t kvseghdr(FCB* fcb, uint32_t segment, int32_t write, int32_t accept_empty, uint32_t open_mode)
{
    const uint32_t S = seg_header_size(fcb);
    if (S < 1024 || segment == 0 || segment >= kvsegslots(fcb)) return kvfileerror(681);
    std::vector<uint8_t> block(S);
    int16_t result = 0;
    if (write != 1) {
        uint32_t done = 0;
        const int16_t rc = ikvio81x(kHdrCheckMode, fcb, segment, 0, block.data(), static_cast<int32_t>(S), &done, 0);
        if (rc == 36 && done == 0 && accept_empty) {
            result = 36;   // an empty file gets its block, and is still reported
        } else if (rc != 0) {
            return kvfileerror(681);
        } else {
            if (compare_block(fcb, block.data(), segment) != 0) return kvfileerror(681);
            stamps(fcb)[segment] = static_cast<int32_t>(rd32(block.data() + seghdr::kStamp));
            return 0;
        }
    }
    kvfillseghdr(fcb, segment, block.data());
    if (ikvio81x(kHdrWriteMode, fcb, segment, 0, block.data(), static_cast<int32_t>(S), nullptr, 0) != 0)
        return kvfileerror(681);
    // the segment continues on a handle of the file's own open mode
    kvOsCloseFile(fcb, fcb->seg_handles[segment]);
    fcb->seg_handles[segment] = kvOsOpenFile(fcb, fcb->seg_names[segment], open_mode_of(open_mode));
    if (fcb->seg_handles[segment] == kInvalidOsHandle) return kvfileerror(681);
    return result != 0 ? kvfileerror(result) : 0;
}

int16_t NXTSEG(FCB* fcb, int32_t caller, uint32_t segment)
{
    return kvnxtseg(fcb, caller, segment, nullptr);
}

int16_t kvnxtseg(FCB* fcb, int32_t caller, uint32_t segment, uint32_t* action)
{
    EngineInstanceState& inst = kvCur();
    if (fcb->seg_names == nullptr || segment == 0 || segment >= kvsegslots(fcb) ||
        fcb->seg_names[segment] == nullptr || fcb->seg_names[segment][0] == '\0')
        return kvfileerror(could_not_create(caller));
    const char* name = fcb->seg_names[segment];
    const uint32_t mode = hdr_filemode(fcb);
    const uint32_t S = seg_header_size(fcb);
    std::vector<uint8_t> block(S);

    // A file in the way is renamed or deleted and the create tried again; a
    // few rounds are enough for any name that can be moved aside.
    for (int round = 0; round < 4; ++round) {
        OsHandle h = kvOsCreateFile(fcb, name, mode & ~kOpenSecondDir);
        if (h != kInvalidOsHandle) {
            fcb->seg_handles[segment] = h;
            if (caller != kSegCallerGrowth) {
                if (action != nullptr) *action |= kSegActCreated;
                stamps(fcb)[segment] = 0;
                return 0;
            }
            stamps(fcb)[segment] = static_cast<int32_t>(plat().base.now());
            const int16_t rc = kvseghdr(fcb, segment, 1, 0, mode);
            if (rc != 0) {
                if (fcb->seg_handles[segment] != kInvalidOsHandle) kvOsCloseFile(fcb, fcb->seg_handles[segment]);
                fcb->seg_handles[segment] = kInvalidOsHandle;
                kvRemoveFile(name);
                return kvfileerror(rc);
            }
            fcb->seg_inuse = segment + 1;
            xset32(fcb, xhdroff::kSegsInUse, segment + 1);
            return 0;
        }
        if (inst.uerr_cod != 19) return kvfileerror(could_not_create(caller));

        // The file exists: which file is it?
        h = kvOsOpenFile(fcb, name, open_mode_of(mode));
        if (h == kInvalidOsHandle) return kvfileerror(could_not_create(caller));
        const int16_t read = read_block(h, block.data(), S);
        const bool matching = read == 0 && compare_block(fcb, block.data(), segment) == 0;
        const uint32_t policy = matching ? inst.segment_defaults[0] : inst.segment_defaults[1];
        const char* kind = matching ? "matching" : "nonmatching";
        char line[128];

        auto refuse = [&]() -> int16_t {
            kvOsCloseFile(fcb, h);
            if (!(fcb->rtflags2 & kRt2SegmentRefusalLogged)) {
                std::snprintf(line, sizeof line, "Could not create new segment: unexpected %s segment...", kind);
                log_named(line, name, kLogRefusal);
                fcb->rtflags2 |= kRt2SegmentRefusalLogged;
            }
            return kvfileerror(683);
        };
        auto use_unchanged = [&]() -> int16_t {
            log_named("Overwrote unexpected, matching segment...", name, kLogOneAttempt);
            fcb->seg_handles[segment] = h;
            stamps(fcb)[segment] = static_cast<int32_t>(rd32(block.data() + seghdr::kStamp));
            if (caller != kSegCallerGrowth) {
                if (action != nullptr) *action |= kSegActUsedAsFound;
            } else {
                fcb->seg_inuse = segment + 1;
                xset32(fcb, xhdroff::kSegsInUse, segment + 1);
            }
            inst.uerr_cod = 0;
            return 0;
        };

        if (policy == 1) {
            // moved aside under the name and the time; a failure refuses,
            // never deletes
            char aside[kMaxSegName];
            kvOsCloseFile(fcb, h);
            int16_t rc = kvsegasidename(name, static_cast<uint32_t>(plat().base.now()), aside);
            if (rc == 0) rc = kvRenameFile(name, aside);
            if (rc == 0) {
                std::snprintf(line, sizeof line, "Renamed unexpected, %s segment...", kind);
                log_named(line, name, kLogOneAttempt);
                kvLogStatus(aside, kLogOneAttempt);
                continue;
            }
            std::snprintf(line, sizeof line, "Could not rename unexpected, %s segment", kind);
            log_named(line, name, kLogOneAttempt - rc);
            h = kvOsOpenFile(fcb, name, open_mode_of(mode));
            if (h == kInvalidOsHandle) {
                kvfileerror(683);
                return 683;
            }
            return refuse();
        }
        if (policy == 3) {
            kvOsCloseFile(fcb, h);
            const int16_t rc = kvRemoveFile(name);
            if (rc == 0) {
                std::snprintf(line, sizeof line, "Deleted unexpected, %s segment...", kind);
                log_named(line, name, kLogOneAttempt);
                continue;
            }
            std::snprintf(line, sizeof line, "Could not delete unexpected, %s segment", kind);
            log_named(line, name, kLogOneAttempt - rc);
            h = kvOsOpenFile(fcb, name, open_mode_of(mode));
            if (h == kInvalidOsHandle) return kvfileerror(could_not_create(caller));
            return matching ? use_unchanged() : refuse();
        }
        if (!matching || policy == 2) return refuse();
        return use_unchanged();
    }
    return kvfileerror(could_not_create(caller));
}

int16_t kvwriteseghdrs(FCB* fcb)
{
    const bool defined = xget32(fcb, xhdroff::kSegAnchorHigh) != 0 || xget32(fcb, xhdroff::kSegAnchorLow) != 0;
    if (!((hdr_xmode(fcb) & 0x200000u) || defined) || fcb->seg_inuse <= 1 || fcb->seg_handles == nullptr) return 0;
    int16_t first = 0;
    for (uint32_t i = 1; i < fcb->seg_inuse && i < kvsegslots(fcb); ++i) {
        const int16_t rc = kvseghdr(fcb, i, 1, 0, hdr_filemode(fcb));
        if (rc != 0 && first == 0) first = rc;
    }
    return first != 0 ? kvfileerror(first) : 0;
}

namespace {

// The definition image of a defined file, read from its resource: the
// image, or null with the error in *err.
uint8_t* read_definition(FCB* fcb, int16_t filno, int16_t* err)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t high = xget32(fcb, xhdroff::kSegAnchorHigh);
    const uint32_t low = xget32(fcb, xhdroff::kSegAnchorLow);
    if (high == 0 && low == 0) {
        *err = 408;
        return nullptr;
    }
    uint8_t key[8];
    if (hdr_is_huge(fcb)) {
        wr32(key, high);
        wr32(key + 4, low);
    } else {
        wr32(key, low);
        wr32(key + 4, 0);
    }
    uint8_t head[segdef::kHead] = {};
    const uint32_t found = kvGetResource(filno, key, head, sizeof head, kResAtPosition);
    inst.high_word = 0;
    if ((found == 0 && inst.uerr_cod != 0 && inst.uerr_cod != 404) || rd32(head + segdef::kType) != 0 ||
        rd32(head + segdef::kNumber) != 7) {
        *err = 408;
        return nullptr;
    }
    const uint32_t length = rd32(head + segdef::kLength);
    if (length < segdef::kHead || length > kResFixedBody) {
        *err = 408;
        return nullptr;
    }
    auto* image = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(length + 1)));
    if (image == nullptr) {
        *err = 82;
        return nullptr;
    }
    kvGetResource(filno, key, image, length, kResAtPosition);
    inst.high_word = 0;
    if (inst.uerr_cod != 0 && inst.uerr_cod != 404) {
        kvFree(image);
        *err = 408;
        return nullptr;
    }
    image[length] = 0;
    return image;
}

// Points the name slots of a defined file at its entries and computes the
// ends: 0 or 408 for a definition that lists too few entries.
int16_t define_slots(FCB* fcb, uint8_t* image)
{
    const uint32_t length = rd32(image + segdef::kLength);
    const char* at = reinterpret_cast<const char*>(image + segdef::kHead);
    const char* end = reinterpret_cast<const char*>(image + length);
    auto next_text = [&](const char** out) {
        if (at >= end) return false;
        const size_t n = strnlen(at, static_cast<size_t>(end - at));
        if (at + n >= end) return false;
        *out = at;
        at += n + 1;
        return true;
    };
    const uint32_t n = kvsegslots(fcb);
    const char* name = nullptr;
    const char* size = nullptr;
    uint32_t i = 1;
    bool first = true;
    while (i < n) {
        if (!next_text(&name)) break;
        if (name[0] == '\0' && !first) break;   // the closing NUL
        if (!next_text(&size)) return 408;
        if (first && name[0] == '\0') {
            kvsegend(fcb, size, 0);   // the file's own size
            first = false;
            continue;
        }
        first = false;
        fcb->seg_names[i] = const_cast<char*>(name);
        kvsegend(fcb, size, i);
        ++i;
    }
    return i < n ? 408 : 0;
}

}  // namespace

int16_t kvsegdefineslots(FCB* fcb, uint8_t* image)
{
    return define_slots(fcb, image);
}

int16_t kvopensegs(FCB* fcb, int16_t filno, uint32_t open_mode)
{
    const bool automatic = (hdr_xmode(fcb) & 0x200000u) != 0;
    uint8_t* image = nullptr;
    if (!automatic) {
        int16_t err = 0;
        image = read_definition(fcb, filno, &err);
        if (image == nullptr) return kvfileerror(err);
    }
    fcb->seg_inuse = xget32(fcb, xhdroff::kSegsInUse);
    int16_t rc = kvallocsegs(fcb, -1);
    if (rc != 0) {
        kvFree(image);
        return rc;
    }
    if (!automatic) {
        fcb->seg_names[0] = reinterpret_cast<char*>(image);
        rc = define_slots(fcb, image);
        if (rc != 0) return kvfreesegs(fcb, kvfileerror(rc));
    }
    if (fcb->seg_inuse == 0 || fcb->seg_inuse > kvsegslots(fcb)) return kvfreesegs(fcb, kvfileerror(681));
    for (uint32_t i = 1; i < fcb->seg_inuse; ++i) {
        fcb->seg_handles[i] = kvOsOpenFile(fcb, fcb->seg_names[i], open_mode_of(open_mode));
        rc = fcb->seg_handles[i] == kInvalidOsHandle ? int16_t{676} : kvseghdr(fcb, i, 0, 0, open_mode);
        if (rc != 0) {
            kvclosesegs(fcb, 1, 1, 0);
            return kvfileerror(rc);
        }
    }
    return 0;
}

int16_t kvclosesegs(FCB* fcb, int32_t keep, int32_t free_arrays, uint32_t limit)
{
    if (fcb->seg_handles != nullptr) {
        uint32_t n = fcb->seg_inuse;
        if (limit != 0 && keep == 0) n = limit;
        if (n > kvsegslots(fcb)) n = kvsegslots(fcb);
        for (uint32_t i = 1; i < n; ++i) {
            if (fcb->seg_handles[i] != kInvalidOsHandle) kvOsCloseFile(fcb, fcb->seg_handles[i]);
            fcb->seg_handles[i] = kInvalidOsHandle;
            if (keep == 0 && fcb->seg_names[i] != nullptr) kvRemoveFile(fcb->seg_names[i]);
        }
    }
    if (free_arrays) kvfreesegs(fcb, 0);
    return 0;
}
