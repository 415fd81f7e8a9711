// The host-level steps of a partitioned host's global unique indexes and
// host serial numbers: the entries the host's own index files keep for the
// records of every member, made before a member add, rewrite or delete and
// taken back when a later step fails.
//
// Invariants:
// - a treated index is one of the host's indexes in its ISAM index list,
//   not the partition index, unique and flagged global unique; every other
//   index is passed over by every step here;
// - an entry's position names the member, not a record: with 8-byte
//   positions low = partition + 1 and high = generation, else low =
//   (partition + 1) + (generation << 24) and high = 0 (kvpartentrypos);
// - a step that fails on one index leaves that index as it was: the done
//   count covers exactly the list slots whose entries were changed, which
//   is what kvpartguixundo takes back;
// - an equal key of an entry that names no live member (system code -726
//   from the index layer) is removed and the add repeated, except while the
//   engine is in partition maintenance, when the duplicate stands; an entry
//   so removed leaves the purged-member count when that counted it.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keydelete.h"
#include "files/keynav.h"
#include "files/serial.h"
#include "isam/currec.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/partition.h"
#include "isam/reads.h"
#include "isam/upkeep_common.h"

namespace {

constexpr uint32_t kXmHostSerials = 0x4000000;   // host: assigns the members' serial numbers
constexpr uint32_t kXmGlobalKeys = 0x2000000;    // host: keeps global unique entries
constexpr uint32_t kXmGlobalIndex = 0x8000000;   // index: a global unique index
constexpr uint16_t kDuplicate = 2;
constexpr uint16_t kStaleEntry = static_cast<uint16_t>(-726);
constexpr uint16_t kBackOutErr = 105;
constexpr uint16_t kWriteEachUpdate = 0x40;      // open mode: write the header after every update
constexpr uint32_t kStaleRemoval = 0x8;          // sysflags: a stale global entry is being removed
constexpr size_t kKeyBytes = 1024;
constexpr uint16_t kCannotOpenErr = 714;       // a member cannot be opened, no better code
constexpr uint16_t kNoMoreRecords = 101;
constexpr uint16_t kShortBuffer = 153;          // a variable-length record longer than the buffer
constexpr uint16_t kVariableFile = 2;           // file type of a data file of variable-length records
constexpr size_t kLongestWalkRecord = size_t{1} << 26;   // the largest buffer a record walk grows to

using KeyBuffer = std::array<uint8_t, kKeyBytes>;

uint32_t key_length(const FCB* index) { return hget16(index, hdroff::kKeyLen); }

// Calls fn(slot, keyno) for each treated index of the host's list, in list
// order, until fn returns non-zero. An index FCB that cannot be found stops
// the walk with its code, its file number in *failed_file.
template <typename Fn>
int16_t for_each_global(const FCB* host_fcb, int16_t host, uint32_t* failed_file, Fn fn)
{
    const uint16_t* list = currec::index_list(host);
    if (list == nullptr) return 0;
    const int32_t partition_slot = kvpartkeynum(host_fcb);
    for (int32_t slot = 0; slot < kIndexListSlots && list[slot] != kIndexListEnd; ++slot) {
        if (list[slot] == kIndexListMember || slot == partition_slot) continue;
        const auto keyno = static_cast<int16_t>(list[slot]);
        const FCB* index = kvgetfcb(keyno);
        if (index == nullptr) {
            if (failed_file != nullptr) *failed_file = static_cast<uint32_t>(keyno);
            return static_cast<int16_t>(kvCur().uerr_cod);
        }
        if (index->dupflag != 0 || (hdr_xmode(index) & kXmGlobalIndex) == 0) continue;
        const int16_t rc = fn(slot, keyno);
        if (rc != 0) {
            if (failed_file != nullptr) *failed_file = static_cast<uint32_t>(keyno);
            return rc;
        }
    }
    return 0;
}

// The index's key of a member record image into key: true when one was
// built; false with *error the build's code (0: the record has no key in
// this index).
bool key_of_record(int16_t keyno, const FCB* host_fcb, uint32_t length, void* image, uint8_t* key,
                   uint16_t* error)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t record_length = length != 0 ? length : hget16(host_fcb, hdroff::kRecLen);
    inst.isamerr_cod = 0;
    inst.high_word = 0;
    const int32_t built =
        kvkeyfromrec(keyno, static_cast<uint8_t*>(image), key, 0, static_cast<int32_t>(record_length));
    *error = built > 0 ? 0 : inst.isamerr_cod;
    return built > 0;
}

