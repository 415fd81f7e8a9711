// Segmented files: kvSETSEG. A definition image is built from the caller's
// list and applied to an open file: an automatic file is made or changed,
// a defined file gets its first definition (segment files created, the
// "QZ!SEGM" resource stored) or a changed one, with every step undone when
// a later one fails.
//
// Invariants: segments holding data keep their names and, except the last
// of them, their sizes; the header fields of the segmentation (98, 160-184,
// 196, 204, 220) are restored as a whole on failure; an image the engine
// owns (word 20 = 0) is either kept by the file or freed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/settings.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/resources.h"
#include "files/segments.h"
#include "platform/seam.h"

namespace {

constexpr int32_t kLogRefusal = kLogOneAttempt - 683;
constexpr uint64_t kMegabyte = 1024 * 1024;

struct PendingDefinition {
    PendingDefinition* next;
    uint8_t* image;
    int16_t key;
};
PendingDefinition* pending_head()
{
    return static_cast<PendingDefinition*>(kvCur().seg_pending);
}

int16_t refuse(const char* reason)
{
    kvLogStatus(reason, kLogRefusal);
    return 683;
}


uint64_t usage(const FCB* f)
{
    const uint64_t numrec = hget64(f, hdroff::kNumrec);
    const uint64_t phyrec = hget64(f, hdroff::kPhyrec);
    return (numrec > phyrec ? numrec : phyrec) + 1;
}

uint64_t seg_size(const FCB* f)
{
    return (static_cast<uint64_t>(xget32(f, xhdroff::kSegSizeHigh)) << 32) | xget32(f, xhdroff::kSegSizeLow);
}

void set_seg_size(FCB* f, uint64_t v)
{
    xset32(f, xhdroff::kSegSizeHigh, static_cast<uint32_t>(v >> 32));
    xset32(f, xhdroff::kSegSizeLow, static_cast<uint32_t>(v));
}

// The header fields of the segmentation, kept for a failed call.
struct SavedHeader {
    uint16_t xbits;
    uint8_t words[60 - 32];   // extended 32..59: anchor, extension sizes, x-mode, size
    uint32_t hdr_size, max, in_use, fcb_in_use;

    explicit SavedHeader(const FCB* f)
        : xbits(hdr_xmodebits(f)), hdr_size(xget32(f, xhdroff::kSegHdrSize)), max(xget32(f, xhdroff::kMaxSegs)),
          in_use(xget32(f, xhdroff::kSegsInUse)), fcb_in_use(f->seg_inuse)
    {
        std::memcpy(words, f->xhdr + xhdroff::kSegAnchorHigh, sizeof words);
    }
    void restore(FCB* f) const
    {
        hset16(f, hdroff::kXModeBits, xbits);
        std::memcpy(f->xhdr + xhdroff::kSegAnchorHigh, words, sizeof words);
        xset32(f, xhdroff::kSegHdrSize, hdr_size);
        xset32(f, xhdroff::kMaxSegs, max);
        xset32(f, xhdroff::kSegsInUse, in_use);
        f->seg_inuse = fcb_in_use;
    }
};

// The old arrays of a changed definition, for success (files to remove)
// and failure (put back).
struct OldArrays {
    char** names = nullptr;
    OsHandle* handles = nullptr;
    uint32_t* high = nullptr;
    uint32_t* low = nullptr;
    void* stamps = nullptr;

