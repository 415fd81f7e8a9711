// The member a record of a partitioned host belongs to.
#include <cstdio>

#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/partition.h"

namespace {

constexpr uint16_t kIsIndex = 48;
constexpr uint16_t kNoPartitionIndex = 615;
constexpr uint16_t kNoRecord = 33;
constexpr uint16_t kNoKey = 596;
constexpr uint16_t kNoNumber = 712;
constexpr uint16_t kNotPositioned = 724;
constexpr int32_t kLogAlone = -199;

int16_t fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return -1;
}

}  // namespace

int16_t kvpartno(int16_t host, const void* image, uint32_t* partition, uint32_t length, int32_t create,
                 int32_t from_record)
{
    EngineInstanceState& inst = kvCur();
    FCB* h = kvgetfcb(host);
    if (h == nullptr) return -1;
    if (hdr_filetype(h) == 1) return fail(kIsIndex);
    const int16_t pidx = kvpartidxfile(host);
    uint32_t number = 0;
    if (from_record) {
        const FCB* index = pidx >= 0 ? kvgetfcb(pidx) : nullptr;
        if (index == nullptr) return fail(kNoPartitionIndex);
        if (image == nullptr) return fail(kNoRecord);
        if (length == 0) length = hget16(h, hdroff::kRecLen);
        PartKeyScratch scratch;
        uint8_t* key = scratch.zeroed(static_cast<size_t>(hget16(index, hdroff::kKeyLen)) + 16);
        inst.high_word = 0;
        const int32_t built = kvkeyfromrec(pidx, static_cast<uint8_t*>(const_cast<void*>(image)), key, 0,
                                           static_cast<int32_t>(length));
        if (built == 0) return fail(kNoKey);
        inst.uerr_cod = 0;
        const int32_t p = kvpartkeyno(host, pidx, key);
        if (p < 0) {
            if (inst.uerr_cod == 0) inst.uerr_cod = kNoNumber;
            return -1;
        }
        number = static_cast<uint32_t>(p);
    } else {
        if (h->isam_curpos == 0) {
            char message[200];
            std::snprintf(message, sizeof message, "PCRP_ERR: kvpartno(), file %.128s", h->name);
            kvLogStatus(message, kLogAlone);
            return fail(kNotPositioned);
        }
        number = h->isam_member;
    }
    if (partition != nullptr) *partition = number;
    return kvpartmbr(host, pidx, number, create);
}