// The index's current key image (the key the host index holds for the
// host's current record) copied into key: true when there is one; false
// with *error 0 when the record has no key there, else the image's code.
bool current_key(int16_t keyno, uint8_t* key, uint16_t* error)
{
    bool failed = false;
    const uint8_t* image = upkeep::old_key_of(keyno, &failed);
    *error = failed ? kvCur().uerr_cod : 0;
    if (image == nullptr) return false;
    const FCB* index = kvgetfcb(keyno);
    std::memcpy(key, image, key_length(index));
    return true;
}

bool huge_positions(const FCB* host_fcb) { return hdr_is_huge(host_fcb); }

// True when the host index already holds the key with this member's entry
// (an index attached again keeps the entries it had).
bool holds(int16_t keyno, const uint8_t* key, int32_t huge, uint32_t partition, uint32_t generation)
{
    EngineInstanceState& inst = kvCur();
    uint32_t high = 0;
    uint32_t low = 0;
    kvpartentrypos(huge, partition, generation, &high, &low);
    const uint32_t found = kvfcbeqlkey(kvgetfcb(keyno), key);
    const uint32_t found_high = inst.high_word;
    inst.high_word = 0;
    inst.uerr_cod = 0;
    return found == low && found_high == high;
}

// Calls fn(image, length) for each record of data file datno in physical
// order until fn returns non-zero: 0 at the end, fn's code, or a read's.
// A variable-length record longer than the buffer starts the walk again
// with a larger one, so fn must take a record it has seen as done.
template <typename Fn>
int16_t for_each_record(int16_t datno, Fn fn)
{
    EngineInstanceState& inst = kvCur();
    const FCB* data = kvgetfcb(datno);
    if (data == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    const bool variable = hdr_filetype(data) == kVariableFile;
    std::vector<uint8_t> buffer(variable ? 4096 : hget16(data, hdroff::kRecLen));
    bool first = true;
    for (;;) {
        uint32_t length = static_cast<uint32_t>(buffer.size());
        int16_t rc = 0;
        if (variable) {
            rc = first ? kvReadFirstVar(datno, buffer.data(), &length) : kvReadNextVar(datno, buffer.data(), &length);
            if (rc == kShortBuffer && buffer.size() < kLongestWalkRecord) {
                buffer.resize(std::min<size_t>(kLongestWalkRecord, std::max<size_t>(length, 2 * buffer.size())));
                first = true;
                continue;
            }
        } else {
            rc = first ? kvReadFirst(datno, buffer.data()) : kvReadNext(datno, buffer.data());
        }
        if (rc == kNoMoreRecords) break;
        if (rc != 0) return rc;
        first = false;
        if (const int16_t stop = fn(buffer.data(), length); stop != 0) return stop;
    }
    inst.isamerr_cod = 0;
    inst.uerr_cod = 0;
    return 0;
}

}  // namespace

void kvpartentrypos(int32_t huge, uint32_t partition, uint32_t generation, uint32_t* high, uint32_t* low)
{
    if (huge != 0) {
        *low = partition + 1;
        *high = generation;
    } else {
        *low = (partition + 1) + (generation << 24);
        *high = 0;
    }
}