    void take(FCB* f)
    {
        names = f->seg_names;
        handles = f->seg_handles;
        high = f->seg_end_high;
        low = f->seg_end_low;
        stamps = f->seg_extra;
        f->seg_names = nullptr;
        f->seg_handles = nullptr;
        f->seg_end_high = nullptr;
        f->seg_end_low = nullptr;
        f->seg_extra = nullptr;
    }
    void put_back(FCB* f) const
    {
        f->seg_names = names;
        f->seg_handles = handles;
        f->seg_end_high = high;
        f->seg_end_low = low;
        f->seg_extra = stamps;
    }
};

bool exclusive(const FCB* f)
{
    return (hdr_filemode(f) & (kOpenShared | kOpenReadOnly)) == 0;
}

// The entries of a defined image: (name, size text) in order.
std::vector<std::pair<const char*, const char*>> entries_of(const uint8_t* image)
{
    std::vector<std::pair<const char*, const char*>> list;
    const uint32_t count = rd32(image + segdef::kEntries);
    const char* at = reinterpret_cast<const char*>(image + segdef::kHead);
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = at;
        at += std::strlen(at) + 1;
        const char* size = at;
        at += std::strlen(at) + 1;
        list.emplace_back(name, size);
    }
    return list;
}

// Stores the image as the file's "QZ!SEGM" resource (number 7).
int16_t store_image(int16_t filno, uint8_t* image, bool first)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t length = rd32(image + segdef::kLength);
    const uint32_t saved = inst.opflags2;
    inst.opflags2 |= 0x200;
    int16_t rc;
    if (first) {
        wr32(image + segdef::kNumber, 8);
        rc = kvUpdateResource(filno, image, length);
        wr32(image + segdef::kNumber, 7);
        if (rc == 408) rc = kvAddResource(filno, image, length);
    } else {
        rc = kvUpdateResource(filno, image, length);
    }
    inst.opflags2 = saved;
    return rc;
}

// The position of the stored definition into header 160/164.
void set_anchor(int16_t filno, FCB* f)
{
    EngineInstanceState& inst = kvCur();
    uint8_t key[8] = {};
    wr32(key + 4, 7);
    const uint32_t low = kvGetResource(filno, key, nullptr, 0, kResExact | kResHeadOnly);
    const uint32_t high = inst.high_word;
    inst.high_word = 0;
    xset32(f, xhdroff::kSegAnchorHigh, high);
    xset32(f, xhdroff::kSegAnchorLow, low);
}

void remove_segment(FCB* f, uint32_t i)
{
    if (f->seg_handles[i] != kInvalidOsHandle) kvOsCloseFile(f, f->seg_handles[i]);
    f->seg_handles[i] = kInvalidOsHandle;
    kvRemoveFile(f->seg_names[i]);
}

int16_t automatic_request(FCB* f, const uint8_t* image)
{
    const uint64_t size = static_cast<uint64_t>(rd32(image + segdef::kActive)) * kMegabyte;
    const uint32_t max = rd32(image + segdef::kEntries);
    if (!(hdr_xmode(f) & 0x200000u)) {
        if (!exclusive(f)) return 62;
        if (size < usage(f)) return refuse("SETSEG: cannot resize segment below existing usage");
        if (f->seg_handles != nullptr) kvfreesegs(f, 0);
        set_seg_size(f, size);
        xset32(f, xhdroff::kXMode, hdr_xmode(f) | 0x200000u);
        hset16(f, hdroff::kXModeBits, static_cast<uint16_t>(hdr_xmodebits(f) | kXbSegmented));
        xset32(f, xhdroff::kSegsInUse, 1);
        f->seg_inuse = 1;
        xset32(f, xhdroff::kMaxSegs, max);
        xset32(f, xhdroff::kSegHdrSize, kvseghdrbytes(static_cast<uint32_t>(kvCur().page_size)));
        return kvallocsegs(f, static_cast<int32_t>(max));
    }
    if (max < f->seg_inuse) return refuse("SETSEG: cannot reduce segmax below existing usage");
    if (size != seg_size(f) && f->seg_inuse > 1) return refuse("SETSEG: cannot resize completed segments");
    if (size < usage(f)) return refuse("SETSEG: cannot resize segment below existing usage");
    set_seg_size(f, size);
    xset32(f, xhdroff::kMaxSegs, max);
    return kvresizesegs(f, max);
}

