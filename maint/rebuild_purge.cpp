// The report of a run's rejects and the purge of the rejected records: each
// record of the reject file taken out of every index of the rebuilt set
// and then deleted from its data file.
//
// Invariants:
// - nothing is deleted unless the reject file reached the disk whole: it
//   holds the only copy of the purged records;
// - a record rejected by several indexes is listed once per rejection and
//   deleted once (a record already deleted is left alone);
// - a failing purge leaves the rebuilt files valid with the records not yet
//   purged still in them; the indexes keep their 'R' marks (result 651);
// - a purge that completes clears the mark of every index, a further
//   member of an index file included.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/mirrors.h"
#include "files/varrec.h"
#include "isam/engine_calls.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "maint/rebuild.h"
#include "maint/rebuild_run.h"
#include "platform/seam.h"

namespace {

constexpr int16_t kPurgeFailed = 651;
constexpr int32_t kLogLine = -199;
constexpr int16_t kMirrorFailedMode = 0x2000;
constexpr int16_t kIndexModeBit = 0x4000;
constexpr uint32_t kDeleteFlags = 0x81;
constexpr uint16_t kOtherPosition = 3;
constexpr uint16_t kAbsent = 4;
constexpr uint8_t kUpdated = 0xFF;
constexpr uint8_t kDeletedFixed = 0xFF;
constexpr size_t kKeyBytes = 1024 + 16;

void log_line(const char* text, int32_t code = kLogLine) { kvLogStatus(text, code); }

bool read_all(int fd, void* buffer, size_t length)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const long n = plat().protect.keyfile_read(fd, p, length);
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The definition the purge opens the set with: the caller's, or after a
// failed data mirror a copy without mirror parts.
struct PurgeSet {
    IFIL* ifil = nullptr;
    ~PurgeSet() { kvHeapFree(ifil); }
};

bool copy_without_mirrors(RebuildRun& r, PurgeSet& s)
{
    uint32_t length = 0;
    uint8_t* image = kvifilpack(r.ifil, nullptr, &length, r.data_ext, r.index_ext);
    if (image == nullptr) return false;
    char dext[9] = {}, iext[9] = {};
    uint32_t unpacked = 0;
    s.ifil = kvifilunpack(image, dext, iext, kHdrIfilCurrent, length, &unpacked, 2);
    if (s.ifil == nullptr) return false;
    if (char* bar = std::strchr(s.ifil->pfilnam, '|'); bar != nullptr) *bar = '\0';
    for (int32_t i = 0; i < s.ifil->dnumidx; ++i)
        if (char* n = s.ifil->iidxarr[i].aidxnam; n != nullptr)
            if (char* bar = std::strchr(n, '|'); bar != nullptr) *bar = '\0';
    return true;
}

// Whether index keyno may hold key for the record at high:low: a unique
// index holds it only when its entry for the key names that record.
bool holds_entry(int16_t keyno, const uint8_t* key, uint32_t high, uint32_t low)
{
    EngineInstanceState& inst = kvCur();
    FCB* x = kvgetfcb(keyno);
    if (x == nullptr || x->dupflag != 0) return true;
    const uint32_t found = EQLKEY(keyno, key);
    const uint32_t found_high = inst.high_word;
    inst.high_word = 0;
    // a failed search leaves the delete to report the fault
    if (found == 0 && found_high == 0 && inst.uerr_cod != 0) return true;
    return found == low && found_high == high;
}

// Deletes the record of one reject entry from the open set datno: 0, or
// 651 after logging why.
int16_t purge_one(RebuildRun& r, int16_t datno, uint64_t pos, uint8_t* image, uint32_t length, int32_t done,
                  std::set<uint64_t>& deleted_here)
{
    EngineInstanceState& inst = kvCur();
    const auto low = static_cast<uint32_t>(pos);
    const auto high = static_cast<uint32_t>(pos >> 32);
    char line[160];
    uint8_t key[kKeyBytes];
    for (int32_t k = 0; k < r.indexes; ++k) {
        if (r.ifil->iidxarr[k].ikeylen < 0) continue;
        const auto keyno = static_cast<int16_t>(datno + 1 + k);
        inst.high_word = high;
        const int32_t n = kvkeyfromrec(keyno, image, key, low, static_cast<int32_t>(length));
        if (n <= 0) continue;
        // a unique index that rejected this record holds its key for the
        // record kept: that entry stays, and no mismatch is reported
        if (!holds_entry(keyno, key, high, low)) continue;
        inst.high_word = high;
        const int16_t rc = g_kvEngineCalls.kvdelspckey(static_cast<uint16_t>(keyno), key, low, kDeleteFlags);
        if (rc == 0 || rc == kOtherPosition || rc == kAbsent) continue;
        std::snprintf(line, sizeof line, "Unexpected key delete error(%d) after processing %d records", rc, done);
        log_line(line);
        return kPurgeFailed;
    }
    FCB* data = kvgetfcb(datno);
    bool deleted = !deleted_here.insert(pos).second;
    if (!r.variable) {
        deleted = deleted || (length > 0 && image[0] == kDeletedFixed);
    } else if (data != nullptr && !deleted) {
        VarRecHeader h{};
        deleted = kvvhdrread(data, high, low, &h) == 0 && h.mark == VR_FREE_MARK;
    }
    if (deleted) return 0;
    inst.high_word = high;
    const int16_t rc = r.variable ? g_kvEngineCalls.FREEVARREC(datno, low) : g_kvEngineCalls.FREEREC(datno, low);
    if (rc == 0) return 0;
    if (r.purge_hex_position) {
        std::snprintf(line, sizeof line, "Could not mark record %x%08xx deleted(%d) after processing %d records", high,
                      low, rc, done);
    } else if (high != 0) {
        std::snprintf(line, sizeof line, "Could not mark record %" PRId64 " deleted(%d) after processing %d records",
                      static_cast<int64_t>(pos), rc, done);
    } else {
        std::snprintf(line, sizeof line, "Could not mark record %d deleted(%d) after processing %d records",
                      static_cast<int32_t>(low), rc, done);
    }
    log_line(line);
    return kPurgeFailed;
}

// Reads and purges every counted entry: 0 or 651.
int16_t purge_entries(RebuildRun& r, int16_t datno)
{
    const size_t head = r.huge ? 12 : 8;
    std::set<uint64_t> deleted_here;   // a record rejected twice is deleted once
    for (int32_t done = 0; done < r.rejects; ++done) {
        uint8_t words[12];
        bool ok = read_all(r.reject_fd, words, head);
        const uint32_t length = ok ? rd32(words + head - 4) : 0;
        uint8_t* image = ok ? rblbuf(length > 0 ? length : 1) : nullptr;
        ok = ok && image != nullptr && read_all(r.reject_fd, image, length);
        if (!ok) {
            char line[64];
            std::snprintf(line, sizeof line, "Only found %d records", done);
            log_line(line);
            return kPurgeFailed;
        }
        const uint64_t pos = r.huge ? (static_cast<uint64_t>(rd32(words)) << 32) | rd32(words + 4) : rd32(words);
        if (const int16_t rc = purge_one(r, datno, pos, image, length, done, deleted_here); rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int16_t rblpurge(RebuildRun& r, int16_t result)
{
    EngineInstanceState& inst = kvCur();
    if (!r.reject_made || r.rejects == 0) return result;
    char line[128];
    std::snprintf(line, sizeof line, "%d duplicate key(s) and/or bad serial number(s) rejected...", r.rejects);
    log_line(line);
    char data_name[kRebuildNameBytes];
    kvifilname(r.p, data_name, 0, nullptr);
    log_line(data_name);
    log_line(r.reject_name);
    const bool written = rblrejclose(r);
    if ((r.purge & kRebuildPurge) == 0) return result;
    if (!written) {
        log_line("Could not process any rejected records (tmp)");
        return kPurgeFailed;
    }

    // the set, opened on the rebuilt files; after a failed mirror copy (of
    // the data file or of an index file) without the mirrors, which were
    // not attached
    const bool mirror_failed = r.data_mirror_failed || inst.rebuild_mirror_failed != 0;
    PurgeSet copy;
    IFIL* set = r.ifil;
    if (mirror_failed) {
        if (!copy_without_mirrors(r, copy)) {
            log_line("Could not process any rejected records (dat)", kLogLine - inst.isamerr_cod);
            return kPurgeFailed;
        }
        set = copy.ifil;
    }
    const int16_t dmode = static_cast<int16_t>(
        r.purge_dfilmod | (mirror_failed && r.purge_mirror_mode ? kMirrorFailedMode : 0));
    const int16_t saved_d = set->dfilmod, saved_i = set->ifilmod, saved_no = set->dfilno, saved_t = set->tfilno;
    set->dfilmod = dmode;
    set->ifilmod = static_cast<int16_t>(dmode | kIndexModeBit);
    if (r.purge_sets_dfilno) {
        set->dfilno = r.first;
    } else {
        set->tfilno = r.first;
    }
    IfilParams q = *r.p;
    q.ifil = set;
    const int16_t orc = kvifilopen(&q);
    const int16_t datno = set->tfilno;
    set->dfilmod = saved_d;
    set->ifilmod = saved_i;
    set->dfilno = saved_no;
    set->tfilno = saved_t;
    if (orc != 0) {
        log_line("Could not process any rejected records (dat)", kLogLine - inst.isamerr_cod);
        return kPurgeFailed;
    }
    int16_t rc = 0;
    r.reject_fd = plat().protect.keyfile_open_read(r.reject_name);
    if (r.reject_fd < 0) {
        r.reject_fd = -1;
        log_line("Could not process any rejected records (tmp)");
        rc = kPurgeFailed;
    }
    if (rc == 0) rc = purge_entries(r, datno);
    if (rc == 0) {
        for (int32_t k = 0; k < r.indexes; ++k) {
            const auto keyno = static_cast<int16_t>(datno + 1 + k);
            kvSetUpdateFlag(keyno, kUpdated);
            // a further member keeps its own mark (its key pass set it for
            // the rejects): it is whole now, and closes clean with the file
            if (FCB* x = kvgetfcb(keyno); x != nullptr) x->hdr[hdroff::kUpdFlag] = kUpdated;
        }
        log_line("Completed automatic purge of rejected data records.");
    }
    const uint16_t keep = inst.uerr_cod;
    kvCloseIsamFile(datno);
    inst.uerr_cod = keep;
    return rc != 0 ? rc : result;
}
