// The partial-record field map of an extended retrieval with a field list:
// a layout-version map that keeps the requested fields, drops every other
// one and gives a requested "$NULFLD$" a bitmap of one bit per requested
// field. The conversion worker applies it to each record placed.
//
// Invariants kept here: the map's entries follow the record layout field
// by field, their names point into the layout copy the batch owns
// (field_layout), and the batch's field count is the layout's, not the
// request's.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/batch.h"
#include "isam/isam.h"
#include "isam/layoutver.h"

namespace {

constexpr uint16_t kNoMemory = 10;
constexpr uint16_t kTooManyFields = 433;
constexpr uint16_t kNoLayout = 199;
constexpr char kNullFieldName[] = "$NULFLD$";

}  // namespace

int16_t kvbatchFieldMap(int16_t filno, const uint32_t* fields, uint16_t count)
{
    EngineInstanceState& inst = kvCur();
    BatchState& b = inst.batch;
    (void)filno;
    const int16_t datno = kvbatchDataFile();
    FCB* data = datno >= 0 ? kvgetfcb(datno) : nullptr;
    if (data == nullptr) return static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : 614);

    // the layout's field descriptions, owned by the batch
    const int32_t needed = kvGetDoda(datno, 0, nullptr, 4);
    if (needed <= 0) return static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : kNoLayout);
    auto* doda = static_cast<DODA*>(kvAlloc(needed));
    if (doda == nullptr) return kNoMemory;
    b.field_layout = doda;
    if (kvGetDoda(datno, needed, doda, 4) != needed)
        return static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : kNoLayout);
    const auto room = static_cast<uint32_t>(needed) / sizeof(DODA);
    uint32_t n = 0;
    while (n < room && doda[n].fend != kDodaEnd) ++n;
    if (n == 0 || n == room) return kNoLayout;

    if (count > n) return kTooManyFields;
    for (uint32_t i = 0; i < count; ++i) {
        if (fields[i] >= n || (i > 0 && fields[i] <= fields[i - 1])) return BATM_ERR;
    }

    const size_t bytes = sizeof(RecordLayoutVersion) + n * sizeof(LayoutFieldChange);
    auto* map = static_cast<RecordLayoutVersion*>(kvAlloc(static_cast<int32_t>(bytes)));
    if (map == nullptr) return kNoMemory;
    std::memset(map, 0, bytes);
    b.field_map = map;
    map->tag = 1;
    map->field_count = n;
    map->old_fixed = hget16(data, hdroff::kRecLen);
    map->new_fixed = 0;
    map->fields = reinterpret_cast<LayoutFieldChange*>(map + 1);
    uint32_t next = 0;   // the next requested field number
    for (uint32_t i = 0; i < n; ++i) {
        LayoutFieldChange& e = map->fields[i];
        e.name = doda[i].fsymb;
        e.type = doda[i].ftype;
        e.length = doda[i].flen;
        const bool requested = next < count && fields[next] == i;
        if (!requested) {
            e.flags = kFlxDrop;
            continue;
        }
        ++next;
        e.flags = kFlxKeep;
        if (e.name != nullptr && std::strcmp(e.name, kNullFieldName) == 0) {
            e.flags = kFlxChange | kFlxNewLength;
            e.new_length = static_cast<uint16_t>((count + 7u) / 8u);
        }
    }
    b.field_count = n;
    return 0;
}
