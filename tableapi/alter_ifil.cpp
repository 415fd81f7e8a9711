// The file definitions the index steps hand to the engine: the hidden
// entries copied from the stored definition, then one entry per live user
// index built from its object (the object is what the caller edited; it
// was loaded from the stored entry, so an unchanged index gives the entry
// it came from). Segments marked deleted are left out and the others are
// placed by the segment rule over the table's current record layout.
//
// Every text and block of the result is its own (kvdbIfilFree releases
// them), except rfstfld and tlstfld, which stay the stored definition's:
// the caller keeps that alive while the result is in use.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/alter.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/tabledef.h"

namespace {

constexpr int32_t kCollateBytes = 512;

char* dup_text(const char* text)
{
    return text != nullptr ? kvdbStrDup(text) : nullptr;
}

uint8_t* dup_block(const void* block, int32_t size)
{
    if (block == nullptr)
        return nullptr;
    auto* copy = static_cast<uint8_t*>(kvdbAllocZero(1, size));
    if (copy != nullptr)
        std::memcpy(copy, block, size_t(size));
    return copy;
}

// A copy of a stored entry with texts and blocks of its own.
int32_t copy_entry(const IIDX& from, IIDX& to)
{
    to = from;
    to.isegarr = nullptr;
    to.ridxnam = to.aidxnam = nullptr;
    to.ialtcol = to.ipadchr = nullptr;
    if (from.inumseg > 0 && from.isegarr != nullptr) {
        to.isegarr = static_cast<ISEG*>(kvdbAllocZero(from.inumseg, sizeof(ISEG)));
        if (to.isegarr == nullptr)
            return KVDBRET_NOMEMORY;
        std::memcpy(to.isegarr, from.isegarr, sizeof(ISEG) * size_t(from.inumseg));
    } else {
        to.inumseg = 0;
    }
    to.ridxnam = dup_text(from.ridxnam);
    to.aidxnam = dup_text(from.aidxnam);
    to.ialtcol = dup_block(from.ialtcol, kCollateBytes);
    to.ipadchr = dup_block(from.ipadchr, 1);
    const bool short_of_memory = (from.ridxnam != nullptr && to.ridxnam == nullptr) ||
                                 (from.aidxnam != nullptr && to.aidxnam == nullptr) ||
                                 (from.ialtcol != nullptr && to.ialtcol == nullptr) ||
                                 (from.ipadchr != nullptr && to.ipadchr == nullptr);
    return short_of_memory ? KVDBRET_NOMEMORY : KVDBRET_OK;
}

// An entry from the index object; the IFIL being built answers for the
// $ROWID$ entry a segment on the marker takes.
int32_t object_entry(const kvdbTable* table, const kvdbIndex* index, const IFIL* built, IIDX& entry)
{
    entry.ikeytyp = int16_t(index->keyType & 0xFFFF);
    entry.ikeydup = kvdbIndexKeyKind(index);
    entry.inulkey = int16_t(index->nullKey);
    entry.iempchr = int16_t(index->emptyChar);
    entry.ridxnam = dup_text(index->name);
    entry.aidxnam = index->fileName != nullptr && index->fileName[0] != '\0' ? dup_text(index->fileName)
                                                                           : nullptr;
    entry.ialtcol = dup_block(index->reserved, kCollateBytes);
    entry.ipadchr = dup_block(index->definitionValue, 1);
    if ((index->name != nullptr && entry.ridxnam == nullptr) ||
        (index->reserved != nullptr && entry.ialtcol == nullptr) ||
        (index->definitionValue != nullptr && entry.ipadchr == nullptr))
        return KVDBRET_NOMEMORY;
    const int32_t live = kvdbIndexLiveSegmentCount(index);
    entry.isegarr = static_cast<ISEG*>(kvdbAllocZero(live > 0 ? live : 1, sizeof(ISEG)));
    if (entry.isegarr == nullptr)
        return KVDBRET_NOMEMORY;
    int32_t keyLength = 0;
    for (int32_t s = 0; s < PtrArrayCount(index->segments); ++s) {
        const auto* segment = static_cast<const kvdbSegment*>(PtrArrayGet(index->segments, s));
        if (segment == nullptr || (segment->changeFlags & KVDB_SEGMENT_DELETED) != 0)
            continue;
        uint16_t values[3];
        const int32_t code = kvdbSegmentValuesIn(table, segment, built, values);
        if (code != KVDBRET_OK)
            return code;
        if (segment->field != nullptr && segment->field != kvdbRowidMarker() && int16_t(values[0]) < 0)
            return KVDBRET_BADFIELD;
        entry.isegarr[entry.inumseg++] = ISEG{int16_t(values[0]), int16_t(values[1]), int16_t(values[2])};
        keyLength += int16_t(values[1]);
    }
    if (entry.ikeydup == 1 || entry.ikeydup == 3)
        keyLength += kvdbIndexDuplicateSuffix(table);
    entry.ikeylen = int16_t(keyLength);
    return KVDBRET_OK;
}

bool wanted(const kvdbIndex* index, bool onlyNew)
{
    if (index == nullptr || (index->changeFlags & KVDB_INDEX_DELETED) != 0 ||
        kvdbIndexLiveSegmentCount(index) == 0)
        return false;
    return !onlyNew || (index->changeFlags & KVDB_INDEX_NEW) != 0;
}

} // namespace