// First definition of a file: its segment files made and the image stored.
int16_t create_segments(int16_t filno, FCB* f, uint8_t* image, std::vector<uint32_t>* made)
{
    if (!exclusive(f)) return 62;
    const auto entries = entries_of(image);
    const bool own_size = !entries.empty() && entries[0].first[0] == '\0';
    if (own_size) {
        const uint64_t size = kvsegsizemb(entries[0].second);
        if (size < usage(f)) return refuse("SETSEG: cannot resize segment below existing usage");
        set_seg_size(f, size);
    }
    hset16(f, hdroff::kXModeBits, static_cast<uint16_t>(hdr_xmodebits(f) | kXbSegmented));
    if (xget32(f, xhdroff::kSegHdrSize) == 0)
        xset32(f, xhdroff::kSegHdrSize, kvseghdrbytes(static_cast<uint32_t>(kvCur().page_size)));
    const uint32_t max = static_cast<uint32_t>(entries.size()) + (own_size ? 0 : 1);
    const uint32_t active = rd32(image + segdef::kActive);
    xset32(f, xhdroff::kMaxSegs, max);
    if (f->seg_handles != nullptr) kvfreesegs(f, 0);
    int16_t rc = kvallocsegs(f, static_cast<int32_t>(max));
    if (rc != 0) return rc;
    f->seg_names[0] = reinterpret_cast<char*>(image);
    wr32(image + segdef::kChanges, 1);
    rc = kvsegdefineslots(f, image);
    if (rc != 0) return rc;
    for (uint32_t i = 1; i < active; ++i) {
        f->seg_handles[i] = kvOsCreateFile(f, f->seg_names[i], hdr_filemode(f) & ~kOpenSecondDir);
        if (f->seg_handles[i] == kInvalidOsHandle) return 680;
        made->push_back(i);
        static_cast<int32_t*>(f->seg_extra)[i] = 0;
        rc = kvseghdr(f, i, 1, 0, hdr_filemode(f));
        if (rc != 0) return rc;
    }
    xset32(f, xhdroff::kSegsInUse, active);
    f->seg_inuse = active;
    return store_image(filno, image, true);
}

// The further segments holding data: in order, those longer than S.
uint32_t segments_holding_data(FCB* f)
{
    const uint64_t S = xget32(f, xhdroff::kSegHdrSize);
    uint32_t n = 0;
    for (uint32_t i = 1; i < f->seg_inuse; ++i) {
        uint64_t size = 0;
        if (f->seg_handles[i] == kInvalidOsHandle || plat().file.size(f->seg_handles[i], &size) != 0 || size <= S)
            break;
        ++n;
    }
    return n;
}