int16_t kvpartaddkey(int16_t keyno, const void* key, uint32_t partition, uint32_t generation, int32_t huge)
{
    EngineInstanceState& inst = kvCur();
    uint32_t high = 0;
    uint32_t low = 0;
    kvpartentrypos(huge, partition, generation, &high, &low);
    const auto* k = static_cast<const uint8_t*>(key);
    inst.sysiocod = 0;
    uint16_t rc = upkeep::add_entry(keyno, k, high, low, 0);
    if (rc != kDuplicate || inst.sysiocod != kStaleEntry || inst.partition_override != 0) return static_cast<int16_t>(rc);
    // the equal key names a member that is gone or of another generation
    inst.sysiocod = 0;
    inst.sysflags |= kStaleRemoval;
    const uint32_t gone_low = DELUNIQKEY(static_cast<uint16_t>(keyno), key);
    inst.sysflags &= ~kStaleRemoval;
    inst.high_word = 0;
    if (inst.uerr_cod != 0) return static_cast<int16_t>(inst.uerr_cod);
    kvpartguixgone(kvgetfcb(keyno), gone_low);
    rc = upkeep::add_entry(keyno, k, high, low, 0);
    return static_cast<int16_t>(rc);
}

int16_t kvpartguixadd(FCB* host_fcb, uint32_t* done, uint32_t* failed_file, int16_t host, uint32_t partition,
                      uint32_t generation, int32_t serial, uint32_t length, void* image)
{
    EngineInstanceState& inst = kvCur();
    if (done != nullptr) *done = 0;
    if (failed_file != nullptr) *failed_file = static_cast<uint32_t>(host);
    if (host_fcb == nullptr) return 0;
    const uint32_t xmode = hdr_xmode(host_fcb);

    // 1. the host's next serial number into the record
    if (serial != 0 && (xmode & kXmHostSerials) != 0) {
        int16_t error = 0;
        uint32_t serial_high = 0;
        kvupdserial(&serial_high, 0, 1, &error, host_fcb, host);
        if (error != 0) {
            inst.uerr_cod = static_cast<uint16_t>(error);
            return error;
        }
        if (image != nullptr) {
            const uint32_t record_length = length != 0 ? length : hget16(host_fcb, hdroff::kRecLen);
            kvputsernum(host_fcb, static_cast<uint8_t*>(image), record_length);
        }
        const int16_t rc =
            (hdr_filemode(host_fcb) & kWriteEachUpdate) != 0 ? kvwritehdr(host_fcb) : kvmarkupd(host_fcb);
        if (rc != 0) return rc;
    }
    // 2.
    if ((xmode & kXmGlobalKeys) == 0) return 0;

    const int32_t huge = huge_positions(host_fcb) ? 1 : 0;
    KeyBuffer key{};
    return for_each_global(host_fcb, host, failed_file, [&](int32_t slot, int16_t keyno) -> int16_t {
        uint16_t error = 0;
        if (image != nullptr) {
            // 3. add: the key built from the member record
            if (key_of_record(keyno, host_fcb, length, image, key.data(), &error)) {
                const int16_t rc = kvpartaddkey(keyno, key.data(), partition, generation, huge);
                if (rc != 0) return rc;
            } else if (error != 0) {
                return static_cast<int16_t>(error);
            }
        } else {
            // 4. delete: the entry the host index holds for the current record
            if (current_key(keyno, key.data(), &error)) {
                uint32_t high = 0;
                uint32_t low = 0;
                kvpartentrypos(huge, partition, generation, &high, &low);
                const uint16_t rc = upkeep::del_entry(keyno, key.data(), high, low);
                if (rc != 0) return static_cast<int16_t>(rc);
            } else if (error != 0) {
                return static_cast<int16_t>(error);
            }
        }
        if (done != nullptr) *done = static_cast<uint32_t>(slot + 1);
        return 0;
    });
}

