// The full copy of an open table: a temporary table made from the edited
// definition, every record copied into it, then the files exchanged under
// the old names and the caller's table object reopened on them.
//
// Invariants (the cleanup state says what the end must undo):
// - Closed (1): the old files were closed for the exclusive reopen; the end
//   opens them again.
// - New files (3): the temporary table's files exist beside the old ones;
//   the end deletes them, and the old files keep the old names and every
//   record.
// - Old files aside (5): the old files were renamed to an aside name before
//   the new ones take the old names; a failure renames the new files back
//   to their temporary names, puts the old files back under their names and
//   then deletes the new ones. The old files are deleted only once the new
//   ones hold the old names, so no failure leaves the data under temporary
//   names alone.
// - The saved file state stays in the table's list only after a copy that
//   succeeded; a failed copy takes it out again.
// - Old files deleted (4): the table object no longer matches any file it
//   has open; the end drops it from its database.
// - Every record is copied, also when the caller asks for no record copy:
//   the engine copies none of its own, so new files without them would
//   lose every record under the old names.
#include <cstdio>
#include <cstring>
#include <string>

#include "isam/isam.h"
#include "files/xcreblk.h"
#include "tableapi/alloc.h"
#include "tableapi/alter.h"
#include "tableapi/altercopy.h"
#include "tableapi/altercopy_internal.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_result.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableload.h"
#include "tableapi/tableopen.h"

namespace {

enum Cleanup { kNothing = 0, kReopenOld = 1, kDeleteNew = 3, kForget = 4, kPutBackOld = 5 };

constexpr int16_t kInfoModes26 = 26;
constexpr int16_t kInfoSize = 11;
constexpr int16_t kInfoModes34 = 34;
constexpr uint32_t kSegmented = 0x8;
constexpr uint32_t kModesBeforeRename = 0x10;
constexpr uint32_t kLogFlush34 = 0x8;
constexpr uint16_t kSettingFlush = 24;
constexpr uint16_t kOptionNoRecords = 48;
constexpr uint64_t kMegabyte = 1048576;
constexpr uint32_t kTransactionBits = KVDB_CREATE_TRANSACTION | KVDB_CREATE_TRANSACTION_LOG;
constexpr uint32_t kReopenDropped = KVDB_OPEN_IGNORE_MARK | KVDB_OPEN_DATA_ONLY;
constexpr int16_t kKeepStoredDefinition = 0x800;

std::string text_of(const char* text)
{
    return text != nullptr ? text : "";
}

// A segment of a serial mode on an index, neither of them new, deleted or
// moved in this alter.
bool has_serial_segment(const kvdbTable* table)
{
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        const auto* index = static_cast<const kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (index == nullptr || (index->changeFlags & 0xF) != 0)
            continue;
        for (int32_t s = 0; s < PtrArrayCount(index->segments); ++s) {
            const auto* seg = static_cast<const kvdbSegment*>(PtrArrayGet(index->segments, s));
            const uint32_t mode = seg != nullptr ? (seg->mode & 0x10F) : 0;
            if (seg != nullptr && (seg->changeFlags & 0xF) == 0 && (mode == 3 || mode == 257))
                return true;
        }
    }
    return false;
}

// The last path component of a file name.
const char* base_of(const char* name, char separator)
{
    const char* at = std::strrchr(name, separator);
    return at != nullptr ? at + 1 : name;
}

struct Driver {
    kvdbTable* table = nullptr;
    uint32_t openMode = 0;            // the alter's
    uint32_t ownOpenMode = 0;         // the table's before the copy
    uint32_t oldCreateMode = 0;
    uint32_t skipDuplicates = 0;
    uint32_t noRecordCopy = 0;
    uint32_t keepTransactionBits = 0;
    uint32_t shortDelete = 0;
    int32_t state = kNothing;
    bool modesAfterRename = false;
    uint32_t info34 = 0;
    int32_t slots = 0;                // name list slots: one per old index
    char** oldNames = nullptr;
    char** newNames = nullptr;
    kvdbSavedFileState* saved = nullptr;
    bool savedListed = false;
    char* tempName = nullptr;
    char* asideName = nullptr;
    kvdbTable* fresh = nullptr;       // the temporary table
    bool indexesOpen = false;         // open mode 0x40, index files opened for the exchange