// A changed definition of a defined file; on failure everything it did is
// undone and the old arrays are back.
int16_t change_segments(int16_t filno, FCB* f, uint8_t* image, bool* keep_image)
{
    const auto entries = entries_of(image);
    const bool own_size = !entries.empty() && entries[0].first[0] == '\0';
    const uint32_t active = rd32(image + segdef::kActive);
    const uint32_t holding = segments_holding_data(f);
    if (active <= holding) return refuse("SETSEG: not enough active segments");
    const uint64_t size0 = own_size ? kvsegsizemb(entries[0].second) : kvsegendat(f, 0);
    if (size0 != kvsegendat(f, 0)) {
        if (holding > 0) return refuse("SETSEG: cannot resize completed segments");
        if (size0 < usage(f)) return refuse("SETSEG: cannot resize segment below existing usage");
    }
    const uint32_t max = static_cast<uint32_t>(entries.size()) + (own_size ? 0 : 1);
    const uint32_t old_slots = kvsegslots(f);
    const uint32_t old_in_use = f->seg_inuse;
    const uint64_t S = xget32(f, xhdroff::kSegHdrSize);
    auto* old_image = reinterpret_cast<uint8_t*>(f->seg_names[0]);

    OldArrays old;
    old.take(f);
    const uint32_t slots = max > old_slots ? max : old_slots;
    xset32(f, xhdroff::kMaxSegs, max);
    std::vector<uint32_t> action(slots, 0);
    int16_t rc = kvallocsegs(f, static_cast<int32_t>(slots));
    auto undo = [&](int16_t code) -> int16_t {
        if (f->seg_handles != nullptr) {
            for (uint32_t i = 1; i < slots; ++i) {
                if ((action[i] & kSegActCreated) && !(hdr_xmodebits(f) & 0x10)) remove_segment(f, i);
                else if (i < old_in_use && f->seg_handles[i] != kInvalidOsHandle &&
                         (action[i] & 0x7) == kSegActSameFile)
                    old.handles[i] = f->seg_handles[i];   // the same file, maybe on a new handle
            }
            f->seg_names[0] = nullptr;   // the new image is not the file's
            kvfreesegs(f, 0);
        }
        old.put_back(f);
        for (uint32_t i = 1; i < slots; ++i) {
            if ((action[i] & kSegActHeaderWritten) && i < old_slots && kvseghdr(f, i, 1, 0, hdr_filemode(f)) != 0) {
                kvLogStatus("SETSEG: FATAL FILE ERROR!! Could not restore segment header", kLogRefusal);
                kvLogStatus(f->seg_names[i], kLogRefusal);
                code = 683;
            }
        }
        return code;
    };
    if (rc != 0) return undo(rc);
    f->seg_names[0] = reinterpret_cast<char*>(image);
    if (kvsegdefineslots(f, image) != 0) return undo(408);

    for (uint32_t i = 1; i <= holding; ++i) {
        if (f->seg_names[i] == nullptr || std::strcmp(f->seg_names[i], old.names[i]) != 0)
            return undo(refuse("SETSEG: cannot rename segments in use"));
        const uint64_t old_end = (static_cast<uint64_t>(old.high[i]) << 32) | old.low[i];
        if (i < holding && kvsegendat(f, i) != old_end) return undo(refuse("SETSEG: cannot resize completed segments"));
        if (i == holding && kvsegendat(f, i) != 0) {
            uint64_t length = 0;
            plat().file.size(old.handles[i], &length);
            if (kvsegendat(f, i) - kvsegendat(f, i - 1) + S < length)
                return undo(refuse("SETSEG: cannot resize segment below existing usage"));
        }
    }
    for (uint32_t i = 1; i < slots; ++i) {
        if (i < active) {
            if (i < old_in_use && f->seg_names[i] != nullptr && std::strcmp(f->seg_names[i], old.names[i]) == 0) {
                action[i] = kSegActSameFile;
                f->seg_handles[i] = old.handles[i];
                static_cast<int32_t*>(f->seg_extra)[i] = static_cast<int32_t*>(old.stamps)[i];
            } else {
                action[i] = i < old_in_use ? kSegActOtherFile : kSegActNew;
                rc = kvnxtseg(f, kSegCallerSetseg, i, &action[i]);
                if (rc != 0) return undo(rc);
            }
        } else if (i < old_in_use) {
            action[i] = kSegActInactive;
        }
    }
    f->seg_inuse = active;
    xset32(f, xhdroff::kSegsInUse, active);
    for (uint32_t i = 1; i < active; ++i) {
        if (action[i] == 0 || (action[i] & kSegActUsedAsFound)) continue;
        if (kvseghdr(f, i, 1, 0, hdr_filemode(f)) != 0) {
            kvLogStatus("SETSEG: could not write segment header", kLogRefusal);
            return undo(681);
        }
        action[i] |= kSegActHeaderWritten;
    }
    wr32(image + segdef::kChanges, rd32(old_image + segdef::kChanges) + 1);
    rc = store_image(filno, image, false);
    if (rc != 0) return undo(rc);

    // Done: the files replaced or no longer active go; the old arrays too.
    for (uint32_t i = 1; i < old_in_use && i < old_slots; ++i) {
        const uint32_t a = action[i] & 0x7;
        if (a == kSegActOtherFile || a == kSegActInactive) {
            if (old.handles[i] != kInvalidOsHandle) kvOsCloseFile(f, old.handles[i]);
            kvRemoveFile(old.names[i]);
        }
    }
    FCB scratch{};
    old.put_back(&scratch);
    static_cast<int32_t*>(scratch.seg_extra)[0] = static_cast<int32_t>(old_slots);
    kvfreesegs(&scratch, 0);   // frees the old image with them
    *keep_image = true;
    return 0;
}

}  // namespace

