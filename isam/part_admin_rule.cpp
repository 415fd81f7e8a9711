// Setting the partition rule of a host: the new rule compiled against the
// partition key layout, stored as "QZ!PRUL" and only then put in place of
// the old one, so that memory and disk always route by the same rule.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/alloc.h"
#include "files/fcb.h"
#include "files/resources.h"
#include "isam/part_admin_common.h"

using namespace partadm;

namespace {

constexpr uint32_t kRuleNumber = 10;
constexpr uint32_t kHeadBytes = 16;
constexpr uint32_t kSmallestRecord = 32;         // the record a new host is given
constexpr uint32_t kOptEngineResource = 0x20000; // optflags: the engine's own resource write

// Stores the rule text ("NONE" for none) as "QZ!PRUL": 0 or the code.
int16_t store_rule(int16_t datno, const char* text)
{
    EngineInstanceState& inst = kvCur();
    const size_t n = std::strlen(text);
    const size_t length = std::max<size_t>(kHeadBytes + n + 1, kSmallestRecord);
    if (length > 0x7FFFFF00u) return fail(kRuleMemoryErr);
    auto* record = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(length)));
    if (record == nullptr) return fail(kRuleMemoryErr);
    std::memset(record, 0, length);
    wr32(record, 0);
    wr32(record + 4, kRuleNumber);
    std::memcpy(record + 8, "QZ!PRUL", 8);
    std::memcpy(record + kHeadBytes, text, n + 1);
    const uint32_t saved = inst.optflags;
    inst.optflags |= kOptEngineResource;
    const int16_t rc = kvUpdateResource(datno, record, static_cast<uint32_t>(length));
    inst.optflags = saved;
    kvFree(record);
    if (rc != 0) return fail(inst.uerr_cod != 0 ? inst.uerr_cod : static_cast<uint16_t>(rc));
    return 0;
}

}  // namespace

int16_t kvpartsetrule(FCB* host, const char* text, int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    // 1.
    const int16_t pidx = kvpartidxfile(datno);
    if (pidx < 0) return fail(kMissingIndexErr);
    if (kvgetfcb(pidx) == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    // 2.
    PartitionRule* holder = nullptr;
    if (text != nullptr) {
        holder = static_cast<PartitionRule*>(kvAlloc(sizeof(PartitionRule)));
        if (holder == nullptr) return fail(kGrowMemoryErr);
        std::memset(holder, 0, sizeof *holder);
        inst.exprStatus = 0;
        const int16_t rc = PartitionKeyLayout(host, datno, text, holder);
        if (rc != 0) {
            const int32_t status = inst.exprStatus != 0 ? inst.exprStatus : rc;
            kvpartfreerule(&holder);
            inst.sysiocod = static_cast<uint16_t>(status);
            return fail(kRuleErr);
        }
    }
    // 3. and 4.: the old holder gives way only once the new rule is stored
    if (const int16_t rc = store_rule(datno, text != nullptr ? text : "NONE"); rc != 0) {
        kvpartfreerule(&holder);
        return rc;
    }
    kvpartfreerule(&host->pt_rule);
    host->pt_rule = holder;
    inst.uerr_cod = 0;
    return 0;
}
