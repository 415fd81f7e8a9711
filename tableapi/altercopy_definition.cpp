// The definition copy: a new table object created from an old table's
// edited definition and settings, its files made with the old data file's
// encryption, then given the old fields' defaults, the old table's
// resources and its identity field. The full copy uses it to make its
// temporary table; a table created like another is made by it too.
//
// Invariants:
// - Only stored user fields are re-created: virtual fields have no place in
//   a record and stay with the caller's table object.
// - The new table's defaults reach its data file only through the field
//   defaults writer, after the defaults were given: the create wrote the
//   field attributes before the fields had their defaults, so those records
//   are replaced.
// - The new-file encryption chosen for the create is reset whatever the
//   create answers, so no later create inherits the old file's key.
#include <cstdio>
#include <cstring>
#include <string>

#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/altercopy.h"
#include "tableapi/altercopy_internal.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fieldres.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tablemaint.h"
#include "tableapi/tablesup.h"

namespace {

constexpr int32_t kNoResource = 408;
constexpr int32_t kCreateOptionLog = 512;
constexpr int32_t kCreateOptionTransaction = 1024;
constexpr uint32_t kKeptCreateBits = KVDB_CREATE_SHORT_DELFLD | KVDB_CREATE_ROWID_BY_FIELD;
constexpr uint32_t kRecordFormatKept = 5;
char* const kNoRule = reinterpret_cast<char*>(1);

bool deleted(const kvdbField* field)
{
    return (field->changeFlags & KVDB_FIELD_DELETED) != 0;
}

int32_t live_segments(const kvdbIndex* index)
{
    int32_t n = 0;
    for (int32_t s = 0; s < PtrArrayCount(index->segments); ++s) {
        const auto* seg = static_cast<const kvdbSegment*>(PtrArrayGet(index->segments, s));
        if (seg != nullptr && (seg->changeFlags & KVDB_SEGMENT_DELETED) == 0)
            ++n;
    }
    return n;
}

int32_t replace_text(char** slot, const char* text)
{
    char* copy = nullptr;
    if (text != nullptr && (copy = kvdbStrDup(text)) == nullptr)
        return KVDBRET_NOMEMORY;
    kvdbFree(*slot);
    *slot = copy;
    return KVDBRET_OK;
}

// Step 2: where the files go and how they are made.
int32_t copy_settings(const kvdbTable* from, kvdbTable* to)
{
    int32_t code = kvdbSetTablePath(to, from->path != nullptr ? from->path : "");
    if (code == KVDBRET_OK)
        code = kvdbSetTableDataExt(to, from->dataExtension);
    if (code == KVDBRET_OK)
        code = kvdbSetTableIndexExt(to, from->indexExtension);
    if (code == KVDBRET_OK)
        code = kvdbSetTablePassword(to, from->password);
    if (code == KVDBRET_OK)
        code = kvdbSetTableGroupId(to, from->group);
    if (code != KVDBRET_OK)
        return code;
    to->permissionMask = from->permissionMask;
    to->dataExtentSize = from->dataExtentSize;
    to->indexExtentSize = from->indexExtentSize;
    to->padByte = from->padByte;
    to->delimiterByte = from->delimiterByte;
    return KVDBRET_OK;
}

// Step 3: the stored user fields not marked deleted.
int32_t copy_fields(const kvdbTable* from, kvdbTable* to)
{
    for (int32_t k = 0; k < PtrArrayCount(from->fields); ++k) {
        const auto* f = static_cast<const kvdbField*>(PtrArrayGet(from->fields, k));
        if (f == nullptr || deleted(f))
            continue;
        kvdbField* g = kvdbAddField(to, f->name, f->type, f->length);
        if (g == nullptr)
            return kvdbGetError(to);
        g->status = f->status;
        g->precision = f->precision;
        g->scale = f->scale;
        g->option = f->option;
    }
    return KVDBRET_OK;
}

// The directory part of a file name (empty without one) and the rest.
void split_file_name(const std::string& file, char separator, std::string* directory, std::string* base)
{
    const size_t at = file.rfind(separator);
    *directory = at == std::string::npos ? std::string() : file.substr(0, at);
    *base = at == std::string::npos ? file : file.substr(at + 1);
}

// A name of the source's made the new table's: the source's name replaced
// by the target's where the text names the source ("orders_id" gives
// "clients_id"), else the target's name, "_" and the text.
std::string after_target(const kvdbTable* from, const char* target, const std::string& text, char separator)
{
    int32_t start = 0, end = 0;
    if (from->physicalName != nullptr &&
        kvdbFileNameMatchesTable(from->physicalName, text.c_str(), separator, &start, &end) != 0)
        return text.substr(0, size_t(start)) + target + text.substr(size_t(end));
    return std::string(target) + "_" + text;
}

// An own-file index of a table created like another: the source's file
// name with the source's name replaced by the target's where it names the
// source's files, else the target's name, "_" and the index name.
int32_t name_after_target(const kvdbTable* from, kvdbTable* to, const char* target,
                          const kvdbIndex* old, kvdbIndex* index)
{
    const char separator = kvdbGetPathSeparator(to);
    std::string directory, base;
    split_file_name(old->fileName, separator, &directory, &base);
    const std::string extension = to->indexExtension != nullptr ? to->indexExtension : ".idx";
    int32_t start = 0, end = 0;
    std::string name;
    if (from->physicalName != nullptr &&
        kvdbFileNameMatchesTable(from->physicalName, base.c_str(), separator, &start, &end) != 0) {
        name = base.substr(0, size_t(start)) + target + base.substr(size_t(end));
    } else {
        name = std::string(target) + "_" + (old->name != nullptr ? old->name : "");
    }
    if (name.size() > extension.size() &&
        name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
        name.resize(name.size() - extension.size());
    return kvdbIndexSetFileName(index, directory.empty() ? nullptr : directory.c_str(), name.c_str());
}

// An own-file index of the copy: a temporary file name, and the two name
// lists told the old and the new one.
int32_t name_temporarily(kvdbTable* from, const kvdbIndex* old, kvdbIndex* index, int32_t slot,
                         char** oldNames, char** newNames)
{
    char* temporary = kvdbTempTableName(from);
    if (temporary == nullptr)
        return kvdbGetError(from);
    int32_t code = kvdbIndexSetFileName(index, nullptr, temporary);
    kvdbFree(temporary);
    if (code != KVDBRET_OK || oldNames == nullptr || newNames == nullptr)
        return code;
    if ((oldNames[slot] = kvdbStrDup(old->fileName)) == nullptr ||
        (newNames[slot] = kvdbStrDup(index->fileName)) == nullptr)
        return KVDBRET_NOMEMORY;
    return KVDBRET_OK;
}

int32_t copy_segments(const kvdbIndex* old, kvdbIndex* index, kvdbTable* to)
{
    for (int32_t s = 0; s < PtrArrayCount(old->segments); ++s) {
        const auto* seg = static_cast<const kvdbSegment*>(PtrArrayGet(old->segments, s));
        if (seg == nullptr || (seg->changeFlags & KVDB_SEGMENT_DELETED) != 0)
            continue;
        kvdbSegment* made = nullptr;
        if (seg->field == kvdbRowidMarker()) {
            made = kvdbAddRowidSegment(index);
        } else if (const kvdbField* field = kvdbSegmentRealField(seg); field != nullptr) {
            kvdbField* target = kvdbFieldGetByName(to, field->name);
            if (target == nullptr)
                return KVDBRET_BADFIELD;
            made = kvdbIndexAddFieldSegment(index, target, seg->mode, 1);
        } else {
            made = kvdbAddSegmentByOffset(index, seg->offset, seg->length, seg->mode);
        }
        if (made == nullptr)
            return kvdbGetError(to);
        if (seg->defState == 1) {
            std::memcpy(made->extDef, seg->extDef, sizeof made->extDef);
            made->defState = 1;
            made->defChanged = 1;
            if (seg->defText != nullptr && replace_text(&made->defText, seg->defText) != KVDBRET_OK)
                return KVDBRET_NOMEMORY;
        }
    }
    return KVDBRET_OK;
}

// Step 4: the indexes not marked deleted that keep a live segment.
int32_t copy_indexes(const CopyDefinitionRequest& r)
{
    kvdbTable* from = r.from;
    kvdbTable* to = r.to;
    for (int32_t i = 0; i < PtrArrayCount(from->indexes); ++i) {
        auto* old = static_cast<kvdbIndex*>(PtrArrayGet(from->indexes, i));
        if (old == nullptr || (old->changeFlags & KVDB_INDEX_DELETED) != 0 || live_segments(old) < 1)
            continue;
        // index names are the database's: a table created like another in
        // a database names its indexes after itself
        const std::string name = r.createLike && to->database != nullptr && old->name != nullptr
                                     ? after_target(from, r.name, old->name, kvdbGetPathSeparator(to))
                                     : std::string(old->name != nullptr ? old->name : "");
        kvdbIndex* index = kvdbIndexNew(to, name.c_str(), old->keyType, old->duplicates, old->nullKey);
        if (index == nullptr)
            return kvdbGetError(to);
        if (from->partitionIndex == old) {
            to->partitionIndex = nullptr;
            if (const int32_t code = kvdbSetTablePartitionIndex(to, PtrArrayCount(to->indexes) - 1);
                code != KVDBRET_OK)
                return code;
        }
        index->emptyChar = old->emptyChar;
        index->distinctStats = old->distinctStats;
        index->fileName = static_cast<char*>(kvdbFree(index->fileName));
        if (old->fileName != nullptr) {
            const int32_t code = r.createLike ? name_after_target(from, to, r.name, old, index)
                                              : name_temporarily(from, old, index, i, r.oldNames,
                                                                 r.newNames);
            if (code != KVDBRET_OK)
                return code;
        }
        if (const int32_t code = copy_segments(old, index, to); code != KVDBRET_OK)
            return code;
        const char* condition = kvdbIndexConditionText(old);
        if (condition != nullptr && condition[0] != '\0') {
            if (const int32_t code = kvdbIndexSetCondition(index, condition); code != KVDBRET_OK)
                return code;
        }
    }
    return KVDBRET_OK;
}

// Steps 5 and 6: how the create treats the transaction bits, and the
// partitioning.
int32_t copy_create_settings(const CopyDefinitionRequest& r, uint32_t* createMode)
{
    kvdbTable* from = r.from;
    kvdbTable* to = r.to;
    uint32_t mode = from->createMode;
    if (r.keepTransactionBits != 0) {
        to->internalCreate = 2;
    } else {
        to->internalCreate = 1;
        const uint32_t bits = mode & (KVDB_CREATE_TRANSACTION | KVDB_CREATE_TRANSACTION_LOG);
        to->createOption = (bits & KVDB_CREATE_TRANSACTION) != 0 ? kCreateOptionTransaction
                         : bits != 0                            ? kCreateOptionLog
                                                                : 0;
        mode &= ~uint32_t(KVDB_CREATE_TRANSACTION | KVDB_CREATE_TRANSACTION_LOG);
    }
    if ((from->createMode & KVDB_CREATE_PARTITION) != 0 && from->partitionRule == nullptr) {
        if (const int32_t code = kvdbTableLoadPartitionRule(from); code != KVDBRET_OK)
            return code;
    }
    to->partitionBits = from->partitionBits;
    if (from->partitionRule == kNoRule || from->partitionRule == nullptr) {
        if (to->partitionRule != kNoRule)
            kvdbFree(to->partitionRule);
        to->partitionRule = from->partitionRule;
    } else {
        char* copy = kvdbStrDup(from->partitionRule);
        if (copy == nullptr)
            return KVDBRET_NOMEMORY;
        if (to->partitionRule != kNoRule)
            kvdbFree(to->partitionRule);
        to->partitionRule = copy;
    }
    to->alignment = from->alignment;
    if (from->recordFormat == kRecordFormatKept)
        to->recordFormat = kRecordFormatKept;
    *createMode = mode | (to->createMode & kKeptCreateBits);
    return KVDBRET_OK;
}

// Step 7: the files, with the old data file's cipher and key.
int32_t create_files(const CopyDefinitionRequest& r, uint32_t createMode)
{
    char number[16];
    std::snprintf(number, sizeof number, "%d", int32_t(r.from->dataFile));
    int32_t code = r.from->dataFile >= 0 ? kvdbSetEncryption("98", number, 1) : KVDBRET_OK;
    if (code == KVDBRET_OK)
        code = kvdbCreateTable(r.to, r.name, createMode);
    const int32_t reset = kvdbSetEncryption(nullptr, nullptr, 0);
    return code != KVDBRET_OK ? code : reset;
}

// Step 8: the defaults of the old fields on the new ones.
int32_t copy_defaults(const kvdbTable* from, kvdbTable* to)
{
    for (int32_t k = 0; k < PtrArrayCount(from->fields); ++k) {
        const auto* f = static_cast<const kvdbField*>(PtrArrayGet(from->fields, k));
        if (f == nullptr || deleted(f) || f->defaultKind == KVDB_DEFAULT_NONE)
            continue;
        kvdbField* g = kvdbFieldGetByName(to, f->name);
        if (g == nullptr)
            return kvdbGetError(to);
        int32_t code = KVDBRET_OK;
        if (f->defaultKind == KVDB_DEFAULT_LITERAL && f->defaultValue != nullptr && f->defaultLength > 0)
            code = kvdbFieldSetDefault(g, f->defaultValue, int32_t(f->defaultLength));
        if (code == KVDBRET_OK)
            code = kvdbFieldSetDefaultKind(g, f->defaultKind);
        if (code == KVDBRET_OK)
            code = kvdbFieldSetDefaultDateTimeTypes(g, f->defaultDateType, f->defaultTimeType);
        if (code != KVDBRET_OK)
            return code;
    }
    return KVDBRET_OK;
}

// Removes one of the field resources the create wrote: 0 also when there
// is none.
int32_t drop_field_resource(const kvdbTable* table, uint32_t number, const char* name)
{
    uint8_t record[32] = {};
    std::memcpy(record, &kvdbFieldResType, 4);
    std::memcpy(record + 4, &number, 4);
    std::memcpy(record + 8, name, std::strlen(name));
    const int32_t code = kvdbEngDeleteResource(table->dataFile, record);
    return code == kNoResource ? KVDBRET_OK : code;
}

// The attributes and defaults as the new fields now have them.
int32_t write_defaults(kvdbTable* to)
{
    int32_t code = drop_field_resource(to, kvdbFieldResNumber, "QZ!DFLD");
    if (code == KVDBRET_OK)
        code = drop_field_resource(to, kvdbFieldLiteralsNumber, "QZ!DFL2");
    if (code == KVDBRET_OK)
        code = kvdbWriteFieldDefaults(to);
    return code;
}

// Step 10: the identity field.
int32_t copy_identity(const CopyDefinitionRequest& r)
{
    kvdbTable* from = r.from;
    if (from->identityField == nullptr)
        return KVDBRET_OK;
    kvdbField* field = kvdbFieldGetByName(from, from->identityField);
    if (field == nullptr)
        return KVDBRET_BADMODE;
    if ((field->changeFlags & KVDB_FIELD_NEW) == 0 && r.identityFlag == 0)
        return KVDBRET_OK;
    if (kvdbSetTableIdentityField(r.to, from->identityField, from->identitySeed,
                                  from->identityIncrement) != KVDBRET_OK)
        return KVDBRET_BADMODE;
    return kvdbTableAddIdentityField(r.to);
}

int32_t copy_definition(const CopyDefinitionRequest& r)
{
    if (r.to->isOpen != 0)
        return KVDBRET_ACTIVE;
    int32_t code = copy_settings(r.from, r.to);
    if (code == KVDBRET_OK)
        code = copy_fields(r.from, r.to);
    if (code == KVDBRET_OK)
        code = copy_indexes(r);
    uint32_t createMode = 0;
    if (code == KVDBRET_OK)
        code = copy_create_settings(r, &createMode);
    if (code == KVDBRET_OK)
        code = create_files(r, createMode);
    if (code != KVDBRET_OK)
        return code;
    if ((code = copy_defaults(r.from, r.to)) == KVDBRET_OK && (code = write_defaults(r.to)) == KVDBRET_OK &&
        (code = kvdbTableCopyResourcesFiltered(r.from, r.to, r.createLike ? 0 : 1)) == KVDBRET_OK)
        code = copy_identity(r);
    return code;
}

} // namespace

int32_t kvdbTableCopyDefinitionWith(const CopyDefinitionRequest& request)
{
    if (request.from == nullptr || request.to == nullptr)
        return KVDBRET_NOTABLE;
    if (request.name == nullptr)
        return kvdbSessionFail(request.from, KVDBRET_NULLARG);
    const uint32_t loader = request.to->loaderFlag;
    request.to->loaderFlag = 0;
    const int32_t code = copy_definition(request);
    request.to->loaderFlag = loader;
    return code != KVDBRET_OK ? kvdbSessionFail(request.from, code) : KVDBRET_OK;
}

int32_t kvdbTableCopyDefinition(kvdbTable* oldTable, kvdbTable* newTable, const char* name,
                                char** oldNames, char** newNames, uint32_t keepTransactionBits,
                                uint32_t identityFlag)
{
    CopyDefinitionRequest request;
    request.from = oldTable;
    request.to = newTable;
    request.name = name;
    request.oldNames = oldNames;
    request.newNames = newNames;
    request.keepTransactionBits = keepTransactionBits;
    request.identityFlag = identityFlag;
    return kvdbTableCopyDefinitionWith(request);
}