int16_t kvpartguixupd(FCB* host_fcb, uint32_t* done, uint32_t* failed_file, int16_t host, uint32_t old_partition,
                      uint32_t old_generation, uint32_t new_partition, uint32_t new_generation, uint32_t length,
                      void* image)
{
    if (done != nullptr) *done = 0;
    if (failed_file != nullptr) *failed_file = static_cast<uint32_t>(host);
    if (host_fcb == nullptr || (hdr_xmode(host_fcb) & kXmGlobalKeys) == 0) return 0;
    const int32_t huge = huge_positions(host_fcb) ? 1 : 0;
    const bool same_member = old_partition == new_partition && old_generation == new_generation;
    uint32_t old_high = 0;
    uint32_t old_low = 0;
    kvpartentrypos(huge, old_partition, old_generation, &old_high, &old_low);
    KeyBuffer old_key{};
    KeyBuffer new_key{};
    return for_each_global(host_fcb, host, failed_file, [&](int32_t slot, int16_t keyno) -> int16_t {
        uint16_t error = 0;
        const bool has_old = current_key(keyno, old_key.data(), &error);
        if (error != 0) return static_cast<int16_t>(error);
        const bool has_new = key_of_record(keyno, host_fcb, length, image, new_key.data(), &error);
        if (error != 0) return static_cast<int16_t>(error);
        const uint32_t k = key_length(kvgetfcb(keyno));
        const bool same_key = has_old == has_new && (!has_old || std::memcmp(old_key.data(), new_key.data(), k) == 0);
        if (!(same_member && same_key)) {
            if (has_old) {
                const uint16_t rc = upkeep::del_entry(keyno, old_key.data(), old_high, old_low);
                if (rc != 0) return static_cast<int16_t>(rc);
            }
            if (has_new) {
                const int16_t rc = kvpartaddkey(keyno, new_key.data(), new_partition, new_generation, huge);
                if (rc != 0) {
                    // the old entry goes back; the add's code is the answer
                    EngineInstanceState& inst = kvCur();
                    if (has_old) upkeep::add_entry(keyno, old_key.data(), old_high, old_low, 0);
                    inst.uerr_cod = static_cast<uint16_t>(rc);
                    return rc;
                }
            }
        }
        if (done != nullptr) *done = static_cast<uint32_t>(slot + 1);
        return 0;
    });
}

int16_t kvpartguixundo(FCB* host_fcb, int16_t host, uint32_t done, int32_t mode, uint32_t partition,
                       uint32_t generation, uint32_t length, void* image)
{
    EngineInstanceState& inst = kvCur();
    if (host_fcb == nullptr || (hdr_xmode(host_fcb) & kXmGlobalKeys) == 0 || done == 0) return 0;
    const int32_t huge = huge_positions(host_fcb) ? 1 : 0;
    uint32_t high = 0;
    uint32_t low = 0;
    kvpartentrypos(huge, partition, generation, &high, &low);
    constexpr int16_t kPastDone = -1;
    int16_t result = 0;
    KeyBuffer key{};
    const int16_t walk = for_each_global(host_fcb, host, nullptr, [&](int32_t slot, int16_t keyno) -> int16_t {
        if (static_cast<uint32_t>(slot) >= done) return kPastDone;
        uint16_t error = 0;
        const bool has = image != nullptr ? key_of_record(keyno, host_fcb, length, image, key.data(), &error)
                                          : current_key(keyno, key.data(), &error);
        uint16_t rc = error;
        if (has) rc = mode == 1 ? upkeep::del_entry(keyno, key.data(), high, low)
                                : upkeep::add_entry(keyno, key.data(), high, low, 0);
        if (rc != 0) {
            inst.uerr_cod = 0;
            result = static_cast<int16_t>(kBackOutErr);
        }
        return 0;
    });
    if (walk != 0 && walk != kPastDone) {
        inst.uerr_cod = 0;
        result = static_cast<int16_t>(kBackOutErr);
    }
    return result;
}