int32_t kvdbAlterBuildIfil(kvdbTable* table, const IFIL* stored, bool onlyNew, IFIL** out)
{
    *out = nullptr;
    auto* ifil = static_cast<IFIL*>(kvdbAllocZero(1, sizeof(IFIL)));
    if (ifil == nullptr)
        return KVDBRET_NOMEMORY;
    int32_t code = KVDBRET_OK;
    ifil->pfilnam = kvdbTableComposeFileName(table, &code);
    if (ifil->pfilnam == nullptr) {
        kvdbIfilFree(ifil);
        return code != KVDBRET_OK ? code : KVDBRET_NOMEMORY;
    }
    ifil->dfilno = -1;
    ifil->tfilno = -1;
    if (stored != nullptr) {
        ifil->dreclen = stored->dreclen;
        ifil->dxtdsiz = stored->dxtdsiz;
        ifil->dfilmod = stored->dfilmod;
        ifil->ixtdsiz = stored->ixtdsiz;
        ifil->ifilmod = stored->ifilmod;
        ifil->rfstfld = stored->rfstfld;
        ifil->tlstfld = stored->tlstfld;
    } else {
        ifil->dreclen = uint16_t(table->fixedLength);
        ifil->dxtdsiz = uint16_t(table->dataExtentSize);
        ifil->ixtdsiz = uint16_t(table->indexExtentSize);
        ifil->dfilmod = kvdbTableDataFileMode(table);
        ifil->ifilmod = kvdbTableIndexFileMode(table);
    }
    const int32_t hidden = onlyNew ? 0 : (table->hasRecbytIndex != 0) + (table->hasRowid != 0);
    int32_t users = 0;
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i)
        if (wanted(static_cast<const kvdbIndex*>(PtrArrayGet(table->indexes, i)), onlyNew))
            ++users;
    const int32_t total = hidden + users;
    if (total > 0) {
        ifil->iidxarr = static_cast<IIDX*>(kvdbAllocZero(total, sizeof(IIDX)));
        if (ifil->iidxarr == nullptr) {
            kvdbIfilFree(ifil);
            return KVDBRET_NOMEMORY;
        }
    }
    // dnumidx counts the entries made so far, so a failure frees just those
    for (int32_t i = 0; hidden > 0 && stored != nullptr && i < stored->dnumidx && ifil->dnumidx < hidden; ++i) {
        if (stored->iidxarr[i].ikeylen < 0)
            continue;
        code = copy_entry(stored->iidxarr[i], ifil->iidxarr[ifil->dnumidx++]);
        if (code != KVDBRET_OK) {
            kvdbIfilFree(ifil);
            return code;
        }
    }
    if (ifil->dnumidx < hidden) {
        kvdbIfilFree(ifil);
        return KVDBRET_BADMODE;
    }
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        const auto* index = static_cast<const kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (!wanted(index, onlyNew))
            continue;
        // the $ROWID$ entry a segment on the marker takes: the one made
        // here, or the stored one when the result has no hidden entries
        const IFIL* rowidFrom = onlyNew && stored != nullptr ? stored : ifil;
        code = object_entry(table, index, rowidFrom, ifil->iidxarr[ifil->dnumidx++]);
        if (code != KVDBRET_OK) {
            kvdbIfilFree(ifil);
            return code;
        }
    }
    *out = ifil;
    return KVDBRET_OK;
}
