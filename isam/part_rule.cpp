// The partition rule of a host: its holder, the layout of the partition
// key it is compiled against, and the partition number of a key.
//
// The partition key layout describes the partition index's key as if it
// were a record: one field per key segment at consecutive offsets, the
// field's type and its sixth entry byte taken from the host field the
// segment names; record alignment 1. The field names of those host fields
// follow the layout in the same block, in segment order. A segment that is
// not field-based leaves the rule without layout and names.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "expr/expr.h"
#include "expr/value_stack.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/records.h"
#include "isam/isam.h"
#include "isam/keyseg.h"
#include "isam/layout_of.h"
#include "isam/partition.h"
#include "platform/seam.h"

namespace {

constexpr uint16_t kNoLayout = 597;
constexpr uint16_t kUnusableRule = 747;
constexpr uint16_t kShortKey = 731;
constexpr uint16_t kNoLocalDate = 4029;
constexpr uint16_t kNoEvalBuffer = 435;
constexpr uint16_t kStackNotOne = 7;
constexpr int64_t kSecondsTo1970 = 11644473600;   // from 1601-01-01
constexpr int64_t kTicksPerSecond = 10000000;

bool field_based(int16_t mode)
{
    const int base = mode & kKeySegModeMask;
    return (base >= 12 && base <= 15) || base == 257;
}

// The name entry of a field in a stored name list (its length byte counts
// the whole entry), or false when the list ends first.
bool name_entry(const uint8_t* list, size_t length, uint32_t field, size_t* at, size_t* size)
{
    size_t p = 0;
    for (uint32_t i = 0;; ++i) {
        if (p >= length || list[p] == 0 || p + list[p] > length) return false;
        if (i == field) {
            *at = p;
            *size = list[p];
            return true;
        }
        p += list[p];
    }
}

// The layout block (layout image, then the names), or null: *failed tells
// a failure (597) from a key that has no field-based layout.
uint8_t* build_layout(const FCB* host, int16_t host_filno, int16_t pidx, bool* failed)
{
    EngineInstanceState& inst = kvCur();
    *failed = true;
    if (pidx < 0 || inst.key_segs == nullptr || inst.key_segs[pidx] == nullptr) return nullptr;
    const IsamKeySeg* segs = inst.key_segs[pidx];
    int n = 0;
    while (n < kMaxKeySegs && segs[n].offset != -1) ++n;
    for (int s = 0; s < n; ++s) {
        if (!field_based(segs[s].mode)) {
            *failed = false;
            return nullptr;
        }
    }
    const RecordLayoutDef* stored = kvheldlayout(host);
    if (stored == nullptr) return nullptr;
    auto* names = static_cast<uint8_t*>(kvReadDoda(host_filno));
    if (names == nullptr) return nullptr;
    const size_t names_length = kvAllocSize(names);
    const size_t image = sizeof(RecordLayoutDef) + sizeof(RecordLayoutEntry) * n;
    std::vector<uint8_t> block(image, 0);
    block[0] = reinterpret_cast<const uint8_t*>(stored)[0];
    block[1] = 1;
    block[2] = reinterpret_cast<const uint8_t*>(stored)[2];
    wr32(block.data() + 4, static_cast<uint32_t>(image));
    wr32(block.data() + 8, static_cast<uint32_t>(n));
    wr32(block.data() + 12, static_cast<uint32_t>(n));
    for (int s = 0; s < n; ++s) {
        const auto field = static_cast<uint32_t>(static_cast<uint16_t>(segs[s].offset));
        const RecordLayoutEntry* e = kvlayoutfield(stored, field);
        size_t at = 0, size = 0;
        if (e == nullptr || !name_entry(names, names_length, field, &at, &size)) {
            kvFree(names);
            return nullptr;
        }
        uint8_t* out = block.data() + sizeof(RecordLayoutDef) + sizeof(RecordLayoutEntry) * s;
        wr16(out, static_cast<uint16_t>(segs[s].length));
        wr16(out + 2, e->type);
        out[4] = 0;
        out[5] = e->zero;
        block.insert(block.end(), names + at, names + at + size);
    }
    kvFree(names);
    block.push_back(0);
    auto* result = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(block.size())));
    if (result == nullptr) return nullptr;
    std::memcpy(result, block.data(), block.size());
    *failed = false;
    return result;
}