    ~Driver()
    {
        for (int32_t k = 0; k < slots; ++k) {
            if (oldNames != nullptr)
                kvdbFree(oldNames[k]);
            if (newNames != nullptr)
                kvdbFree(newNames[k]);
        }
        kvdbFree(oldNames);
        kvdbFree(newNames);
        if (saved != nullptr && !savedListed) {
            for (char* text : {saved->oldName, saved->oldPath, saved->newName, saved->newPath})
                kvdbFree(text);
            kvdbFree(saved);
        }
        kvdbFree(tempName);
        kvdbFree(asideName);
    }
};

// The table's files renamed through a full-path copy of its IFIL: the data
// file to path/base, and each index file named on its own to what name
// gives for it (the entry, its position and the table's default index file
// name), or kept when name gives an empty text.
template <typename Name>
int32_t rename_set(kvdbTable* t, const std::string& base, Name name, bool dataOnly = false)
{
    if (t->ifil == nullptr)
        return KVDBRET_NOMEMORY;
    int32_t code = KVDBRET_OK;
    char* data = kvdbPathJoin(text_of(t->path).c_str(), base.c_str(), kvdbGetPathSeparator(t), &code);
    if (data == nullptr)
        return code != KVDBRET_OK ? code : KVDBRET_NOMEMORY;
    IFIL* copy = nullptr;
    if ((code = kvdbIfilFullPathCopy(t, t->ifil, &copy)) != KVDBRET_OK) {
        kvdbFree(data);
        return code;
    }
    kvdbFree(copy->pfilnam);
    copy->pfilnam = data;
    copy->tfilno = t->dataFile;
    const char separator = kvdbGetPathSeparator(t);
    char* standard = kvdbIndexDefaultFileName(t, nullptr, nullptr);
    char full[kvdbFullPathSize] = {};
    if (standard == nullptr || kvdbFullPath(t, standard, full) != KVDBRET_OK)
        code = KVDBRET_NOMEMORY;
    kvdbFree(standard);
    for (int16_t k = 0; code == KVDBRET_OK && k < copy->dnumidx; ++k) {
        IIDX& entry = copy->iidxarr[k];
        if (entry.aidxnam == nullptr || base_of(entry.aidxnam, separator)[0] == '?')
            continue;   // a member, or the form that follows the data file
        const std::string renamed = name(entry.aidxnam, k, std::strcmp(entry.aidxnam, full) == 0);
        if (renamed.empty())
            continue;
        char* text = kvdbStrDup(renamed.c_str());
        if (text == nullptr) {
            code = KVDBRET_NOMEMORY;
            break;
        }
        kvdbFree(entry.aidxnam);
        entry.aidxnam = text;
    }
    const int16_t entries = copy->dnumidx;
    if (dataOnly) {
        // only the data file is open: it moves alone, its stored definition
        // left as it is
        copy->dnumidx = 0;
        copy->dfilmod = int16_t(copy->dfilmod | kKeepStoredDefinition);
    }
    if (code == KVDBRET_OK)
        code = kvdbEngRenameTableFiles(t, copy);
    copy->dnumidx = entries;
    kvdbIfilFreeCopy(copy);
    return code;
}

// The index file name of the table's path, base and index extension.
std::string index_name(kvdbTable* t, const std::string& base, const std::string& suffix)
{
    char* name = kvdbIndexDefaultFileName(t, nullptr, (base + suffix).c_str());
    std::string text = text_of(name);
    kvdbFree(name);
    return text;
}

bool data_only(const Driver& d)
{
    // how the copy opened the old files, unless the exchange opened the
    // index files too
    return (d.openMode & KVDB_OPEN_DATA_ONLY) != 0 && !d.indexesOpen;
}

// The old files to the aside name: the data file's own index file follows
// it, every other index file named on its own takes the aside name and its
// position.
int32_t rename_old_aside(Driver& d)
{
    kvdbTable* t = d.table;
    const std::string aside = d.asideName;
    return rename_set(
        t, aside,
        [&](const char*, int16_t k, bool standard) {
            return index_name(t, aside, standard ? std::string() : "_" + std::to_string(k));
        },
        data_only(d));
}

// The old files back under the names of their IFIL.
int32_t put_old_back(Driver& d)
{
    return rename_set(
        d.table, text_of(d.table->physicalName), [](const char*, int16_t, bool) { return std::string(); },
        data_only(d));
}

// The new files to the old names: the own-file indexes to the old index's
// file name of the same slot, the data file's own index file after it.
int32_t rename_new_in(Driver& d)
{
    kvdbTable* t = d.fresh;
    const std::string oldBase = text_of(d.table->physicalName);
    return rename_set(t, oldBase, [&](const char* current, int16_t, bool standard) {
        if (standard)
            return index_name(t, oldBase, std::string());
        const char* old = kvdbFindByFileName(t, current, d.newNames, d.oldNames, d.slots);
        return text_of(old);
    });
}

