// The alter of an open table: refuse what cannot be altered before any
// file is touched, decide the steps, run them in their fixed order, and
// read the definition back from the files, so that the table object ends
// with every change flag gone. Callback 16 runs as the alter phase becomes
// 0 (entered), 2 (steps decided, in alterSteps) and 1 (done, with the
// steps left); the phase is 3 whenever no alter runs.
//
// Invariants kept here:
// - a refusal (everything before the steps are decided) touches no file
//   and leaves the operation word as it was;
// - after the steps were decided, a failure reads the old definition back
//   from the files (reopening them when a step left them closed) and
//   aborts a transaction begun here;
// - the steps reopen their files without reloading the objects, so that
//   the edits later steps act on survive the earlier ones; the definition
//   is reloaded once, at the end.
#include <cctype>
#include <string>

#include "tableapi/alter.h"
#include "tableapi/altercopy.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableload.h"
#include "tableapi/tableopen.h"

namespace {

constexpr uint32_t kAlterOperation = 3;
constexpr uint32_t kOpenOperation = 2;
constexpr uint32_t kPhaseEntered = 0;
constexpr uint32_t kPhaseDone = 1;
constexpr uint32_t kPhaseDecided = 2;
constexpr uint32_t kPhaseIdle = 3;
constexpr int32_t kAlterCallback = 16;
constexpr int16_t kInfoModes = 34;
constexpr uint32_t kModeNoAlter = 0x4000;
constexpr int32_t kNoAlterCode = 990;
constexpr int32_t kEngineNotSupported = 454;
constexpr int32_t kNotAnIndex = 48;
constexpr int32_t kTagKind = 4;
constexpr uint32_t kDeferredKeyType = 0x10000;

bool has_text(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

// Everything the index steps read from the engine is read now, while the
// files are as the objects were loaded from them: conditions, segment
// definitions, file-mode flags. A new index of deferred load cannot be
// altered in (its keys would never be loaded): 4054.
int32_t check_indexes(kvdbTable* table)
{
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        auto* index = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (index == nullptr)
            continue;
        if (PtrArrayCount(index->segments) == 0 && (index->changeFlags & KVDB_INDEX_DELETED) == 0)
            return KVDBRET_NOSEGMENTS;
        if ((index->changeFlags & KVDB_INDEX_NEW) != 0 && (index->keyType & kDeferredKeyType) != 0)
            return KVDBRET_NOTSUPPORTED;
        if ((index->changeFlags & KVDB_INDEX_NEW) == 0) {
            kvdbIndexConditionText(index);
            kvdbIndexFileModeFlag(index);
        }
        for (int32_t s = 0; s < PtrArrayCount(index->segments); ++s)
            if (auto* segment = static_cast<kvdbSegment*>(PtrArrayGet(index->segments, s)))
                kvdbSegmentHasKsegDef(segment);
    }
    return KVDBRET_OK;
}

// The steps of the alter kind: 0 and the steps, or the refusal.
int32_t decide(kvdbTable* table, uint32_t kind, uint32_t* steps)
{
    *steps = 0;
    switch (kind) {
    case KVDB_ALTER_BY_FLAGS:
    case KVDB_ALTER_IN_PLACE_ONLY: {
        *steps = kvdbTableClassifyFieldChanges(table);
        if ((*steps & KVDB_STEP_COPY) == 0) {
            uint32_t noSegments = 0;
            *steps |= kvdbTableClassifyIndexChanges(table, &noSegments);
            if (noSegments != 0)
                return KVDBRET_NOSEGMENTS;
        }
        if (kind == KVDB_ALTER_IN_PLACE_ONLY && (*steps & (KVDB_STEP_COPY | KVDB_STEP_REBUILD)) != 0 &&
            (*steps & KVDB_STEP_LAYOUT) == 0)
            return KVDBRET_NOTSUPPORTED;
        return KVDBRET_OK;
    }
    case KVDB_ALTER_REBUILD_INDEXES: {
        const bool stored = table->ifil != nullptr && table->ifil->dnumidx > 0;
        if (!stored && PtrArrayCount(table->indexes) == 0)
            return KVDBRET_NOINDEXSEL;
        *steps = KVDB_STEP_REBUILD;
        return KVDBRET_OK;
    }
    case KVDB_ALTER_FULL_COPY:
        *steps = KVDB_STEP_COPY;
        return KVDBRET_OK;
    default:
        return KVDBRET_BADALTER;
    }
}

// The file tag handed again to every file of the table, upper-cased.
int32_t put_file_tag(kvdbTable* table)
{
    std::string tag(table->fileTag);
    for (char& c : tag)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    const auto length = int32_t(tag.size() + 2);
    auto put = [&](int32_t file) {
        return kvdbEngCode(g_kvdbEngineCalls.kvFileTagStub(int16_t(file), tag.c_str(), length, kTagKind));
    };
    int32_t code = put(table->dataFile);
    if (code != KVDBRET_OK)
        return code;
    for (int32_t file : {table->rowidFileNumber, table->recbytFileNumber}) {
        if (table->hasRowid == 0 && file == table->rowidFileNumber)
            continue;
        if (table->hasRecbytIndex == 0 && file == table->recbytFileNumber)
            continue;
        if (file < 0)
            continue;
        code = put(file);
        if (code != KVDBRET_OK && code != kNotAnIndex)
            return code;
    }
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        const auto* index = static_cast<const kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (index == nullptr || index->fileNumber == 65535)
            return KVDBRET_BADMODE;
        code = put(index->fileNumber);
        if (code != KVDBRET_OK && code != kNotAnIndex)
            return code;
    }
    return KVDBRET_OK;
}

