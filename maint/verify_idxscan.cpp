// The index scan of a file verification: every key of each index in key
// order, with option 0x10 the record behind each key read and its key
// formed again; then each index's key count against its header's.
//
// Cycle watch: a walk that has taken more keys than the header counts
// reports it and from then on wants every key above the one before it, so
// that keys coming round again end the scan.
//
// The key steps themselves refuse a leaf link that leads back to keys not
// above the current one (527, the walk left on the current key), so a leaf
// chain that loops never serves its keys a second time. Such a refusal is
// the loop the cycle watch looks for, told one round earlier: it is
// reported as the watch reports it (the header's count passed, then the
// cycle at the leaf whose link leads back), not as a failed key read.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/records.h"
#include "files/varrec.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "maint/verify.h"
#include "maint/verify_file_run.h"

namespace {

using namespace verifyfile;

constexpr uint32_t kOptIndexRecords = 0x10;
constexpr uint32_t kKeyBytes = 1024;
constexpr int kNameBytes = 300;
constexpr uint16_t kBrokenIndex = 527;   // a key step refused a damaged link

uint64_t pos64(uint32_t high, uint32_t low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

// The keys the cycle watch expects at most (for progress): the key bytes
// of a node times the nodes of the index's file.
uint64_t key_bound(FCB* idx)
{
    FCB* f = fcb_physical(idx);
    const uint64_t node = f->nodesize != 0 ? f->nodesize : kvnodesize(f);
    uint64_t nodes = 0;
    if (fcb_is_memfile(f)) {
        nodes = f->memrecs;
    } else if (node != 0) {
        nodes = file_size(f) / node;
    }
    return nodes * hget16(f, hdroff::kKeyBytesPerNode);
}

struct IndexScan {
    VerifyFileParams* params;
    int16_t datno;
    RecordBuffer& buffer;
    bool variable;
    bool with_records;
    uint8_t* current;     // the key the walk stands on
    uint8_t* formed;      // the key formed from its record
    uint8_t* previous;    // the key before it
    bool ended = false;   // the whole scan ends (a stop, or no memory)

    // Reads the record at pos and forms its key again: false when the
    // scan ends.
    bool check_record(int16_t keyno, FCB* idx, int index, uint64_t pos, uint64_t node, uint64_t keys_before)
    {
        EngineInstanceState& inst = kvCur();
        const uint32_t low = static_cast<uint32_t>(pos);
        const uint32_t high = static_cast<uint32_t>(pos >> 32);
        uint32_t length = buffer.size();
        int16_t rc = 0;
        inst.high_word = high;
        if (!variable) {
            rc = READREC(datno, low, buffer.data());
        } else {
            length = VARRECLEN(datno, low);
            if (length > buffer.size() && !buffer.grow(length)) {
                report(params, kNoMemory,
                       "Could not allocate %d bytes to hold record image; record at offset 0x%" PRIx64
                       "; index %d node 0x%" PRIx64,
                       static_cast<int>(length), pos, index, node);
                ended = true;
                return false;
            }
            inst.high_word = high;
            rc = READVARREC(datno, low, buffer.data(), buffer.size());
        }
        inst.high_word = 0;
        if (rc != 0)
            return report(params, static_cast<uint16_t>(rc),
                          "Could not read record for key %d; record at offset 0x%" PRIx64 "; index %d node 0x%" PRIx64,
                          static_cast<int>(keys_before), pos, index, node);
        inst.isamerr_cod = 0;
        inst.high_word = high;
        const int32_t made = kvkeyfromrec(keyno, buffer.data(), formed, low, static_cast<int32_t>(length));
        inst.high_word = 0;
        if (made <= 0) {
            // a key whose record forms none at all is not the record's key
            const uint16_t code = inst.isamerr_cod != 0 ? inst.isamerr_cod : kMismatch;
            return report(params, code,
                          "Could not form key from record image; record at offset 0x%" PRIx64
                          "; index %d node 0x%" PRIx64,
                          pos, index, node);
        }
        if (std::memcmp(formed, current, hget16(idx, hdroff::kKeyLen)) != 0)
            return report(params, kMismatch,
                          "Key formed from record image differs from key; record at offset 0x%" PRIx64
                          "; index %d node 0x%" PRIx64,
                          pos, index, node);
        return true;
    }

    // Walks one index: false when the scan ends.
    bool scan_index(int16_t keyno, FCB* idx, int index)
    {
        EngineInstanceState& inst = kvCur();
        VerifyFileRun& run = *inst.verify_file_run;
        if (kvVerifyProgress(kPhaseIndexStart, 0, 1) != 0) return stop(run);
        const uint64_t header = hget64(idx, hdroff::kEntries);
        uint64_t expected = header;
        run.errors = 0;
        print_name(idx, index);

        const uint32_t keylen = hget16(idx, hdroff::kKeyLen);
        uint64_t keys = 0;
        bool watch = false;
        bool finished = true;
        // the walk has passed the header's count: false when the scan ends
        const auto count_passed = [&](uint64_t at) {
            return report(params, VERIFY_PROBLEMS_ERR,
                          "Index header key count (%" PRId64
                          ") is smaller than actual number of keys; index %d node 0x%" PRIx64,
                          static_cast<int64_t>(header), index, at);
        };
        // the keys come round again: the scan ends
        const auto cycle = [&](uint64_t at) {
            report(params, VERIFY_PROBLEMS_ERR, "Index Cycle dectected in index %d at node 0x%" PRIx64, index, at);
            ended = true;
        };
        inst.uerr_cod = 0;
        uint32_t low = FRSKEY(keyno, current);
        uint64_t pos = pos64(kvTakeHighWord(), low);
        while (pos != 0) {
            const uint64_t node = pos64(idx->curleaf_high, idx->curleaf_low);
            if (with_records && !check_record(keyno, idx, index, pos, node, keys)) {
                finished = false;
                break;
            }
            ++keys;
            if (watch) {
                if (std::memcmp(current, previous, keylen) <= 0) {
                    cycle(node);
                    finished = false;
                    break;
                }
            } else if (keys > expected) {
                watch = true;
                expected = key_bound(idx);
                if (!count_passed(node)) {
                    finished = false;
                    break;
                }
            }
            std::memcpy(previous, current, keylen);
            if (keys % 100 == 0 && kvVerifyProgress(kPhaseIndexStep, keys, static_cast<int64_t>(expected)) != 0) {
                stop(run);
                finished = false;
                break;
            }
            inst.uerr_cod = 0;
            const int32_t slot = idx->curslot;
            low = NXTKEY(keyno, current);
            pos = pos64(kvTakeHighWord(), low);
            if (pos == 0 && inst.uerr_cod == kBrokenIndex && idx->curslot == slot &&
                pos64(idx->curleaf_high, idx->curleaf_low) == node) {
                // the link leads back: the chain's keys would come round again
                if (!watch && !count_passed(node)) {
                    finished = false;
                    break;
                }
                cycle(node);
                finished = false;
                break;
            }
        }
        if (finished) {
            bool go_on = true;
            if (inst.uerr_cod != 0) {
                go_on = report(params, inst.uerr_cod, "Error reading key #%d in index #%d", static_cast<int>(keys + 1),
                               index);
            } else if (!watch && keys != header) {
                go_on = report(params, VERIFY_PROBLEMS_ERR,
                               "Key count in index file header does not match actual number of keys in index file.");
            }
            if (go_on && (kvVerifyProgress(kPhaseIndexStep, 100, 100) != 0 ||
                          kvVerifyProgress(kPhaseIndexDone, 100, 100) != 0))
                stop(run);
            finished = go_on && !run.stopped;
        }
        kvVerifyPrint("Number of errors detected             : %12" PRId64, static_cast<int64_t>(run.errors));
        kvVerifyPrint("Number of keys read from index file   : %12" PRId64, static_cast<int64_t>(keys));
        kvVerifyPrint("Key count in index file header        : %12" PRId64, static_cast<int64_t>(header));
        return finished && !ended && !run.stopped;
    }

    bool stop(VerifyFileRun& run)
    {
        progress_stopped(run);
        ended = true;
        return false;
    }

    void print_name(FCB* idx, int index)
    {
        char* name = static_cast<char*>(kvHeapCalloc(1, kNameBytes));
        if (name == nullptr) {
            kvVerifyPrint("Scanning index #%d...", index);
            return;
        }
        const uint16_t member = hget16(idx, hdroff::kMemberNo);
        if (member != 0) {
            std::snprintf(name, kNameBytes, "%.*s member #%d", 255, fcb_physical(idx)->name, static_cast<int>(member));
        } else {
            std::snprintf(name, kNameBytes, "%s", idx->name);
        }
        kvVerifyPrint("Scanning index #%d: %s...", index, name);
        kvHeapFree(name);
    }
};

}  // namespace

int16_t kvVerifyIndexScan(VerifyFileParams* params, int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    ScanRun scan;
    VerifyFileRun& run = scan.run();
    RawKeys raw((params->options & kOptIndexRecords) != 0);
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    inst.high_word = 0;
    kvSetFileInfo(static_cast<uint16_t>(datno), 1, kInfoReread);
    RecordBuffer buffer(hget16(data, hdroff::kRecLen));
    if (!buffer.ok()) return static_cast<int16_t>(kvSetUserError(kNoMemory));
    if (check_chkkey(params, datno) != 0) return finish(run);

    // the slots to scan
    const uint16_t* list = index_list(datno);
    int slots[kIndexListSlots];
    int count = 0;
    if (list != nullptr) {
        if (params->chkkey != 0) {
            slots[count++] = static_cast<int>(params->chkkey) - 1;
        } else {
            for (int slot = 0; slot < kIndexListSlots && list[slot] != kIndexListEnd; ++slot)
                if (list[slot] != kIndexListMember) slots[count++] = slot;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (kvgetfcb(static_cast<int16_t>(list[slots[i]])) == nullptr) {
            report(params, inst.uerr_cod, "Could not get file control block for index #%d", slots[i] + 1);
            return finish(run);
        }
    }
    auto* keys = static_cast<uint8_t*>(kvHeapCalloc(3, kKeyBytes));
    if (keys == nullptr) {
        report(params, kNoMemory, "Could not allocate key buffers");
        return finish(run);
    }

    IndexScan s{params, datno, buffer, hdr_filetype(data) == 2, (params->options & kOptIndexRecords) != 0,
                keys, keys + kKeyBytes, keys + 2 * kKeyBytes};
    for (int i = 0; i < count; ++i) {
        const auto keyno = static_cast<int16_t>(list[slots[i]]);
        if (!s.scan_index(keyno, kvgetfcb(keyno), slots[i] + 1)) break;
    }
    kvHeapFree(keys);
    return finish(run);
}
