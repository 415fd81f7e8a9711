// The open of a table on a data file the engine has open already: the
// table takes its names, extensions and modes from the file, its fields
// from a caller's DODA or the file's layout, its index objects from a
// caller's IFIL or the file's, then its attributes and defaults. The table
// is marked open on the file from the start and stays so when a step
// fails; a detach releases it and leaves the file to its owner.
#include <utility>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fieldres.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/support.h"
#include "tableapi/table.h"
#include "tableapi/tableload.h"
#include "tableapi/tableopen.h"

namespace {

constexpr int32_t kWorkBuffer = 512;
constexpr int32_t kNameKindFile = 0;
constexpr int32_t kNameKindDataExtension = 7;
constexpr int32_t kNameKindIndexExtension = 8;
constexpr int16_t kInfoModeWord = 3;
constexpr int16_t kInfoPermission = 19;
constexpr uint32_t kOrdinaryKind = 4;
constexpr int32_t kNoLayout = 438;
constexpr int32_t kNoResource = 408;
constexpr int32_t kNoPermissionMask = 116;
constexpr uint32_t kRawOpen = KVDB_OPEN_READONLY | KVDB_OPEN_NO_CALLBACKS;
constexpr uint32_t kHiddenParts =
    KVDB_CREATE_NO_RECBYT | KVDB_CREATE_NO_ROWID | KVDB_CREATE_NO_DELFLD | KVDB_CREATE_NO_NULFLD;

// The work buffers of the names a file gives.
struct FileNames {
    char file[kWorkBuffer];
    char dataExtension[kWorkBuffer];
    char indexExtension[kWorkBuffer];
    char base[kWorkBuffer];
    char directory[kWorkBuffer];
};

using Slot = std::pair<char**, const char*>;

// Name, physical name, path and extensions from the open data file.
int32_t names_from_file(kvdbTable* table, int16_t file)
{
    auto* names = static_cast<FileNames*>(kvdbAllocZero(1, sizeof(FileNames)));
    if (names == nullptr)
        return KVDBRET_NOMEMORY;
    int32_t code = kvdbFileName(file, names->file, kWorkBuffer, kNameKindFile);
    if (code == KVDBRET_OK)
        code = kvdbFileName(file, names->dataExtension, kWorkBuffer, kNameKindDataExtension);
    if (code == KVDBRET_OK)
        code = kvdbFileName(file, names->indexExtension, kWorkBuffer, kNameKindIndexExtension);
    if (code == KVDBRET_OK)
        code = kvdbSplitBaseNameExt(names->file, names->base, kWorkBuffer, kvdbPathSeparatorChar,
                                    names->dataExtension);
    if (code == KVDBRET_OK)
        code = kvdbSplitDirectory(names->file, names->directory, kWorkBuffer, kvdbPathSeparatorChar);
    const char* data = names->dataExtension[0] != '\0' ? names->dataExtension : " ";
    const char* index = names->indexExtension[0] != '\0' ? names->indexExtension : ".idx";
    for (auto [slot, text] : {Slot{&table->name, names->base},
                              Slot{&table->physicalName, names->base},
                              Slot{&table->path, names->directory},
                              Slot{&table->dataExtension, data},
                              Slot{&table->indexExtension, index}})
        if (code == KVDBRET_OK)
            code = kvdbSessionReplaceText(slot, text);
    kvdbFree(names);
    return code;
}

// The open mode the data file's mode word gives: exclusive without the
// shared bit, 2, 0x4000 and read-only 8 as they were asked for.
uint32_t open_mode_of(uint32_t word)
{
    uint32_t mode = (word & 0x1) == 0 ? uint32_t(KVDB_OPEN_EXCLUSIVE) : 0;
    if ((word & 0x2) != 0)
        mode |= KVDB_OPEN_MODE_2;
    if ((word & 0x4000) != 0)
        mode |= KVDB_OPEN_IGNORE_MARK;
    if ((word & 0x8) != 0)
        mode |= KVDB_OPEN_READONLY;
    return mode;
}

// Step 5: both mode words from the file; every hidden part counts as
// missing until the definition is loaded.
int32_t read_modes(kvdbTable* table)
{
    table->createMode = 0;
    table->openMode = 0;
    uint32_t word = 0;
    if (int32_t code = kvdbEngGetFileInfo(table->dataFile, kInfoModeWord, &word); code != KVDBRET_OK)
        return code;
    if (int32_t code = kvdbTableReadCreateMode(table); code != KVDBRET_OK)
        return code;
    table->openMode = open_mode_of(word);
    table->createMode |= kHiddenParts;
    return KVDBRET_OK;
}

// Step 6: the user fields, without the field load's own callbacks; a
// kind-4 table's callbacks 13 and 12 then judge the load's result.
int32_t load_fields(kvdbTable* table, int32_t fieldCount, const DODA* doda)
{
    const uint32_t kind = table->tableKind;
    table->tableKind = 0;
    int32_t code = kvdbTableLoadFields(table, doda != nullptr ? fieldCount : 0, doda);
    table->tableKind = kind;
    if (kind != kOrdinaryKind)
        return code == kNoLayout ? KVDBRET_OK : code;
    bool called13 = false;
    bool called12 = false;
    const int32_t answer13 = kvdbTableCallback(table, 13, code, &called13);
    if (called13 && answer13 != KVDBRET_OK)
        return answer13;
    const int32_t answer12 = kvdbTableCallback(table, 12, code, &called12);
    if (called12 && answer12 != KVDBRET_OK)
        return answer12;
    return KVDBRET_OK;
}

// Steps 4 to 9 on the table marked open on the file.
int32_t attach(kvdbTable* table, int32_t fieldCount, const DODA* doda, const IFIL* ifil)
{
    kvdbTableComputeKind(table);
    table->callbackResult = 0;
    if (int32_t code = kvdbTableCallback(table, 10, KVDBRET_OK); code != KVDBRET_OK)
        return code;
    if (int32_t code = read_modes(table); code != KVDBRET_OK)
        return code;
    if (int32_t code = load_fields(table, fieldCount, doda); code != KVDBRET_OK)
        return code;
    if (int32_t code = kvdbTableReloadIndexes(table, ifil); code != KVDBRET_OK)
        return code;
    // the hidden parts as loaded: a later full copy of the table makes
    // those it has and no others
    table->createMode &= ~kHiddenParts;
    kvdbTableMarkMissingHidden(table);
    if (kvdbTableHasShortDelete(table))
        table->createMode |= KVDB_CREATE_SHORT_DELFLD;
    if (int32_t code = kvdbTableLoadFileFacts(table); code != KVDBRET_OK)
        return code;
    // this engine keeps no permission mask (116 for the query): the
    // table's own setting stays
    uint32_t permission = 0;
    const int32_t asked = kvdbEngGetFileInfo(table->dataFile, kInfoPermission, &permission);
    if (asked == KVDBRET_OK)
        table->permissionMask = int32_t(permission);
    else if (asked != kNoPermissionMask)
        return asked;
    table->uid = 0;
    kvdbTableFindPartitionIndex(table);
    if (table->partitionIndex != nullptr) {
        const int64_t bits = kvdbEngPartitionBits(table->dataFile);
        table->partitionBits = bits >= 0 ? int32_t(bits) : 0;
        table->createMode |= KVDB_CREATE_PARTITION;
    }
    if (table->virtualKind == 0 && (table->openMode & kRawOpen) != kRawOpen) {
        const int32_t code = kvdbReadFieldDefaults(table);
        if (code != KVDBRET_OK && code != kNoResource)
            return code;
    }
    return kvdbTableCallback(table, 14, KVDBRET_OK);
}

} // namespace

int32_t kvdbOpenTableFromFile(void* handle, int16_t dataFileNumber)
{
    return kvdbOpenTableFromFileEx(handle, dataFileNumber, 0, nullptr, nullptr);
}

int32_t kvdbOpenTableFromFileEx(void* handle, int16_t dataFileNumber, int32_t fieldCount,
                                const DODA* doda, const IFIL* ifil)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (table->isOpen != 0)
        return kvdbSessionFail(table, KVDBRET_ACTIVE);
    if (table->database != nullptr)
        return kvdbSessionFail(table, KVDBRET_DBTABLE);
    table->isOpen = 1;
    table->dataFile = dataFileNumber;
    int32_t code = names_from_file(table, dataFileNumber);
    if (code == KVDBRET_OK)
        code = attach(table, fieldCount, doda, ifil);
    if (code == KVDBRET_OK)
        return KVDBRET_OK;
    kvdbTableCallback(table, 19, code);
    return kvdbSessionFail(table, code);
}