struct AlterRun {
    kvdbTable* table;
    uint32_t mode;
    uint32_t kind;
    uint32_t steps = 0;
    uint32_t stepMode = 0;
    uint32_t ownMode = 0;
    bool began = false;
    bool structureChanged = false;
    bool finalReopen = false;
    bool ranSteps = false;
};

// Steps 0x200 to 0x20 in their order: 0 or a rebuild result with valid
// files, else the failure. A copy or a rebuild ends the steps.
int32_t run_file_steps(AlterRun& run)
{
    kvdbTable* table = run.table;
    int32_t result = KVDBRET_OK;
    if ((run.steps & KVDB_STEP_LAYOUT) != 0) {
        int32_t code = kvdbTableAlterLayoutInPlace(table, run.stepMode);
        if (code == kEngineNotSupported)
            code = KVDBRET_NOTSUPPORTED;
        if (code == KVDBRET_OK) {
            run.steps &= ~(KVDB_STEP_LAYOUT | KVDB_STEP_DODA | KVDB_STEP_ATTRIBUTES | KVDB_STEP_IDENTITY);
        } else if (code == KVDBRET_NOTSUPPORTED && run.kind != KVDB_ALTER_IN_PLACE_ONLY) {
            run.steps = (run.steps & ~KVDB_STEP_LAYOUT) | KVDB_STEP_COPY;
        } else {
            return code;
        }
    }
    if ((run.steps & KVDB_STEP_COPY) != 0) {
        const bool shortDelete = (run.mode & KVDB_ALTER_SHORT_DELFLD) != 0 ||
                                 ((run.mode & KVDB_ALTER_NO_RECORD_COPY) != 0 &&
                                  (table->createMode & KVDB_CREATE_SHORT_DELFLD) != 0);
        const int32_t code = kvdbTableAlterInternal(
            table, run.stepMode, (run.mode & KVDB_ALTER_USE_REBUILD) != 0 ? 1 : 0,
            (run.mode & KVDB_ALTER_NO_RECORD_COPY) != 0 ? 1 : 0,
            (run.mode & KVDB_ALTER_KEEP_TRANS_BITS) != 0 ? 1 : 0, shortDelete ? 1 : 0);
        if (code != KVDBRET_OK)
            return code;
        run.steps = 0;
        run.structureChanged = true;
        return KVDBRET_OK;
    }
    if ((run.steps & KVDB_STEP_DODA) != 0) {
        if (int32_t code = kvdbTableAlterDoda(table, run.stepMode); code != KVDBRET_OK)
            return code;
        run.steps &= ~KVDB_STEP_DODA;
    }
    if ((run.steps & KVDB_STEP_ATTRIBUTES) != 0) {
        if (int32_t code = kvdbTableAlterFieldAttributes(table, run.stepMode); code != KVDBRET_OK)
            return code;
        run.steps &= ~KVDB_STEP_ATTRIBUTES;
    }
    if ((run.steps & KVDB_STEP_IDENTITY) != 0) {
        if (int32_t code = kvdbTableAlterIdentity(table, run.stepMode); code != KVDBRET_OK)
            return code;
        run.steps &= ~KVDB_STEP_IDENTITY;
    }
    if ((run.steps & KVDB_STEP_REBUILD) != 0) {
        const bool utility = (run.mode & KVDB_ALTER_USE_REBUILD) != 0 ||
                             (run.stepMode & KVDB_OPEN_IGNORE_MARK) != 0;
        const int32_t code =
            utility ? kvdbTableAlterIndexesByRebuild(table, run.stepMode, (run.mode & KVDB_ALTER_USE_REBUILD) != 0)
                    : kvdbTableAlterIndexesInPlace(table, run.stepMode, 0);
        if (!kvdbAlterRebuildValid(code))
            return code;
        result = code;
        run.steps = 0;
        run.structureChanged = true;
        run.finalReopen = run.finalReopen || run.began;
        return result;
    }
    if ((run.steps & KVDB_STEP_ADD_DROP) != 0) {
        uint32_t dictionary = 0;
        if (int32_t code = kvdbTableAddDropIndexes(table, run.stepMode, 0, &dictionary); code != KVDBRET_OK)
            return code;
        run.structureChanged = run.structureChanged || dictionary != 0;
        run.steps &= ~(KVDB_STEP_ADD_DROP | KVDB_STEP_ONLY_ADDS);
    }
    if ((run.steps & KVDB_STEP_STATISTICS) != 0) {
        if (int32_t code = kvdbTableUpdateIndexStatistics(table, run.stepMode); code != KVDBRET_OK)
            return code;
        run.steps &= ~KVDB_STEP_STATISTICS;
    }
    return result;
}