uint8_t* kvbuildsegdef(int32_t active, int32_t count, const SegmentSpec* specs)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    if (count < 1 || specs == nullptr) {
        kvfileerror(446);
        return nullptr;
    }
    std::string body;
    if (active == 0) {
        if (specs[0].size_mb <= 0) {
            kvfileerror(679);
            return nullptr;
        }
    } else {
        for (int32_t i = 0; i < count; ++i) {
            const char* name = specs[i].name != nullptr ? specs[i].name : "";
            if (i > 0 && name[0] == '\0') {
                kvfileerror(678);
                return nullptr;
            }
            if (specs[i].size_mb < 0 || (specs[i].size_mb == 0 && i + 1 < count)) {
                kvfileerror(679);
                return nullptr;
            }
            if (std::strlen(name) >= static_cast<size_t>(kMaxSegName)) {
                kvfileerror(418);
                return nullptr;
            }
            body += name;
            body += '\0';
            body += std::to_string(specs[i].size_mb);
            body += '\0';
        }
        body += '\0';
    }
    const uint32_t length = static_cast<uint32_t>(segdef::kHead + (active == 0 ? 0 : body.size()));
    if (length > kResFixedBody - 8) {
        kvfileerror(446);
        return nullptr;
    }
    auto* image = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(length + 1)));
    if (image == nullptr) {
        kvfileerror(82);
        return nullptr;
    }
    wr32(image + segdef::kType, 0);
    wr32(image + segdef::kNumber, 7);
    std::memcpy(image + segdef::kName, "QZ!SEGM", 7);
    wr32(image + segdef::kActive, active == 0 ? static_cast<uint32_t>(specs[0].size_mb) : static_cast<uint32_t>(active));
    wr32(image + segdef::kLength, length);
    wr32(image + segdef::kEntries, static_cast<uint32_t>(count));
    if (active != 0) std::memcpy(image + segdef::kHead, body.data(), body.size());
    return image;
}

