// The one-block copy of a caller's IFIL. The block holds, in this order,
// the IFIL, its IIDX array, every index's ISEGs index after index, the texts
// (pfilnam, rfstfld, tlstfld, then ridxnam and aidxnam per index), a
// 512-byte area per index with a collating table and a byte per index with
// a pad byte; every pointer of the copy points into the block.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/session.h"
#include "tableapi/tabledef.h"
#include "tableapi/tableload.h"

namespace {

size_t text_bytes(const char* text)
{
    return text != nullptr ? std::strlen(text) + 1 : 0;
}

int32_t index_count(const IFIL* ifil)
{
    return ifil->iidxarr != nullptr && ifil->dnumidx > 0 ? ifil->dnumidx : 0;
}

int32_t segment_count(const IIDX& index)
{
    return index.isegarr != nullptr && index.inumseg > 0 ? index.inumseg : 0;
}

// Copies text to *at and moves *at past it; null stays null.
char* place_text(const char* text, uint8_t** at)
{
    if (text == nullptr)
        return nullptr;
    const size_t n = std::strlen(text) + 1;
    std::memcpy(*at, text, n);
    char* copy = reinterpret_cast<char*>(*at);
    *at += n;
    return copy;
}

} // namespace

int32_t kvdbTableCopyIfil(kvdbTable* table, const IFIL* ifil)
{
    if (table == nullptr || ifil == nullptr)
        return table != nullptr ? kvdbSessionFail(table, KVDBRET_BADARG) : KVDBRET_BADARG;
    const int32_t indexes = index_count(ifil);
    size_t size = sizeof(IFIL) + sizeof(IIDX) * size_t(indexes);
    size += text_bytes(ifil->pfilnam) + text_bytes(ifil->rfstfld) + text_bytes(ifil->tlstfld);
    for (int32_t i = 0; i < indexes; ++i) {
        const IIDX& index = ifil->iidxarr[i];
        size += sizeof(ISEG) * size_t(segment_count(index));
        size += text_bytes(index.ridxnam) + text_bytes(index.aidxnam);
        size += index.ialtcol != nullptr ? kIfilCollateBytes : 0;
        size += index.ipadchr != nullptr ? 1 : 0;
    }
    kvdbTableFreeIfil(table);
    auto* block = static_cast<uint8_t*>(kvdbAllocZero(1, static_cast<int32_t>(size)));
    if (block == nullptr)
        return kvdbSessionFail(table, KVDBRET_NOMEMORY);

    auto* copy = reinterpret_cast<IFIL*>(block);
    std::memcpy(copy, ifil, sizeof(IFIL));
    copy->dnumidx = static_cast<int16_t>(indexes);
    auto* entries = reinterpret_cast<IIDX*>(block + sizeof(IFIL));
    copy->iidxarr = indexes > 0 ? entries : nullptr;
    uint8_t* at = block + sizeof(IFIL) + sizeof(IIDX) * size_t(indexes);
    for (int32_t i = 0; i < indexes; ++i) {
        const IIDX& from = ifil->iidxarr[i];
        IIDX& to = entries[i];
        std::memcpy(&to, &from, sizeof(IIDX));
        const int32_t segments = segment_count(from);
        to.inumseg = static_cast<int16_t>(segments);
        to.isegarr = segments > 0 ? reinterpret_cast<ISEG*>(at) : nullptr;
        if (segments > 0)
            std::memcpy(at, from.isegarr, sizeof(ISEG) * size_t(segments));
        at += sizeof(ISEG) * size_t(segments);
    }
    copy->pfilnam = place_text(ifil->pfilnam, &at);
    copy->rfstfld = place_text(ifil->rfstfld, &at);
    copy->tlstfld = place_text(ifil->tlstfld, &at);
    for (int32_t i = 0; i < indexes; ++i) {
        entries[i].ridxnam = place_text(ifil->iidxarr[i].ridxnam, &at);
        entries[i].aidxnam = place_text(ifil->iidxarr[i].aidxnam, &at);
    }
    for (int32_t i = 0; i < indexes; ++i) {
        if (ifil->iidxarr[i].ialtcol == nullptr)
            continue;
        std::memcpy(at, ifil->iidxarr[i].ialtcol, kIfilCollateBytes);
        entries[i].ialtcol = at;
        at += kIfilCollateBytes;
    }
    for (int32_t i = 0; i < indexes; ++i) {
        if (ifil->iidxarr[i].ipadchr == nullptr)
            continue;
        *at = *ifil->iidxarr[i].ipadchr;
        entries[i].ipadchr = at;
        at += 1;
    }
    table->ifil = copy;
    table->ifilBlockSize = static_cast<uint32_t>(size);
    return KVDBRET_OK;
}