// A key copy with its segments restored to value bytes, taken from
// `scratch` (its length in *length), or null with uerr_cod = isamerr_cod.
uint8_t* restored_copy(int16_t pidx, const void* key, PartKeyScratch& scratch, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    const FCB* index = kvgetfcb(pidx);
    if (index == nullptr || key == nullptr) {
        if (inst.uerr_cod == 0) inst.uerr_cod = 80;
        return nullptr;
    }
    const uint16_t keylen = hget16(index, hdroff::kKeyLen);
    uint8_t* copy = scratch.zeroed(keylen);
    std::memcpy(copy, key, keylen);
    if (kvkeyrestore(pidx, copy) == nullptr) {
        inst.uerr_cod = inst.isamerr_cod;
        return nullptr;
    }
    *length = keylen;
    return copy;
}

int32_t fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return -1;
}

}  // namespace

int16_t kvpartidxfile(int16_t host)
{
    EngineInstanceState& inst = kvCur();
    const FCB* h = kvgetfcb(host);
    if (h == nullptr || inst.index_lists == nullptr || inst.index_lists[host] == nullptr) return -1;
    const int32_t keyno = kvpartkeynum(h);
    if (keyno < 0 || keyno >= kIndexListSlots) return -1;
    const uint16_t n = inst.index_lists[host][keyno];
    if (n == kIndexListEnd || n == kIndexListMember) return -1;
    return static_cast<int16_t>(n);
}

int16_t PartitionKeyLayout(FCB* host, int16_t host_filno, const char* rule, PartitionRule* holder)
{
    EngineInstanceState& inst = kvCur();
    bool failed = false;
    uint8_t* layout = build_layout(host, host_filno, kvpartidxfile(host_filno), &failed);
    if (failed) {
        inst.uerr_cod = kNoLayout;
        return static_cast<int16_t>(kNoLayout);
    }
    const uint8_t* names = nullptr;
    if (layout != nullptr) names = layout + rd32(layout + 4);
    int32_t is_callback = 0;
    const size_t n = rule != nullptr ? std::strlen(rule) : 0;
    void* compiled = rule != nullptr ? ExprCompile(reinterpret_cast<const RecordLayoutDef*>(layout), names, rule,
                                                   static_cast<int32_t>(n + 1), &is_callback)
                                     : nullptr;
    if (compiled == nullptr) {
        kvFree(layout);
        inst.uerr_cod = kNoLayout;
        return static_cast<int16_t>(kNoLayout);
    }
    if (holder == nullptr) {
        kvcondfree(compiled, is_callback ? kExprKindCallback : kExprKindTree);
        kvFree(layout);
        return 0;
    }
    holder->kind = is_callback ? kRuleCallback : kRuleTree;
    holder->rule = compiled;
    holder->layout = layout;
    return 0;
}

void kvpartfreerule(PartitionRule** cell)
{
    if (cell == nullptr || *cell == nullptr) return;
    PartitionRule* holder = *cell;
    if (holder->rule != nullptr) {
        switch (holder->kind) {
        case kRuleText: std::free(holder->rule); break;
        case kRuleTree: ExprFree(holder->rule); break;
        // the compiler's block begins with a 32-bit word in front of the text
        case kRuleCallback: kvFree(static_cast<uint32_t*>(holder->rule) - 1); break;
        default: break;
        }
    }
    kvFree(holder->layout);
    kvFree(holder);
    *cell = nullptr;
}

