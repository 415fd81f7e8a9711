// The table's file definition: an IFIL with its IIDX and ISEG arrays, the
// hidden indexes first. The IFIL owns pfilnam, the IIDX array and each ISEG
// array; every other pointer of an IIDX is the kvdbIndex's (or a constant
// text for the hidden names).
#include <cstdio>
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fileobject.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/tabledef.h"

namespace {

constexpr int32_t kHostNameSize = 512;
constexpr int16_t kRecbytSegmentMode = 256;
constexpr int16_t kRowidOffsetMode = 3;
constexpr int16_t kRowidFieldMode = 257;
constexpr int16_t kRowidLength = 8;

void free_parts(IFIL* ifil)
{
    if (ifil == nullptr)
        return;
    for (int32_t i = 0; ifil->iidxarr != nullptr && i < ifil->dnumidx; ++i)
        kvdbFree(ifil->iidxarr[i].isegarr);
    kvdbFree(ifil->iidxarr);
    kvdbFree(ifil->pfilnam);
    kvdbFree(ifil);
}

// An IIDX of one segment for a hidden index.
int32_t hidden_index(IIDX& entry, const char* name, int16_t keyLength, int16_t duplicates,
                     ISEG segment)
{
    entry.isegarr = static_cast<ISEG*>(kvdbAllocZero(1, sizeof(ISEG)));
    if (entry.isegarr == nullptr)
        return KVDBRET_NOMEMORY;
    entry.isegarr[0] = segment;
    entry.ikeylen = keyLength;
    entry.ikeydup = duplicates;
    entry.inumseg = 1;
    entry.ridxnam = const_cast<char*>(name);
    return KVDBRET_OK;
}

int32_t user_index(const kvdbTable* table, const kvdbIndex* index, const IFIL* ifil, IIDX& entry)
{
    const int32_t segments = PtrArrayCount(index->segments);
    entry.ikeytyp = int16_t(index->keyType);
    entry.iempchr = int16_t(index->emptyChar);
    entry.inulkey = int16_t(index->nullKey);
    entry.inumseg = int16_t(segments);
    entry.ridxnam = index->name;
    entry.aidxnam = index->fileName;
    entry.ialtcol = static_cast<uint8_t*>(index->reserved);
    entry.ipadchr = static_cast<uint8_t*>(index->definitionValue);
    entry.ikeydup = kvdbIndexKeyKind(index);
    if (segments > 0) {
        entry.isegarr = static_cast<ISEG*>(kvdbAllocZero(segments, sizeof(ISEG)));
        if (entry.isegarr == nullptr)
            return KVDBRET_NOMEMORY;
    }
    int32_t keyLength = 0;
    for (int32_t s = 0; s < segments; ++s) {
        const auto* segment = static_cast<const kvdbSegment*>(PtrArrayGet(index->segments, s));
        if (segment == nullptr)
            return KVDBRET_BADFIELD;
        uint16_t values[3];
        const int32_t code = kvdbSegmentValuesIn(table, segment, ifil, values);
        if (code != KVDBRET_OK)
            return code;
        const ISEG iseg{int16_t(values[0]), int16_t(values[1]), int16_t(values[2])};
        if (segment->field != nullptr && segment->field != kvdbRowidMarker() && iseg.soffset < 0)
            return KVDBRET_BADFIELD;
        entry.isegarr[s] = iseg;
        keyLength += iseg.slength;
    }
    if (entry.ikeydup == 1 || entry.ikeydup == 3)
        keyLength += kvdbIndexDuplicateSuffix(table);
    entry.ikeylen = int16_t(keyLength);
    return KVDBRET_OK;
}

int32_t fill(kvdbTable* table, IFIL* ifil)
{
    int32_t code = KVDBRET_OK;
    ifil->pfilnam = kvdbTableComposeFileName(table, &code);
    if (ifil->pfilnam == nullptr)
        return code;
    ifil->dfilno = -1;
    ifil->dreclen = uint16_t(kvdbTableFixedLength(table));
    ifil->dxtdsiz = uint16_t(table->dataExtentSize);
    ifil->ixtdsiz = uint16_t(table->indexExtentSize);
    ifil->dfilmod = kvdbTableDataFileMode(table);
    ifil->ifilmod = kvdbTableIndexFileMode(table);
    const int32_t users = PtrArrayCount(table->indexes);
    const int32_t hidden = (table->hasRecbytIndex != 0) + (table->hasRowid != 0);
    // dnumidx counts the entries filled so far, so a failure frees just those
    const int32_t total = users + hidden;
    if (total < 1)
        return KVDBRET_OK;
    ifil->iidxarr = static_cast<IIDX*>(kvdbAllocZero(total, sizeof(IIDX)));
    if (ifil->iidxarr == nullptr)
        return KVDBRET_NOMEMORY;
    const bool longPositions = (table->createMode & KVDB_CREATE_LONG_POSITIONS) != 0;
    if (table->hasRecbytIndex != 0) {
        code = hidden_index(ifil->iidxarr[ifil->dnumidx++], "$RECBYT$", longPositions ? 9 : 5, 1,
                            ISEG{0, 1, kRecbytSegmentMode});
        if (code != KVDBRET_OK)
            return code;
    }
    if (table->hasRowid != 0) {
        const bool byField = (table->createMode & KVDB_CREATE_ROWID_BY_FIELD) != 0;
        const ISEG segment = byField ? ISEG{int16_t(kvdbGetDodaPositionByName(table, "$ROWID$")),
                                            kRowidLength, kRowidFieldMode}
                                     : ISEG{int16_t(kvdbTableRowidOffset(table)), kRowidLength,
                                            kRowidOffsetMode};
        code = hidden_index(ifil->iidxarr[ifil->dnumidx++], "$ROWID$", kRowidLength, 0, segment);
        if (code != KVDBRET_OK)
            return code;
    }
    for (int32_t i = 0; i < users; ++i) {
        const auto* index = static_cast<const kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (index == nullptr)
            return KVDBRET_NOTINDEX;
        code = user_index(table, index, ifil, ifil->iidxarr[ifil->dnumidx++]);
        if (code != KVDBRET_OK)
            return code;
    }
    return KVDBRET_OK;
}

} // namespace

