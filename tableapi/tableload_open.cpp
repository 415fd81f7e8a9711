// The internal open of a table: its data file (with its indexes, or alone
// with open mode 0x40) opened from the table's names, the definition read
// back from the files and the field and index objects rebuilt. An open
// that fails at any step leaves the table as it was before the open but
// for what it loaded: inactive, data file -1, no file of it open, no
// fields, indexes or engine definitions; its names and settings stay.
#include <cstring>

#include "files/header.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fieldres.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/support.h"
#include "tableapi/table.h"
#include "tableapi/tabledef.h"
#include "tableapi/tablesup.h"
#include "tableapi/tableload.h"
#include "tableapi/virtualtable.h"

namespace {

constexpr uint32_t kRawOpen = KVDB_OPEN_READONLY | KVDB_OPEN_NO_CALLBACKS;
constexpr int32_t kExtensionBuffer = 128;
constexpr int32_t kNoResource = 408;
constexpr int32_t kNameTooLong = 153;   // the engine's answer for a name past its buffer
constexpr uint16_t kRawFieldType = KV_ARRAY;
constexpr const char kRawFieldName[] = "rawfld";
constexpr uint32_t kLayoutHead = 16;

bool blank(const char* text)
{
    for (; text != nullptr && *text != '\0'; ++text)
        if (*text != ' ')
            return false;
    return true;
}

// A mirror text that is empty is no mirror; with one of the two the other
// is made up (the physical name, an empty directory).
int32_t settle_mirror(kvdbTable* table)
{
    for (char** slot : {&table->mirrorName, &table->mirrorPath})
        if (*slot != nullptr && (*slot)[0] == '\0')
            *slot = static_cast<char*>(kvdbFree(*slot));
    if (table->mirrorName == nullptr && table->mirrorPath == nullptr)
        return KVDBRET_OK;
    if (table->mirrorName == nullptr &&
        (table->mirrorName = kvdbStrDup(table->physicalName != nullptr ? table->physicalName : "")) ==
            nullptr)
        return KVDBRET_NOMEMORY;
    if (table->mirrorPath == nullptr && (table->mirrorPath = kvdbAllocString(0)) == nullptr)
        return KVDBRET_NOMEMORY;
    return KVDBRET_OK;
}

// The made-up definition of a raw open of a file without a record layout:
// one KV_ARRAY field "rawfld" as long as the fixed record.
int32_t make_raw_layout(kvdbTable* table)
{
    auto* image = static_cast<uint8_t*>(kvdbAllocZero(1, kLayoutHead));
    const size_t size = sizeof(DODA) + sizeof kRawFieldName;
    auto* doda = static_cast<DODA*>(kvdbAllocZero(1, int32_t(size)));
    if (image == nullptr || doda == nullptr) {
        kvdbFree(image);
        kvdbFree(doda);
        return KVDBRET_NOMEMORY;
    }
    image[1] = 1;
    image[3] = ' ';
    wr32(image + 4, kLayoutHead);
    wr32(image + 8, 1);
    wr32(image + 12, 1);
    char* name = reinterpret_cast<char*>(doda + 1);
    std::memcpy(name, kRawFieldName, sizeof kRawFieldName);
    doda->fsymb = name;
    doda->ftype = kRawFieldType;
    doda->flen = table->ifil != nullptr ? table->ifil->dreclen : uint16_t(table->fixedLength);
    kvdbTableFreeDoda(table);
    table->layoutImage = image;
    table->layoutLength = kLayoutHead;
    table->alignment = 1;
    table->doda = doda;
    table->dodaSize = uint32_t(size);
    table->dodaCount = 1;
    return KVDBRET_OK;
}

// The index extension the data file keeps, for a table without database.
int32_t take_index_extension(kvdbTable* table)
{
    char extension[kExtensionBuffer] = {};
    const int32_t code = kvdbFileName(table->dataFile, extension, kExtensionBuffer, 8);
    if (code == kNameTooLong)
        return KVDBRET_NAMELONG;
    if (code != KVDBRET_OK)
        return code;
    return kvdbSessionReplaceText(&table->indexExtension, extension[0] != '\0' ? extension : ".idx");
}

// Steps 5 to 18 of the open on the open data file.
int32_t load(kvdbTable* table)
{
    const bool raw = (table->openMode & kRawOpen) == kRawOpen;
    table->createMode = 0;
    table->recordFormat = 0;
    if (int32_t code = kvdbTableReadCreateMode(table); code != KVDBRET_OK)
        return code;
    bool layout = false;
    if (table->virtualKind != 0) {
        if (raw)
            return KVDBRET_NOTSUPPORTED;
        if (int32_t code = kvdbVirtualTableLoad(table, table->virtualNumber); code != KVDBRET_OK)
            return code;
    } else {
        if (int32_t code = kvdbTableReadStoredLayout(table, raw, &layout); code != KVDBRET_OK)
            return code;
    }
    if (int32_t code = kvdbTableStepChecked(table, 18, kvdbTableReadStoredIfil(table)); code != KVDBRET_OK)
        return code;
    if (int32_t code = kvdbTableLoadFileFacts(table); code != KVDBRET_OK)
        return code;

    kvdbTableDropObjects(table);
    table->hasRowid = table->hasRecbytIndex = 0;
    if (raw && !layout)
        if (int32_t code = make_raw_layout(table); code != KVDBRET_OK)
            return code;
    if (int32_t code = kvdbTableFieldsFromDoda(table, true); code != KVDBRET_OK)
        return code;
    if (table->virtualKind == 0 && !raw) {
        const int32_t code = kvdbReadFieldDefaults(table);
        if (code != KVDBRET_OK && code != kNoResource)
            return code;
    }
    for (int32_t i = 0; i < PtrArrayCount(table->fields); ++i)
        static_cast<kvdbField*>(PtrArrayGet(table->fields, i))->changeFlags = 0;
    if (int32_t code = kvdbTableCallback(table, 14, KVDBRET_OK); code != KVDBRET_OK)
        return code;
    if (int32_t code = kvdbTableLoadDefinition(table); code != KVDBRET_OK)
        return code;
    kvdbTableMarkMissingHidden(table);
    if (table->database == nullptr)
        if (int32_t code = take_index_extension(table); code != KVDBRET_OK)
            return code;
    if (int32_t code = kvdbReadTablePadding(table); code != KVDBRET_OK)
        return code;
    table->isOpen = 1;
    if (int32_t code = kvdbTableLoadIdentity(table); code != KVDBRET_OK)
        return code;
    kvdbTableFindPartitionIndex(table);
    if (table->partitionIndex != nullptr) {
        table->partitionBits = int32_t(kvdbEngPartitionBits(table->dataFile));
        table->createMode |= KVDB_CREATE_PARTITION;
        if (int32_t code = kvdbTableLoadPartitionRule(table); code != KVDBRET_OK)
            return code;
    }
    return KVDBRET_OK;
}

// Everything the failed open loaded is dropped; the settings stay.
void unload(kvdbTable* table)
{
    table->isOpen = 0;
    kvdbTableDropObjects(table);
    table->hasRowid = table->hasRecbytIndex = table->hasDeleteFlag = table->hasNullFlags = 0;
    kvdbTableFreeDoda(table);
    kvdbTableFreeIfil(table);
    kvdbTableReleaseLayout(table);
}

} // namespace