int32_t kvpartkeyno(int16_t host, int16_t partition_index, const void* key)
{
    EngineInstanceState& inst = kvCur();
    FCB* h = kvgetfcb(host);
    if (h == nullptr) return -1;
    PartitionRule* holder = h->pt_rule;
    if (holder == nullptr) return kvpartdaynum(host, partition_index, key);
    if (holder->kind == kRuleText) {
        // compiled at the first use; a rule that does not compile leaves
        // the holder without a kind until the host is reopened
        char* text = static_cast<char*>(holder->rule);
        holder->kind = 0;
        holder->rule = nullptr;
        const int16_t rc = PartitionKeyLayout(h, host, text, holder);
        std::free(text);
        if (rc != 0) return fail(static_cast<uint16_t>(rc));
    }
    if (holder->kind != kRuleCallback && holder->kind != kRuleTree) return fail(kUnusableRule);
    PartKeyScratch scratch;
    uint32_t length = 0;
    uint8_t* copy = restored_copy(partition_index, key, scratch, &length);
    if (copy == nullptr) return -1;
    const auto* layout = reinterpret_cast<const RecordLayoutDef*>(holder->layout);
    inst.exprStatus = 0;
    if (holder->kind == kRuleCallback) {
        const int32_t n =
            ExprCallCallback(holder->rule, kExprKindCallback, host, copy, layout, length, length);
        inst.uerr_cod = static_cast<uint16_t>(inst.exprStatus);
        return n;
    }
    if (inst.exprStack == nullptr && (inst.exprStack = kvAlloc(kFilterBufferBytes)) == nullptr)
        return fail(kNoEvalBuffer);
    const int32_t status = ExprEvaluateTree(holder->rule, copy, nullptr, length, length);
    if (status != 0 || inst.exprStatus != 0) {
        const int32_t word = inst.exprStatus != 0 ? inst.exprStatus : status;
        ExprStackReset();
        return fail(static_cast<uint16_t>(word));
    }
    if (ExprStackCount() != 1) {
        ExprStackReset();
        return fail(kStackNotOne);
    }
    int64_t number = 0;
    const int32_t popped = ExprPopInteger(&number);
    if (popped != 0) return fail(static_cast<uint16_t>(popped));
    if (number < 0) return -1;
    return number > INT32_MAX ? INT32_MAX : static_cast<int32_t>(number);
}

int32_t kvpartdaynum(int16_t host, int16_t partition_index, const void* key)
{
    (void)host;
    const FCB* index = kvgetfcb(partition_index);
    if (index == nullptr) return -1;
    if (hget16(index, hdroff::kKeyLen) < 8) return fail(kShortKey);
    PartKeyScratch scratch;
    uint32_t length = 0;
    const uint8_t* copy = restored_copy(partition_index, key, scratch, &length);
    if (copy == nullptr) return -1;
    const auto* stored = static_cast<const uint8_t*>(key);
    bool zero = true, ones = true;
    for (int i = 0; i < 8; ++i) {
        zero = zero && stored[i] == 0x00;
        ones = ones && stored[i] == 0xFF;
    }
    if (zero) return 1;
    if (ones) return 65536;
    int64_t ticks = 0;
    for (int i = 7; i >= 0; --i) ticks = static_cast<int64_t>(static_cast<uint64_t>(ticks) << 8 | copy[i]);
    const int64_t seconds = ticks / kTicksPerSecond;
    if (seconds < kSecondsTo1970) return 1;
    struct tm local {};
    if (!plat().base.local_time(static_cast<time_t>(seconds - kSecondsTo1970), &local)) return fail(kNoLocalDate);
    const int64_t year = local.tm_year + 1900;
    const int64_t month = local.tm_mon + 1;
    const int64_t a = (14 - month) / 12;
    const int64_t y = year + 4800 - a;
    const int64_t m = month + 12 * a - 3;
    const int64_t day = local.tm_mday + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 2472633;
    if (day <= 0) return 1;
    return day > INT32_MAX ? INT32_MAX : static_cast<int32_t>(day);
}