char* kvdbTableComposeFileName(kvdbTable* table, int32_t* code)
{
    *code = KVDBRET_OK;
    if (table->hostFile != nullptr) {
        const char* host = kvdbFileObjectGetName(static_cast<const kvdbFileObject*>(table->hostFile));
        char* name = kvdbAllocString(kHostNameSize - 1);
        if (name == nullptr) {
            *code = KVDBRET_NOMEMORY;
            return nullptr;
        }
        const int written = std::snprintf(name, kHostNameSize, "%s!%s", host != nullptr ? host : "",
                                          table->physicalName != nullptr ? table->physicalName : "");
        if (written < 0 || written >= kHostNameSize) {
            kvdbFree(name);
            *code = KVDBRET_NAMELONG;
            return nullptr;
        }
        return name;
    }
    const char separator = kvdbGetPathSeparator(table);
    char* name = kvdbPathJoin(table->path, table->physicalName, separator, code);
    if (name == nullptr || (table->mirrorPath == nullptr && table->mirrorName == nullptr))
        return name;
    char* mirror = kvdbPathJoin(table->mirrorPath, table->mirrorName, separator, code);
    if (mirror == nullptr) {
        kvdbFree(name);
        return nullptr;
    }
    if (mirror[0] == '\0') {
        // an empty mirror path without mirror name names no mirror
        kvdbFree(mirror);
        return name;
    }
    const size_t first = std::strlen(name);
    const size_t second = std::strlen(mirror);
    char* both = kvdbAllocString(int32_t(first + 1 + second));
    if (both != nullptr) {
        std::memcpy(both, name, first);
        both[first] = '|';
        std::memcpy(both + first + 1, mirror, second);
    } else {
        *code = KVDBRET_NOMEMORY;
    }
    kvdbFree(name);
    kvdbFree(mirror);
    return both;
}

void kvdbTableFreeIfil(kvdbTable* table)
{
    if (table->ifilBlockSize != 0)
        kvdbFree(table->ifil);
    else
        free_parts(table->ifil);
    table->ifil = nullptr;
    table->ifilBlockSize = 0;
}

int32_t kvdbTableBuildIfil(kvdbTable* table, int32_t fillFlag)
{
    kvdbTableFreeIfil(table);
    auto* ifil = static_cast<IFIL*>(kvdbAllocZero(1, sizeof(IFIL)));
    if (ifil == nullptr) {
        kvdbSessionFail(table, KVDBRET_NOMEMORY);
        return 0;
    }
    if (fillFlag != 0) {
        const int32_t code = fill(table, ifil);
        if (code != KVDBRET_OK) {
            free_parts(ifil);
            kvdbSessionFail(table, code);
            return 0;
        }
    }
    table->ifil = ifil;
    return 1;
}

void kvdbIfilFree(IFIL* ifil)
{
    if (ifil == nullptr)
        return;
    for (int32_t i = 0; ifil->iidxarr != nullptr && i < ifil->dnumidx; ++i) {
        IIDX& entry = ifil->iidxarr[i];
        kvdbFree(entry.ridxnam);
        kvdbFree(entry.aidxnam);
        kvdbFree(entry.ialtcol);
        kvdbFree(entry.ipadchr);
    }
    free_parts(ifil);
}

void kvdbTableChooseHiddenIndexes(kvdbTable* table)
{
    table->hasRecbytIndex = (table->createMode & KVDB_CREATE_NO_RECBYT) == 0 ? 1 : 0;
    table->hasRowid =
        (table->createMode & KVDB_CREATE_NO_ROWID) == 0 || PtrArrayCount(table->auxItems) > 0 ? 1 : 0;
}
