// A table's files created from its built definitions: the data file and its
// index files with extended create blocks derived from the create mode, then
// in the new data file the record layout, the alignment, the field
// attributes and defaults, the pad resource, the index conditions, the
// segment definitions, the file tag, the identity field and the partition
// rule. A failure after the files exist deletes them again; the full-path
// copy and the blocks never outlive the call.

#include <cctype>
#include <string>

#include "base/ascii_case.h"
#include "files/xcreblk.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/fieldres.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"

namespace {

constexpr int32_t kNoBlocks = 83;
constexpr uint32_t kPartitioned = 0x800000;
constexpr uint16_t kAlignmentInfo = 17;
constexpr int16_t kAdminSetRule = 0x2000;
constexpr int32_t kTagKind = 4;
char* const kNoRule = reinterpret_cast<char*>(1);

// The position of the partition index among the IFIL's indexes, or -1.
int32_t partition_position(const kvdbTable* table)
{
    const int32_t i = PtrArrayIndexOf(table->indexes, table->partitionIndex);
    if (table->partitionIndex == nullptr || i < 0)
        return -1;
    return i + (table->hasRowid != 0 ? 1 : 0) + (table->hasRecbytIndex != 0 ? 1 : 0);
}

// The blocks' words from the create mode: 0, or 4004 for a partitioned
// table without partition index or bits.
int32_t fill_blocks(const kvdbTable* table, XCREblk* blocks, int32_t count)
{
    const uint32_t mode = table->createMode;
    uint32_t base = 0;
    if (table->internalCreate == 1 && (table->createOption == 512 || table->createOption == 1024))
        base = table->createOption;
    if ((mode & KVDB_CREATE_LONG_POSITIONS) != 0)
        base += 64;
    int32_t position = -1;
    if ((mode & KVDB_CREATE_PARTITION) != 0) {
        position = partition_position(table);
        if (position < 0 || table->partitionBits < 0)
            return KVDBRET_BADARG;
    }
    for (int32_t k = 0; k < count; ++k) {
        XCREblk& b = blocks[k];
        b.x8mode = base;
        if ((mode & KVDB_CREATE_PARTITION) != 0) {
            b.x8mode |= kPartitioned;
            b.partparam = static_cast<uint32_t>(position);
            b.partbits = static_cast<uint32_t>(table->partitionBits);
        }
        if (k == 0) {
            if ((mode & 0x8000) != 0) {
                b.x8mode |= kPartitioned;
                b.partparam = 0xFFFFFFFFu;
                b.callopts = 16384;
            }
            if ((mode & KVDB_CREATE_ROWID_BY_FIELD) != 0)
                b.callopts |= 0x8000;
            if ((mode & KVDB_CREATE_VARIABLE) != 0)
                b.callopts |= 0x200 | (table->recordFormat == 4 ? 0x400 : 0);
            if ((mode & 0x20000) != 0)
                b.callopts |= 0x20000;
        } else if ((mode & 0x40000) != 0) {
            b.callopts |= 0x20000;
        }
        if ((mode & 0x4000) != 0 && (mode & KVDB_CREATE_TRANSACTION_LOG) == 0)
            b.callopts |= 0x2000;
        if ((mode & 0x80000) != 0)
            b.callopts |= 0x1000;
    }
    return KVDBRET_OK;
}

kvdbIndex* index_named(const kvdbTable* table, const char* name)
{
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        auto* x = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (x != nullptr && x->name != nullptr && name != nullptr && kvAsciiCaseCmp(x->name, name) == 0)
            return x;
    }
    return nullptr;
}

int32_t put_conditions(const kvdbTable* table, const IFIL* ifil, int16_t dataFile)
{
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        auto* x = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (x == nullptr || x->conditionText == nullptr || x->conditionText[0] == '\0' ||
            (x->changeFlags & KVDB_INDEX_DELETED) != 0)
            continue;
        int32_t p = 0;
        while (p < ifil->dnumidx &&
               (ifil->iidxarr[p].ridxnam == nullptr || kvAsciiCaseCmp(ifil->iidxarr[p].ridxnam, x->name) != 0))
            ++p;
        if (p == ifil->dnumidx)
            return KVDBRET_BADMODE;
        const int32_t code = kvdbEngCode(g_kvdbEngineCalls.kvSetIdxCondition(
            static_cast<int16_t>(dataFile + 1 + p), x->conditionText));
        if (code != KVDBRET_OK)
            return code;
    }
    return KVDBRET_OK;
}

