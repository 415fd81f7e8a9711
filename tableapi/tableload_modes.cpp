// What the open, the reload and the reopen share: the create mode read back
// from the data file's mode words, the engine file mode of an open mode,
// the table kind, the callbacks of a table's open and the release of the
// objects loaded from the files.
#include <cstring>

#include "files/header.h"
#include "tableapi/eng.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/names.h"
#include "tableapi/tabledef.h"
#include "tableapi/fileobject.h"
#include "tableapi/lists.h"
#include "tableapi/table.h"
#include "tableapi/tableload.h"

namespace {

constexpr uint32_t kOrdinaryKind = 4;
constexpr uint32_t kRawOpen = KVDB_OPEN_READONLY | KVDB_OPEN_NO_CALLBACKS;
constexpr const char* kDictionaryHostEnd = ".fdd!";
constexpr uint32_t kLayoutHead = 16;

// Alignment and field count from the table's record layout image.
void take_layout_facts(kvdbTable* table)
{
    const int32_t fields = kvdbTableLayoutFieldCount(table);
    if (fields < 0)
        return;
    table->alignment = table->layoutImage[1];
    table->dodaCount = fields;
}

// The stored DODA; the count never passes the entries the block holds.
int32_t read_doda(kvdbTable* table)
{
    void* block = nullptr;
    int32_t length = 0;
    const int32_t code = kvdbEngReadDoda(table->dataFile, &block, &length);
    if (code != KVDBRET_OK)
        return code;
    const int32_t count = table->dodaCount;
    kvdbTableFreeDoda(table);
    table->doda = static_cast<DODA*>(block);
    table->dodaSize = uint32_t(length);
    const int32_t entries = length / int32_t(sizeof(DODA));
    table->dodaCount = count < entries ? count : entries;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbTableReadCreateMode(kvdbTable* table)
{
    uint32_t data = 0;
    if (int32_t code = kvdbEngFileModeWord(table->dataFile, &data); code != KVDBRET_OK)
        return code;
    uint32_t mode = 0;
    if ((data & 0x30) == 0x10)
        mode |= KVDB_CREATE_TRANSACTION;
    else if ((data & 0x30) == 0x30)
        mode |= KVDB_CREATE_TRANSACTION_LOG;
    if ((data & 0x40) != 0)
        mode |= KVDB_CREATE_MODE_40;
    if ((data & 0x80) != 0)
        mode |= KVDB_CREATE_MODE_80;
    if ((data & 0x400) != 0)
        mode |= KVDB_CREATE_MODE_400;
    uint32_t bit200 = 0;
    uint32_t bit400 = 0;
    uint32_t bit2000 = 0;
    uint32_t bit8000 = 0;
    kvdbEngFileInfo34Flags(table->dataFile, &bit200, &bit400, &bit2000, &bit8000);
    table->recordFormat = 0;
    if ((data & 0x4) != 0) {
        mode |= KVDB_CREATE_VARIABLE_FILE;
        table->recordFormat = bit400 != 0 ? 4 : 1;
    }
    if (kvdbEngHasFileMode40(table->dataFile) != 0)
        mode |= KVDB_CREATE_LONG_POSITIONS;
    if (bit200 != 0)
        mode |= KVDB_CREATE_VARIABLE;
    if (bit2000 != 0)
        mode |= 0x4000;
    if (bit8000 != 0)
        mode |= KVDB_CREATE_ROWID_BY_FIELD;
    table->createMode = mode;
    return KVDBRET_OK;
}

uint16_t kvdbTableEngineFileMode(uint32_t openMode)
{
    uint16_t mode = 0;
    if ((openMode & KVDB_OPEN_EXCLUSIVE) == 0)
        mode |= 0x1;
    if ((openMode & KVDB_OPEN_MODE_2) != 0)
        mode |= 0x2;
    if ((openMode & KVDB_OPEN_READONLY) != 0)
        mode |= 0x8;
    if ((openMode & KVDB_OPEN_MODE_80) != 0)
        mode |= 0x80;
    if ((openMode & KVDB_OPEN_MODE_400) != 0)
        mode |= 0x400;
    if ((openMode & KVDB_OPEN_IGNORE_MARK) != 0)
        mode |= 0x4000;
    return mode;
}

void kvdbTableMarkMissingHidden(kvdbTable* table)
{
    if (table->hasDeleteFlag == 0)
        table->createMode |= KVDB_CREATE_NO_DELFLD;
    if (table->hasNullFlags == 0)
        table->createMode |= KVDB_CREATE_NO_NULFLD;
    if (table->hasRowid == 0)
        table->createMode |= KVDB_CREATE_NO_ROWID;
    if (table->hasRecbytIndex == 0)
        table->createMode |= KVDB_CREATE_NO_RECBYT;
}

uint32_t kvdbTableComputeKind(kvdbTable* table)
{
    const auto* host = static_cast<const kvdbFileObject*>(table->hostFile);
    uint32_t kind = kOrdinaryKind;
    if (host != nullptr && host->kind == 1) {
        kind = 1;
    } else if (host != nullptr && host->kind == 2) {
        kind = table->name != nullptr && std::strcmp(table->name, "kvdbdict") == 0 ? 2 : 3;
    } else if (table->path != nullptr) {
        const size_t length = std::strlen(table->path);
        const size_t end = std::strlen(kDictionaryHostEnd);
        if (length >= 6 && std::strcmp(table->path + length - end, kDictionaryHostEnd) == 0)
            kind = 3;
    }
    table->tableKind = kind;
    return kind;
}

int32_t kvdbTableCallback(kvdbTable* table, int32_t kind, int32_t stepResult, bool* called)
{
    if (called != nullptr)
        *called = false;
    if (table->tableKind != kOrdinaryKind || (table->openMode & kRawOpen) == kRawOpen)
        return KVDBRET_OK;
    kvdbCallback callback = kvdbCallbackGet(table, kind);
    if (callback == nullptr)
        return KVDBRET_OK;
    if (called != nullptr)
        *called = true;
    table->callbackResult = stepResult;
    return callback(table);
}

int32_t kvdbTableLayoutFieldCount(const kvdbTable* table)
{
    if (table->layoutImage == nullptr || table->layoutLength < kLayoutHead)
        return -1;
    return int32_t(rd32(table->layoutImage + 8) & 0xFFFF);
}

int32_t kvdbTableLoadFileFacts(kvdbTable* table)
{
    if (int32_t code = kvdbEngGetFileInfo(table->dataFile, 0, &table->fixedLength); code != KVDBRET_OK)
        return code;
    if (int32_t code = kvdbTableCallback(table, 15, KVDBRET_OK); code != KVDBRET_OK)
        return code;
    if (table->ifil != nullptr) {
        table->dataExtentSize = table->ifil->dxtdsiz;
        table->indexExtentSize = table->ifil->ixtdsiz;
    }
    return KVDBRET_OK;
}

int32_t kvdbTableStepChecked(kvdbTable* table, int32_t kind, int32_t result)
{
    bool called = false;
    const int32_t answer = kvdbTableCallback(table, kind, result, &called);
    return called ? answer : result;
}

int32_t kvdbTableReadStoredLayout(kvdbTable* table, bool raw, bool* layout)
{
    *layout = false;
    void* image = nullptr;
    int32_t length = 0;
    int32_t code = kvdbEngReadFieldList(table->dataFile, &image, &length);
    if (code == KVDBRET_OK) {
        kvdbTableReleaseLayout(table);
        table->layoutImage = static_cast<uint8_t*>(image);
        table->layoutLength = uint32_t(length);
        *layout = true;
    } else if (raw) {
        return KVDBRET_OK;
    }
    if ((code = kvdbTableStepChecked(table, 13, code)) != KVDBRET_OK)
        return code;
    take_layout_facts(table);
    code = read_doda(table);
    return raw ? KVDBRET_OK : kvdbTableStepChecked(table, 12, code);
}

int32_t kvdbTableReadStoredIfil(kvdbTable* table)
{
    IFIL* ifil = nullptr;
    int32_t length = 0;
    const int32_t code = kvdbReadIfil(table->dataFile, &ifil, &length);
    if (code != KVDBRET_OK)
        return code;
    kvdbTableFreeIfil(table);
    table->ifil = ifil;
    table->ifilBlockSize = uint32_t(length);
    return KVDBRET_OK;
}

void kvdbTableDropObjects(kvdbTable* table)
{
    for (int32_t i = 0; i < PtrArrayCount(table->fields); ++i)
        kvdbFieldFree(static_cast<kvdbField*>(PtrArrayGet(table->fields, i)));
    PtrArrayClear(table->fields);
    if (table->virtualFieldHook != nullptr)
        table->virtualFieldHook(table);
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i)
        kvdbIndexFree(static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i)));
    PtrArrayClear(table->indexes);
    kvdbIndexFree(table->rowidIndex);
    kvdbIndexFree(table->recbytIndex);
    table->rowidIndex = table->recbytIndex = nullptr;
    table->partitionIndex = nullptr;
    table->hiddenFieldCount = 0;
    table->loadedIndexCount = 0;
}