// The new files back to their temporary names.
int32_t rename_new_back(Driver& d)
{
    return rename_set(d.fresh, text_of(d.tempName), [](const char*, int16_t, bool) { return std::string(); });
}

// Step 1: a segmented data file that has reached its first segment's size
// cannot take a copy beside it.
int32_t check_segments(kvdbTable* t)
{
    uint32_t info26 = 0;
    int32_t code = kvdbEngGetFileInfo(t->dataFile, kInfoModes26, &info26);
    if (code != KVDBRET_OK || (info26 & kSegmented) == 0)
        return code;
    kvdbEngClearHigh();
    uint32_t low = 0;
    if ((code = kvdbEngGetFileInfo(t->dataFile, kInfoSize, &low)) != KVDBRET_OK)
        return code;
    const uint64_t size = kvdbEngTake64(low);
    XCREblk block = {};
    if ((code = kvdbEngGetXcreblk(t->dataFile, &block)) != KVDBRET_OK)
        return code;
    return size >= uint64_t(block.segsize) * kMegabyte ? KVDBRET_NOTSUPPORTED : KVDBRET_OK;
}

// Steps 3 and 4: the name lists, the saved file state, and the old files
// opened again for this caller alone.
int32_t prepare(Driver& d)
{
    kvdbTable* t = d.table;
    d.slots = PtrArrayCount(t->indexes);
    if (d.slots > 0) {
        d.oldNames = static_cast<char**>(kvdbAllocZero(d.slots, int32_t(sizeof(char*))));
        d.newNames = static_cast<char**>(kvdbAllocZero(d.slots, int32_t(sizeof(char*))));
        if (d.oldNames == nullptr || d.newNames == nullptr)
            return KVDBRET_NOMEMORY;
    }
    d.saved = static_cast<kvdbSavedFileState*>(kvdbAllocZero(1, int32_t(sizeof(kvdbSavedFileState))));
    if (d.saved == nullptr || (d.saved->oldName = kvdbStrDup(text_of(t->physicalName).c_str())) == nullptr ||
        (t->path != nullptr && (d.saved->oldPath = kvdbStrDup(t->path)) == nullptr))
        return KVDBRET_NOMEMORY;
    d.saved->oldDataFile = uint16_t(t->dataFile);
    d.saved->oldOpenMode = t->openMode;

    kvdbTableContextCloseAll(t);
    if (kvdbEngGetFileInfo(t->dataFile, kInfoModes34, &d.info34) != KVDBRET_OK)
        d.info34 = 0;
    int32_t code = kvdbTableCloseFiles(t);
    if (code != KVDBRET_OK)
        return code;
    d.state = kReopenOld;
    if ((code = kvdbTableReopenFiles(t, d.openMode | KVDB_OPEN_EXCLUSIVE)) != KVDBRET_OK) {
        if (kvdbTableReopenFiles(t, d.ownOpenMode) == KVDBRET_OK)
            d.state = kNothing;
        return code;
    }
    d.state = kNothing;
    d.saved->oldDataFile = uint16_t(t->dataFile);
    return KVDBRET_OK;
}

// Steps 5 to 7: the temporary table, created from the edited definition.
int32_t make_new_table(Driver& d)
{
    kvdbTable* t = d.table;
    if ((d.tempName = kvdbTempTableName(t)) == nullptr)
        return kvdbGetError(t) != KVDBRET_OK ? kvdbGetError(t) : KVDBRET_NOMEMORY;
    if ((d.fresh = kvdbTableAlloc(t->session)) == nullptr)
        return KVDBRET_NOMEMORY;
    std::memcpy(d.fresh->callbacks.slot, t->callbacks.slot, sizeof t->callbacks.slot);
    d.fresh->tableKind = t->tableKind;
    const uint32_t format = t->recordFormat;
    if (d.noRecordCopy != 0 && t->recordFormat == 1)
        t->recordFormat = 5;
    if (d.shortDelete != 0)
        d.fresh->createMode |= KVDB_CREATE_SHORT_DELFLD;
    if (d.noRecordCopy != 0)
        kvdbEngSetFileInfo(-1, kOptionNoRecords, 1);
    int32_t code = kvdbTableCopyDefinition(t, d.fresh, d.tempName, d.oldNames, d.newNames,
                                           d.keepTransactionBits, 0);
    if (d.noRecordCopy != 0)
        kvdbEngSetFileInfo(-1, kOptionNoRecords, 0);
    t->recordFormat = format;
    if (d.fresh->dataFile >= 0)
        d.state = kDeleteNew;
    if (code != KVDBRET_OK)
        return code;
    d.saved->newName = kvdbStrDup(text_of(d.fresh->physicalName).c_str());
    d.saved->newPath = d.fresh->path != nullptr ? kvdbStrDup(d.fresh->path) : nullptr;
    if (d.saved->newName == nullptr || (d.fresh->path != nullptr && d.saved->newPath == nullptr))
        return KVDBRET_NOMEMORY;
    d.saved->newDataFile = uint16_t(d.fresh->dataFile);
    d.saved->newOpenMode = d.fresh->openMode;
    if (kvdbIsTransActive(t) != 0) {
        if (t->savedFileStates == nullptr && (t->savedFileStates = PtrArrayCreate()) == nullptr)
            return KVDBRET_NOMEMORY;
        if ((code = PtrArrayAppend(t->savedFileStates, d.saved)) != KVDBRET_OK)
            return code;
        d.savedListed = true;
    }
    return KVDBRET_OK;
}