int32_t put_segment_definitions(const kvdbTable* table, const IFIL* ifil, int16_t dataFile)
{
    for (int32_t p = 0; p < ifil->dnumidx; ++p) {
        const kvdbIndex* x = index_named(table, ifil->iidxarr[p].ridxnam);
        if (x == nullptr)
            continue;
        for (int32_t s = 0; s < PtrArrayCount(x->segments); ++s) {
            auto* seg = static_cast<kvdbSegment*>(PtrArrayGet(x->segments, s));
            if (seg == nullptr || seg->defState != 1)
                continue;
            const int32_t got = g_kvdbEngineCalls.KsegPutDef(
                static_cast<int16_t>(dataFile + p + 1), s, reinterpret_cast<const KsegDefinition*>(seg->extDef));
            if (got < 0)
                return -got;
        }
    }
    return KVDBRET_OK;
}

int32_t put_tag(const kvdbTable* table, const IFIL* ifil, int16_t dataFile)
{
    if (table->fileTag == nullptr)
        return KVDBRET_OK;
    std::string tag(table->fileTag);
    for (char& c : tag)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto length = static_cast<int32_t>(tag.size() + 2);
    int16_t file = dataFile;
    int32_t code = kvdbEngCode(g_kvdbEngineCalls.kvFileTagStub(file, tag.c_str(), length, kTagKind));
    for (int32_t p = 0; code == KVDBRET_OK && p < ifil->dnumidx; ++p) {
        if (ifil->iidxarr[p].aidxnam != nullptr)
            code = kvdbEngCode(g_kvdbEngineCalls.kvFileTagStub(++file, tag.c_str(), length, kTagKind));
    }
    return code;
}

// Steps after the files exist, on the new data file.
int32_t fill_new_files(kvdbTable* table, IFIL* copy, int16_t dataFile)
{
    int32_t code = kvdbEngCode(g_kvdbEngineCalls.kvPutDoda(dataFile, table->doda, table->dodaCount));
    if (code == KVDBRET_OK && table->alignment != 8)
        code = kvdbEngSetFileInfo(dataFile, kAlignmentInfo, table->alignment);
    if (code != KVDBRET_OK)
        return code;
    table->dataFile = dataFile;
    if ((code = kvdbWriteFieldDefaults(table)) != KVDBRET_OK ||
        (code = kvdbTableWritePadResource(table, table->padByte, table->delimiterByte)) != KVDBRET_OK ||
        (code = put_conditions(table, copy, dataFile)) != KVDBRET_OK ||
        (code = put_segment_definitions(table, copy, dataFile)) != KVDBRET_OK ||
        (code = put_tag(table, copy, dataFile)) != KVDBRET_OK)
        return code;
    if (table->identityField != nullptr && (code = kvdbTableAddIdentityField(table)) != KVDBRET_OK)
        return code;
    if ((table->createMode & KVDB_CREATE_PARTITION) != 0) {
        const char* rule = table->partitionRule == kNoRule ? nullptr : table->partitionRule;
        code = kvdbEngCode(g_kvdbEngineCalls.kvPartitionAdmin(dataFile, rule, 0, kAdminSetRule));
    }
    return code;
}

} // namespace

int32_t kvdbTableCreateFiles(kvdbTable* table)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (table->ifil == nullptr || table->doda == nullptr)
        return KVDBRET_BADARG;
    const int32_t count = table->ifil->dnumidx + 1;
    auto* blocks = static_cast<XCREblk*>(kvdbAllocZero(count, int32_t(sizeof(XCREblk))));
    if (blocks == nullptr)
        return kNoBlocks;
    IFIL* copy = nullptr;
    int32_t code = fill_blocks(table, blocks, count);
    if (code == KVDBRET_OK)
        code = kvdbIfilFullPathCopy(table, table->ifil, &copy);
    if (code != KVDBRET_OK) {
        kvdbFree(blocks);
        return code;
    }
    code = kvdbEngCode(g_kvdbEngineCalls.kvCreateIfilXcre(copy, table->dataExtension, table->indexExtension,
                                                          static_cast<uint32_t>(table->permissionMask),
                                                          table->group, table->password, blocks));
    if (code == KVDBRET_OK) {
        const int16_t dataFile = copy->tfilno;
        code = fill_new_files(table, copy, dataFile);
        if (code == KVDBRET_OK && table->internalCreate == 0)
            code = kvdbEngCloseIfil(copy);
        if (code != KVDBRET_OK)
            g_kvdbEngineCalls.kvDeleteIfil(copy);
        if (code != KVDBRET_OK || table->internalCreate == 0)
            table->dataFile = -1;
    }
    kvdbIfilFreeCopy(copy);
    kvdbFree(blocks);
    return code;
}
