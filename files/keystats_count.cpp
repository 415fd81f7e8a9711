// What the counters say: the entry count, the distinct key values of an
// index and its prefix statistics, and the recount entry points that walk
// one index or every index of a data file.
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/keystats.h"
#include "isam/isam.h"
#include "isam/partition.h"

namespace keystat {

uint32_t result64(uint64_t v)
{
    kvCur().high_word = static_cast<uint32_t>(v >> 32);
    return static_cast<uint32_t>(v);
}

uint32_t fail(uint16_t code)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = code;
    inst.high_word = 0;
    return 0;
}

bool partitioned(const FCB* f)
{
    return (hdr_xmode(f) & 0x400000u) != 0;
}

}  // namespace keystat

namespace {

using keystat::fail;
using keystat::partitioned;
using keystat::result64;

bool bad_outputs(int32_t n, const KeyPrefixStat* entries)
{
    return n < 0 || (n > 0 && entries == nullptr);
}

}  // namespace

uint32_t kventries(int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return 0;
    inst.uerr_cod = 0;
    const bool index = f->curkey != nullptr;
    if (!index && (hdr_filemode(f) & 0x4) == 0) return fail(48);
    if (partitioned(f)) return kvpartnument(f, filno);
    return result64(hget64(f, hdroff::kEntries));
}

uint32_t kvdistinctcount(int16_t keyno)
{
    FCB* f = kvindexfcb(keyno);
    if (f == nullptr) return 0;
    if (f->dupflag == 0) return kventries(keyno);
    if (f->statkind == 0) return fail(845);
    if (partitioned(f)) return kvpartapxkeys(f, keyno);
    return result64(keystat::total(f));
}

uint32_t kvgetdistinct(int16_t keyno, int32_t n, KeyPrefixStat* entries, int32_t* count_out)
{
    EngineInstanceState& inst = kvCur();
    if (entries != nullptr && n >= 1) std::memset(entries, 0, static_cast<size_t>(n) * sizeof *entries);
    if (count_out != nullptr) *count_out = 0;
    if (bad_outputs(n, entries)) return fail(749);
    FCB* f = kvindexfcb(keyno);
    if (f == nullptr) return 0;
    if (f->statkind == 0) {
        if (f->dupflag == 0) return kventries(keyno);
        return fail(845);
    }
    if (partitioned(f)) return kvpartapxkeys(f, keyno);
    keystat::report(f, n, entries, count_out);
    inst.uerr_cod = 0;
    return result64(keystat::total(f));
}

uint32_t kvupddistinct(int16_t filno, int32_t mode, int32_t n, KeyPrefixStat* entries, int32_t* count_out)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    if (((mode & kStatOff) && (mode & 0x7)) || bad_outputs(n, entries)) return fail(749);
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return 0;
    inst.uerr_cod = 0;
    if (f->curkey != nullptr) return kvcalcdistinct(f, nullptr, filno, -1, mode, n, entries, count_out);

    // a data file: every index of its ISAM index list
    if (inst.index_lists == nullptr || inst.index_lists[filno] == nullptr) return 0;
    const uint16_t* list = inst.index_lists[filno];
    const bool skip_unique = (mode & 0x3) != 0 && (mode & kStatPrefixes) == 0;
    uint32_t done = 0;
    for (int i = 0; i < kIndexListSlots && list[i] != kIndexListEnd; ++i) {
        if (list[i] == kIndexListMember) continue;
        const auto keyno = static_cast<int16_t>(list[i]);
        FCB* x = kvgetfcb(keyno);
        if (x == nullptr) return fail(inst.uerr_cod);
        if (skip_unique && x->dupflag == 0) continue;
        kvcalcdistinct(x, f, keyno, filno, mode, 0, nullptr, nullptr);
        if (inst.uerr_cod != 0) return fail(inst.uerr_cod);
        ++done;
    }
    inst.high_word = 0;
    return done;
}

uint32_t kvupddistinct0(int16_t filno, int32_t mode)
{
    return kvupddistinct(filno, mode, 0, nullptr, nullptr);
}

int32_t kvkeytypmatch(const IIDX* idx, const FCB* index)
{
    return idx->ikeydup == index->hdr[hdroff::kKeyKind] ? 1 : 0;
}