// Step 10: the identity field with its next value.
int32_t copy_identity(Driver& d)
{
    kvdbTable* t = d.table;
    if (t->identityField == nullptr || d.fresh->identityField != nullptr)
        return KVDBRET_OK;
    int32_t code = kvdbSetTableIdentityField(d.fresh, t->identityField, t->identitySeed, t->identityIncrement);
    if (code == KVDBRET_OK)
        code = kvdbTableAddIdentityField(d.fresh);
    int64_t value = 0;
    if (code == KVDBRET_OK)
        code = kvdbEngIdentityValue(t->dataFile, 2, &value);
    if (code == KVDBRET_OK)
        code = kvdbEngSetIdentityValue(d.fresh->dataFile, value);
    return code;
}

// The old files deleted once the new ones hold the names; with the index
// files not open (open mode 0x40) they went before, and the data file goes
// alone.
int32_t delete_old(Driver& d)
{
    kvdbTable* t = d.table;
    if (data_only(d))
        return kvdbEngDeleteOpenFile(t->dataFile);
    return kvdbEngDeleteFiles(t->dataFile);
}

// Steps 11 to 14: the new files take the old names. The old files go aside
// first and are deleted only when the new ones are in.
int32_t exchange_files(Driver& d)
{
    kvdbTable* t = d.table;
    kvdbTableContextCloseAll(t);
    const bool transactional = (d.oldCreateMode & kTransactionBits) != 0;
    const uint32_t mode = kvdbTableModeFromCreateMode(d.fresh, d.oldCreateMode);
    int32_t code = KVDBRET_OK;
    if (transactional && !d.modesAfterRename && (code = kvdbTableSetFileModes(d.fresh, mode, 1)) != KVDBRET_OK)
        return code;
    if ((d.asideName = kvdbTempTableName(t)) == nullptr)
        return kvdbGetError(t) != KVDBRET_OK ? kvdbGetError(t) : KVDBRET_NOMEMORY;
    // closed index files cannot be renamed with the set: they are opened
    // with the data file, so that they go aside with it and come back when
    // a rename fails; only index files that do not open (missing, or not
    // usable) are deleted one by one (the data file, which holds the
    // records, goes aside)
    if (data_only(d)) {
        const uint32_t withIndexes = (d.openMode & ~uint32_t(KVDB_OPEN_DATA_ONLY)) | KVDB_OPEN_EXCLUSIVE;
        d.indexesOpen = kvdbAlterReopenPlain(t, withIndexes) == KVDBRET_OK;
        if (t->dataFile < 0)
            return KVDBRET_NOTACTIVE;
    }
    if (data_only(d) && (code = kvdbTableRemoveIndexFiles(t)) != KVDBRET_OK)
        return code;
    if ((code = rename_old_aside(d)) != KVDBRET_OK)
        return code;
    d.state = kPutBackOld;
    if ((code = rename_new_in(d)) != KVDBRET_OK)
        return code;
    if ((code = delete_old(d)) != KVDBRET_OK) {
        // the new files leave the old names again, so the old ones can return
        if (rename_new_back(d) != KVDBRET_OK)
            return code;
        return code;
    }
    t->dataFile = -1;
    d.state = kForget;
    if (transactional && d.modesAfterRename)
        code = kvdbTableSetFileModes(d.fresh, mode, 0);
    return code;
}