int16_t kvpartguixfill(FCB* host_fcb, int16_t host, int16_t first, int32_t count, int16_t* failed_file)
{
    EngineInstanceState& inst = kvCur();
    if (failed_file != nullptr) *failed_file = host;
    if (host_fcb == nullptr || (hdr_xmode(host_fcb) & kXmGlobalKeys) == 0 || inst.key_maps == nullptr) return 0;
    const int32_t huge = huge_positions(host_fcb) ? 1 : 0;
    KeyBuffer key{};
    for (int32_t i = 0; i < count; ++i) {
        const auto keyno = static_cast<int16_t>(first + i);
        const FCB* index = kvgetfcb(keyno);
        if (index == nullptr || keyno >= inst.key_map_slots) continue;
        if (index->dupflag != 0 || (hdr_xmode(index) & kXmGlobalIndex) == 0) continue;
        const uint16_t slot = inst.key_maps[keyno].relative_key;
        if (slot >= kIndexListSlots) continue;
        uint32_t partition = 0;
        for (;;) {
            const int16_t member = kvpartnextact(host_fcb, host, &partition, 0);
            if (member == -2) break;
            if (member < 0) {
                if (failed_file != nullptr) *failed_file = host;
                return static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : kCannotOpenErr);
            }
            const uint16_t* list = currec::index_list(member);
            const FCB* member_fcb = kvgetfcb(member);
            if (list == nullptr || member_fcb == nullptr || list[slot] == kIndexListEnd || list[slot] == kIndexListMember)
                continue;
            const auto own = static_cast<int16_t>(list[slot]);
            const uint32_t generation = kvpartgen(member_fcb);
            uint32_t low = FRSKEY(own, key.data());
            while (low != 0 || inst.high_word != 0) {
                inst.high_word = 0;
                int16_t rc = kvpartaddkey(keyno, key.data(), partition, generation, huge);
                if (rc == kDuplicate && holds(keyno, key.data(), huge, partition, generation)) rc = 0;
                if (rc != 0) {
                    if (failed_file != nullptr) *failed_file = keyno;
                    return rc;
                }
                low = NXTKEY(own, key.data());
            }
            if (inst.uerr_cod != 0) {
                if (failed_file != nullptr) *failed_file = own;
                return static_cast<int16_t>(inst.uerr_cod);
            }
        }
    }
    return 0;
}

int16_t kvpartguixmember(FCB* host_fcb, int16_t host, int16_t member, uint32_t partition, uint32_t generation,
                         int32_t mode, int16_t* failed_file)
{
    EngineInstanceState& inst = kvCur();
    if (failed_file != nullptr) *failed_file = host;
    if (host_fcb == nullptr || (hdr_xmode(host_fcb) & kXmGlobalKeys) == 0) return 0;
    const int32_t huge = huge_positions(host_fcb) ? 1 : 0;
    uint32_t high = 0;
    uint32_t low = 0;
    kvpartentrypos(huge, partition, generation, &high, &low);
    std::vector<std::pair<int16_t, std::vector<uint8_t>>> added;
    KeyBuffer key{};
    uint32_t failed = static_cast<uint32_t>(host);
    int16_t rc = for_each_global(host_fcb, host, &failed, [&](int32_t, int16_t keyno) -> int16_t {
        const uint32_t k = key_length(kvgetfcb(keyno));
        const int16_t walk = for_each_record(member, [&](uint8_t* image, uint32_t length) -> int16_t {
            uint16_t error = 0;
            if (!key_of_record(keyno, host_fcb, length, image, key.data(), &error)) return static_cast<int16_t>(error);
            if (mode < 0) {
                // taking back: the entry naming this member goes, where there is one
                if (holds(keyno, key.data(), huge, partition, generation))
                    return static_cast<int16_t>(upkeep::del_entry(keyno, key.data(), high, low));
                return 0;
            }
            const int16_t added_rc = kvpartaddkey(keyno, key.data(), partition, generation, huge);
            if (added_rc == 0) {
                added.emplace_back(keyno, std::vector<uint8_t>(key.begin(), key.begin() + k));
                return 0;
            }
            // the member's own entry, kept while it was archived
            if (added_rc == kDuplicate && holds(keyno, key.data(), huge, partition, generation)) return 0;
            return added_rc;
        });
        return walk;
    });
    if (rc != 0) {
        const uint16_t code = inst.uerr_cod != 0 ? inst.uerr_cod : static_cast<uint16_t>(rc);
        // nothing stays of what this call added
        for (auto entry = added.rbegin(); entry != added.rend(); ++entry)
            upkeep::del_entry(entry->first, entry->second.data(), high, low);
        if (failed_file != nullptr) *failed_file = static_cast<int16_t>(failed);
        inst.uerr_cod = code;
        return static_cast<int16_t>(code);
    }
    if (mode > 0)
        for (const auto& entry : added) kvpartguixarchived(kvgetfcb(entry.first), 1);
    inst.uerr_cod = 0;
    return 0;
}
