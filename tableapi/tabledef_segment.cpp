// The segment rule: the ISEG values of one key segment of a kvdbIndex, the
// same for the create and the alter operations. A segment on a field is
// placed through the table's DODA; see tabledef.h for each mode family.

#include "base/ascii_case.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/indexes.h"
#include "tableapi/tabledef.h"

namespace {

constexpr uint16_t kAbsent = 65535;

void put(uint16_t out[3], int32_t offset, int32_t length, uint32_t mode)
{
    out[0] = uint16_t(offset);
    out[1] = uint16_t(length);
    out[2] = uint16_t(mode);
}

} // namespace

int32_t kvdbSegmentValuesIn(const kvdbTable* table, const kvdbSegment* segment, const IFIL* ifil,
                            uint16_t out[3])
{
    kvdbField* field = segment->field;
    if (field == nullptr) {
        put(out, int32_t(segment->offset), segment->length, segment->mode);
        return KVDBRET_OK;
    }
    if (field == kvdbRowidMarker()) {
        if (table->hasRowid == 0 || (table->isOpen != 0 && table->rowidFileNumber <= 0))
            return KVDBRET_NOROWIDINDEX;
        for (int32_t i = 0; ifil != nullptr && i < ifil->dnumidx; ++i) {
            const IIDX& entry = ifil->iidxarr[i];
            if (entry.ridxnam != nullptr && kvAsciiCaseCmp(entry.ridxnam, "$ROWID$") == 0 &&
                entry.inumseg > 0 && entry.isegarr != nullptr) {
                const ISEG& first = entry.isegarr[0];
                put(out, first.soffset, first.slength, uint16_t(first.segmode));
                return KVDBRET_OK;
            }
        }
        return KVDBRET_NOROWIDINDEX;
    }
    const uint32_t masked = segment->mode & kKeySegModeMask;
    if (kvdbSegModeIsVarField(int32_t(segment->mode)) != 0) {
        put(out, kvdbGetDodaPositionByName(table, field->name), kvdbFieldDataLength(field),
            segment->mode);
        return KVDBRET_OK;
    }
    if (masked == 4 || masked == 5) {
        const int32_t at = kvdbTableVarFieldPosition(table, field);
        put(out, at < 0 ? kAbsent : at, kvdbFieldDataLength(field), segment->mode);
        return KVDBRET_OK;
    }
    put(out, kAbsent, int32_t(field->length), segment->mode);
    if (table->doda == nullptr)
        return KVDBRET_NOSEGPOS;
    const kvdbFieldWalk walk = kvdbFieldWalkTo(table, field->name, kvdbIsVarFieldType(field->type) != 0);
    if (walk.stopped)
        return KVDBRET_NOSEGPOS;
    // a field with no entry would take its key from bytes past the layout
    if (!walk.found)
        return KVDBRET_BADFIELD;
    if (int16_t(walk.offset) < 0 || walk.offset > 0xFFFF)
        return KVDBRET_NOSEGPOS;
    out[0] = uint16_t(walk.offset);
    return KVDBRET_OK;
}

int32_t kvdbSegmentIfilValues(const kvdbTable* table, const kvdbSegment* segment, uint16_t out[3])
{
    if (table == nullptr || segment == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    return kvdbSegmentValuesIn(table, segment, table->ifil, out);
}