// Step 15: the caller's table object on the files under the old names.
int32_t reopen(Driver& d)
{
    kvdbTable* t = d.table;
    const int16_t freshFile = d.fresh->dataFile;
    int32_t code = kvdbCloseTable(d.fresh);
    // the close releases the object whatever the engine answers; files it
    // could not close would keep the table's names from the reopen
    if (code != KVDBRET_OK && (code = kvdbEngCloseFiles(freshFile)) != KVDBRET_OK)
        return code;
    if ((code = kvdbTableReopen(t, d.openMode & ~kReopenDropped)) != KVDBRET_OK)
        return code;
    d.state = kNothing;
    if ((d.oldCreateMode & KVDB_CREATE_TRANSACTION_LOG) != 0 && (d.info34 & kLogFlush34) != 0)
        kvdbEngSetFileInfo(t->dataFile, kSettingFlush, 1);   // the engine may refuse it; the copy is done
    kvdbSession* session = t->session;
    if (session != nullptr && session->alteredTables != nullptr &&
        PtrArrayIndexOf(session->alteredTables, t) < 0)
        code = PtrArrayAppend(session->alteredTables, t);
    return code;
}

int32_t run(Driver& d)
{
    kvdbTable* t = d.table;
    uint32_t info26 = 0;
    int32_t code = check_segments(t);
    if (code != KVDBRET_OK)
        return code;
    if (kvdbEngGetFileInfo(t->dataFile, kInfoModes26, &info26) != KVDBRET_OK)
        info26 = 0;
    d.modesAfterRename = d.noRecordCopy != 0 && (info26 & kModesBeforeRename) == 0;
    if ((code = prepare(d)) != KVDBRET_OK || (code = make_new_table(d)) != KVDBRET_OK)
        return code;
    const bool keepSerials = (t->hasRowid != 0 && d.fresh->hasRowid != 0) ||
                             (has_serial_segment(t) && has_serial_segment(d.fresh));
    // the records are copied with no-record-copy too: this engine has no
    // copy of its own behind the flag, and new files without the records
    // would lose them all once they take the old names
    code = kvdbTableCopyRecords(t, d.fresh, d.ownOpenMode, keepSerials, d.skipDuplicates);
    if (code == KVDBRET_OK)
        code = copy_identity(d);
    if (code == KVDBRET_OK)
        code = exchange_files(d);
    if (code == KVDBRET_OK)
        code = reopen(d);
    return code;
}

// Step 16: what the cleanup state says is left to undo.
int32_t clean_up(Driver& d, int32_t code)
{
    kvdbTable* t = d.table;
    int32_t undo = KVDBRET_OK;
    if (d.state == kPutBackOld) {
        undo = put_old_back(d);
        if (undo == KVDBRET_OK)
            d.state = kDeleteNew;
    }
    switch (d.state) {
    case kReopenOld:
        undo = kvdbTableReopen(t, d.ownOpenMode);
        break;
    case kDeleteNew:
        kvdbTableContextCloseAll(d.fresh);
        undo = kvdbEngDeleteFiles(d.fresh->dataFile);
        if (undo == KVDBRET_OK)
            kvdbTableForget(d.fresh);
        break;
    case kForget:
        kvdbTableForget(t);
        break;
    default:
        break;
    }
    if (code == KVDBRET_OK)
        code = undo;
    kvdbTableFree(d.fresh);
    d.fresh = nullptr;
    return code;
}

} // namespace

int32_t kvdbTableAlterInternal(void* handle, uint32_t openMode, uint32_t skipDuplicates,
                               uint32_t noRecordCopy, uint32_t keepTransactionBits,
                               uint32_t shortDelete)
{
    kvdbTable* table = kvdbOpenTableOrFail(handle);
    if (table == nullptr)
        return kvdbGetTable(handle) == nullptr ? KVDBRET_NOTABLE : KVDBRET_NOTACTIVE;
    Driver d;
    d.table = table;
    d.openMode = openMode;
    d.ownOpenMode = table->openMode;
    d.oldCreateMode = table->createMode;
    d.skipDuplicates = skipDuplicates;
    d.noRecordCopy = noRecordCopy;
    d.keepTransactionBits = keepTransactionBits;
    d.shortDelete = shortDelete;
    int32_t code = run(d);
    code = clean_up(d, code);
    if (code != KVDBRET_OK && d.savedListed) {
        // no exchange for the transaction's end to undo: the state's new
        // files are gone and its file numbers may serve other files now
        PtrArrayRemove(table->savedFileStates, d.saved);
        d.savedListed = false;
    }
    return code != KVDBRET_OK ? kvdbSessionFail(handle, code) : KVDBRET_OK;
}