int16_t kvapplysegdef(int16_t filno, uint8_t* image)
{
    EngineInstanceState& inst = kvCur();
    if (image == nullptr) return kvfileerror(inst.uerr_cod != 0 ? static_cast<int16_t>(inst.uerr_cod) : int16_t{82});
    const bool owned = rd32(image + segdef::kOwner) == 0;
    bool keep_image = false;
    auto finish = [&](int16_t rc) {
        if (!keep_image && owned) kvFree(image);
        return kvfileerror(rc);
    };
    if (filno < 0) {
        auto* node = static_cast<PendingDefinition*>(kvAlloc(sizeof(PendingDefinition)));
        if (node == nullptr) return finish(82);
        *node = PendingDefinition{pending_head(), image, filno};
        inst.seg_pending = node;
        keep_image = true;
        return finish(0);
    }
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return finish(static_cast<int16_t>(inst.uerr_cod));
    if (!hdr_is_extended(f)) return finish(454);
    if (hdr_superrole(f) & 0x2) return finish(48);
    const bool auto_request = rd32(image + segdef::kLength) == segdef::kHead;
    const bool file_auto = (hdr_xmode(f) & 0x200000u) != 0;
    const bool file_defined = xget32(f, xhdroff::kSegAnchorHigh) != 0 || xget32(f, xhdroff::kSegAnchorLow) != 0;
    if (file_auto && !auto_request) return finish(refuse("SETSEG: cannot change from SEGAUTO to SEGMDEF"));
    if (file_defined && auto_request) return finish(refuse("SETSEG: cannot change from SEGMDEF to SEGAUTO"));
    if (!auto_request) {
        uint8_t key[8] = {};
        wr32(key + 4, 7);
        uint8_t head[kResHeadBytes];
        kvGetResource(filno, key, head, sizeof head, kResExact | kResHeadOnly);
        inst.high_word = 0;
        if (inst.uerr_cod != 0 && inst.uerr_cod != 408) return finish(static_cast<int16_t>(inst.uerr_cod));
    }

    const SavedHeader saved(f);
    std::vector<uint32_t> made;
    int16_t rc;
    if (auto_request) {
        rc = automatic_request(f, image);
    } else if (!file_defined || f->seg_names == nullptr) {
        rc = create_segments(filno, f, image, &made);
        if (rc == 0) keep_image = true;
    } else {
        rc = change_segments(filno, f, image, &keep_image);
    }
    if (rc == 0) {
        if (!auto_request) set_anchor(filno, f);
        rc = kvwritehdr(f);
        if (rc == 0) {
            kvFlushFileErr(filno);
            return finish(0);
        }
        if (keep_image && !file_defined) {
            // the stored image stays with the file's arrays: take it back
            f->seg_names[0] = nullptr;
            keep_image = false;
        }
    } else if (!file_defined && !auto_request && f->seg_names != nullptr) {
        f->seg_names[0] = nullptr;   // the image goes with `finish`
        keep_image = false;
    }
    // Failure: the header as it was, files of a first definition removed.
    for (uint32_t i : made) remove_segment(f, i);
    if (!file_defined && !auto_request && f->seg_handles != nullptr) kvfreesegs(f, 0);
    if (auto_request && !file_auto && f->seg_handles != nullptr) kvfreesegs(f, 0);
    saved.restore(f);
    if (auto_request && file_auto && f->seg_handles != nullptr && kvsegslots(f) != saved.max)
        kvresizesegs(f, saved.max);
    kvwritehdr(f);
    return finish(rc);
}

int16_t kvSETSEG(int16_t filno, int32_t active, int32_t count, const SegmentSpec* specs)
{
    if (active == 0) {
        if (count < 2) return kvfileerror(446);
    } else {
        const bool first_named = specs != nullptr && count > 0 && specs[0].name != nullptr && specs[0].name[0] != '\0';
        if (active < 1 || active > count + (first_named ? 1 : 0)) return kvfileerror(446);
    }
    uint8_t* image = kvbuildsegdef(active, count, specs);
    if (image == nullptr) return kvfileerror(static_cast<int16_t>(kvCur().uerr_cod));
    return kvapplysegdef(filno, image);
}

int16_t kvsegplaceholder(FCB* fcb, int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    if (inst.uerr_cod != 0) return static_cast<int16_t>(inst.uerr_cod);
    if (!hdr_is_extended(fcb) || (hdr_superrole(fcb) & 0x2) || hget32(fcb, hdroff::kResAnchor) == 0) return 0;
    uint8_t record[segdef::kHead] = {};
    wr32(record + segdef::kNumber, 8);
    std::memcpy(record + segdef::kName, "QZ!SEGM", 7);
    const uint32_t saved = inst.opflags2;
    inst.opflags2 |= 0x200;
    const int16_t rc = kvAddResource(filno, record, sizeof record);
    inst.opflags2 = saved;
    if (inst.uerr_cod == 0) inst.uerr_cod = static_cast<uint16_t>(rc);
    return rc;
}

int32_t kvrekeysegdef(FCB* fcb, int32_t ordinal, int16_t filno)
{
    for (PendingDefinition* p = pending_head(); p != nullptr; p = p->next) {
        if (p->key != static_cast<int16_t>(-ordinal)) continue;
        if (rd32(p->image + segdef::kActive) != fcb->seg_inuse) return 0;
        p->key = filno;
        return 1;
    }
    return 0;
}

void kvsegqfree()
{
    while (PendingDefinition* p = pending_head()) {
        kvCur().seg_pending = p->next;
        kvFree(p->image);
        kvFree(p);
    }
}