int32_t kvdbTableOpenDataFile(kvdbTable* table, const char* name, uint16_t fileMode,
                              uint16_t* dataFile)
{
    if (table == nullptr || name == nullptr || dataFile == nullptr)
        return KVDBRET_NULLARG;
    const char* extension = blank(table->dataExtension) ? "" : table->dataExtension;
    if ((table->openMode & KVDB_OPEN_DATA_ONLY) == 0) {
        int16_t file = -1;
        const int32_t retry = table->ifil != nullptr ? 1 + table->ifil->dnumidx : 0;
        const int32_t code = kvdbOpenDataFile(table, name, fileMode, table->password,
                                              table->dataExtension != nullptr ? table->dataExtension : "",
                                              &file, retry);
        if (code == KVDBRET_OK)
            *dataFile = static_cast<uint16_t>(file);
        return code;
    }
    // the data file alone: its stored IFIL, told of no index, opens it
    // the extension on the data part and on a mirror part alike
    char fileName[kvdbFullPathSize];
    if (int32_t code = kvdbNameWithExtension(name, table->dataExtension != nullptr ? extension : ".dat",
                                             fileName, kvdbFullPathSize);
        code != KVDBRET_OK)
        return code;
    uint16_t single = 0;
    int32_t code = kvdbEngOpenFileFree(table, fileName, fileMode, &single, 1);
    if (code != KVDBRET_OK)
        return code;
    IFIL* stored = nullptr;
    code = kvdbReadIfil(int16_t(single), &stored, nullptr);
    const int32_t closed = kvdbEngCloseFile(int16_t(single));
    if (code == KVDBRET_OK)
        code = closed;
    char fullName[kvdbFullPathSize];
    if (code == KVDBRET_OK)
        code = kvdbFullPath(table, name, fullName);
    if (code == KVDBRET_OK) {
        stored->pfilnam = fullName;
        stored->dnumidx = 0;
        stored->iidxarr = nullptr;
        stored->dfilmod = int16_t(fileMode);
        code = kvdbEngOpenIfil(stored, table->password, extension, table->indexExtension, dataFile);
    }
    kvdbFree(stored);
    return code;
}

int32_t kvdbTableOpenInternal(kvdbTable* table, uint32_t openMode)
{
    if (table == nullptr)
        return KVDBRET_NULLARG;
    // a second open would leave the first one's files open without owner
    if (table->isOpen != 0)
        return kvdbSessionFail(table, KVDBRET_ACTIVE);
    int32_t code = KVDBRET_OK;
    bool opened = false;
    kvdbFree(table->workText);
    table->workText = nullptr;
    if (table->hostFile == nullptr)
        code = settle_mirror(table);
    if (code == KVDBRET_OK)
        table->workText = kvdbTableComposeFileName(table, &code);
    if (code == KVDBRET_OK) {
        table->createMode = 0;
        table->openMode = openMode;
        const uint16_t fileMode = kvdbTableEngineFileMode(openMode);
        kvdbTableComputeKind(table);
        code = kvdbTableCallback(table, 20, KVDBRET_OK);
        uint16_t file = 0;
        if (code == KVDBRET_OK)
            code = kvdbTableOpenDataFile(table, table->workText, fileMode, &file);
        if (code == KVDBRET_OK) {
            opened = true;
            table->dataFile = int16_t(file);
            table->callbackResult = 0;
            code = kvdbTableCallback(table, 10, KVDBRET_OK);
        }
    }
    if (code == KVDBRET_OK)
        code = load(table);
    table->workText = static_cast<char*>(kvdbFree(table->workText));
    if (code == KVDBRET_OK) {
        ++table->layoutStamp;
        table->defaultCount = 0;
        return KVDBRET_OK;
    }
    unload(table);
    kvdbSessionFail(table, code);
    if (opened)
        kvdbEngCloseFiles(table->dataFile);
    table->dataFile = -1;
    kvdbTableCallback(table, 19, code);
    return code;
}