// The steps, then the file tag handed again to every file the steps left,
// the files a copy made or a rebuild rebuilt included.
int32_t run_steps(AlterRun& run)
{
    const int32_t result = run_file_steps(run);
    if (!kvdbAlterRebuildValid(result))
        return result;
    if ((run.mode & KVDB_ALTER_EXCLUSIVE) != 0 && has_text(run.table->fileTag)) {
        if (const int32_t code = put_file_tag(run.table); code != KVDBRET_OK)
            return code;
    }
    return result;
}

// After a failure past the decision: the definition the files hold, with
// the files open as the table had them.
void reload_old(kvdbTable* table, uint32_t ownMode)
{
    if (table->dataFile < 0)
        kvdbTableReopen(table, ownMode);
    else if (kvdbAlterReopen(table, ownMode) != KVDBRET_OK && table->dataFile >= 0)
        kvdbTableReloadDefinition(table);
}

} // namespace

int32_t kvdbAlterTable(void* handle, uint32_t mode)
{
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    if (table == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NOTABLE);
    AlterRun run{table, mode, mode & 0xFF};
    if ((mode & KVDB_ALTER_NO_RECORD_COPY) != 0)
        run.kind |= KVDB_ALTER_FULL_COPY;
    const uint32_t operation = table->operation;
    table->alterPhase = kPhaseEntered;
    table->alterSteps = 0;
    bool decided = false;
    int32_t code = kvdbTableCallback(table, kAlterCallback, KVDBRET_OK);
    if (code == KVDBRET_OK) {
        if ((table->openMode & KVDB_OPEN_READONLY) != 0)
            code = KVDBRET_READONLY;
        else if (has_text(table->mirrorName) || has_text(table->mirrorPath) || kvdbTableIsVirtual(table) != 0)
            code = KVDBRET_NOTSUPPORTED;
        else if (table->isOpen == 0 || table->dataFile < 0)
            code = KVDBRET_NOTACTIVE;
    }
    if (code == KVDBRET_OK) {
        table->operation = kAlterOperation;
        code = check_indexes(table);
    }
    if (code == KVDBRET_OK)
        code = decide(table, run.kind, &run.steps);
    if (code == KVDBRET_OK && run.steps != 0) {
        uint32_t modes = 0;
        code = kvdbEngGetFileInfo(table->dataFile, kInfoModes, &modes);
        if (code == KVDBRET_OK && (modes & kModeNoAlter) != 0)
            code = kNoAlterCode;
    }
    int32_t result = code;
    if (code == KVDBRET_OK && run.steps != 0) {
        decided = true;
        table->alterPhase = kPhaseDecided;
        table->alterSteps = run.steps;
        run.ownMode = table->openMode;
        result = kvdbTableCallback(table, kAlterCallback, KVDBRET_OK);
        if (result == KVDBRET_OK) {
            run.stepMode = table->openMode;
            if ((table->createMode & (KVDB_CREATE_TRANSACTION | KVDB_CREATE_TRANSACTION_LOG)) != 0 ||
                (mode & KVDB_ALTER_EXCLUSIVE) != 0)
                run.stepMode |= KVDB_OPEN_EXCLUSIVE;
            if ((table->createMode & (KVDB_CREATE_TRANSACTION | KVDB_CREATE_TRANSACTION_LOG)) != 0 &&
                kvdbIsTransActive(table) == 0) {
                result = kvdbTransBegin(table);
                run.began = result == KVDBRET_OK;
            }
        }
        if (result == KVDBRET_OK) {
            run.ranSteps = true;
            result = run_steps(run);
        }
    }
    const bool failed = !kvdbAlterRebuildValid(result);
    if (!failed && decided) {
        // the definition read back once, from the files the steps left
        const uint32_t reopenMode =
            run.finalReopen ? run.ownMode & ~uint32_t(KVDB_OPEN_IGNORE_MARK) : run.ownMode;
        if (int32_t reopened = kvdbAlterReopen(table, reopenMode); reopened != KVDBRET_OK)
            result = reopened;
    }
    if (kvdbAlterRebuildValid(result) && decided && run.structureChanged &&
        table->database != nullptr) {
        if (int32_t synced = kvdbDictionarySyncIndexes(table->database, table); synced != KVDBRET_OK)
            result = synced;
    }
    const bool success = kvdbAlterRebuildValid(result);
    if (!success && decided)
        reload_old(table, run.ownMode);
    if (run.began) {
        const int32_t ended = success ? kvdbTransCommit(table) : kvdbTransAbort(table);
        if (success && ended != KVDBRET_OK)
            result = ended;
    }
    if (kvdbAlterRebuildValid(result)) {
        table->refreshPending = 1;
        table->operation = kOpenOperation;
    } else {
        table->operation = decided ? 0 : operation;
    }
    table->alterPhase = kPhaseDone;
    table->alterSteps = run.steps;
    kvdbTableCallback(table, kAlterCallback, result);
    table->alterPhase = kPhaseIdle;
    if (result != KVDBRET_OK)
        return kvdbSessionFail(table, result);
    kvdbSetError(table, KVDBRET_OK);
    return KVDBRET_OK;
}
