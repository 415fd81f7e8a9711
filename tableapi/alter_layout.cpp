// Step 0x200: the ISAM layer changes the data file's record layout in
// place (new, deleted, moved, renamed, retyped and resized fields) and
// converts each stored record when it is next read. The request lists the
// hidden fields first ("$DELFLD$", "$NULFLD$", "$ROWID$", those the table
// has), then every user field in list order with what happened to it.
#include <memory>
#include <string>
#include <vector>

#include "base/ascii_case.h"
#include "isam/layoutver.h"
#include "tableapi/alloc.h"
#include "tableapi/alter.h"
#include "tableapi/codes.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"
#include "tableapi/table.h"

namespace {

constexpr uint32_t kResizedNulfld = kFlxChange | kFlxNewLength;   // 7

struct Request {
    std::vector<LayoutFieldChange> entries;
    std::vector<std::unique_ptr<uint8_t[]>> values;   // the defaults' binary forms
};

bool same(const char* a, const char* b)
{
    return a != nullptr && b != nullptr && kvAsciiCaseCmp(a, b) == 0;
}

// The hidden entries the table has, in their order, at the DODA's start:
// their count, or -1 when the DODA does not begin with them.
int32_t hidden_entries(const kvdbTable* table)
{
    const char* names[3];
    int32_t n = 0;
    if (table->hasDeleteFlag != 0)
        names[n++] = "$DELFLD$";
    if (table->hasNullFlags != 0)
        names[n++] = "$NULFLD$";
    if (table->hasRowid != 0)
        names[n++] = "$ROWID$";
    if (table->doda == nullptr || table->dodaCount < n)
        return -1;
    for (int32_t i = 0; i < n; ++i)
        if (!same(table->doda[i].fsymb, names[i]))
            return -1;
    return n;
}

// A literal default in the field's binary form, kept in the request.
int32_t default_value(kvdbField* field, Request& request, LayoutFieldChange& entry)
{
    if (kvdbFieldGetDefaultKind(field) != KVDB_DEFAULT_LITERAL || kvdbFieldHasDefault(field) == 0)
        return KVDBRET_OK;
    uint32_t size = 0;
    int32_t code = kvdbFieldDefaultToBinary(field, nullptr, &size);
    if (code != KVDBRET_OK && code != KVDBRET_SMALLBUF)
        return code == KVDBRET_NOTSUPPORTED ? KVDBRET_OK : code;
    if (size == 0 || size > 0xFFFF)
        return KVDBRET_OK;
    auto value = std::make_unique<uint8_t[]>(size);
    code = kvdbFieldDefaultToBinary(field, value.get(), &size);
    if (code != KVDBRET_OK)
        return code;
    entry.value = value.get();
    entry.value_length = uint16_t(size);
    request.values.push_back(std::move(value));
    return KVDBRET_OK;
}

int32_t build(kvdbTable* table, Request& request)
{
    const int32_t hidden = hidden_entries(table);
    if (hidden < 0)
        return KVDBRET_BADMODE;
    const int32_t users = PtrArrayCount(table->fields);
    for (int32_t i = 0; i < hidden; ++i) {
        const DODA& stored = table->doda[i];
        LayoutFieldChange entry{};
        entry.flags = kFlxKeep;
        entry.name = stored.fsymb;
        entry.type = stored.ftype;
        entry.length = stored.flen;
        if (same(stored.fsymb, "$NULFLD$")) {
            const auto bytes = uint16_t((users + 7) / 8);
            if (bytes != stored.flen) {
                entry.flags = kResizedNulfld;
                entry.new_length = bytes;
            }
        }
        request.entries.push_back(entry);
    }
    for (int32_t f = 0; f < users; ++f) {
        auto* field = static_cast<kvdbField*>(PtrArrayGet(table->fields, f));
        if (field == nullptr)
            return KVDBRET_NOSUCHFIELD;
        const uint32_t flags = field->changeFlags;
        LayoutFieldChange entry{};
        const int32_t at = kvdbTableStoredEntryOf(table, f);
        if ((flags & KVDB_FIELD_NEW) == 0 && at < 0)
            return KVDBRET_BADMODE;   // a stored field the stored layout does not hold
        if ((flags & (KVDB_FIELD_NEW | KVDB_FIELD_DELETED)) != 0) {
            entry.flags = (flags & KVDB_FIELD_DELETED) != 0 ? kFlxDrop : kFlxAdd;
            entry.name = field->name;
            entry.type = uint16_t(field->type);
            entry.length = uint16_t(field->length);
            if (entry.flags == kFlxDrop && (flags & KVDB_FIELD_NEW) != 0)
                continue;   // added and deleted again: nothing stored
        } else {
            const DODA& stored = table->doda[at];
            entry.name = stored.fsymb;
            entry.type = stored.ftype;
            entry.length = stored.flen;
            const uint32_t changes = flags & (KVDB_FIELD_MOVED | KVDB_FIELD_NAME | KVDB_FIELD_TYPE |
                                              KVDB_FIELD_LENGTH);
            if (changes != 0) {
                entry.flags = kFlxChange;
                if ((flags & KVDB_FIELD_LENGTH) != 0 || field->length != stored.flen) {
                    entry.flags |= kFlxNewLength;
                    entry.new_length = uint16_t(field->length);
                }
                if ((flags & KVDB_FIELD_TYPE) != 0) {
                    entry.flags |= kFlxNewType;
                    entry.new_type = uint16_t(field->type);
                }
                if ((flags & KVDB_FIELD_NAME) != 0) {
                    entry.flags |= kFlxNewName;
                    entry.new_name = field->name;
                }
            }
        }
        if (int32_t code = default_value(field, request, entry); code != KVDBRET_OK)
            return code;
        request.entries.push_back(entry);
    }
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbTableAlterLayoutInPlace(void* handle, uint32_t openMode)
{
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    const uint32_t own = table->openMode;
    int32_t code = kvdbAlterReopenPlain(table, openMode | KVDB_OPEN_EXCLUSIVE);
    if (code != KVDBRET_OK)
        return code;
    Request request;
    code = build(table, request);
    if (code == KVDBRET_OK && kvdbTableIdentityPending(table) != 0)
        code = KVDBRET_NOTSUPPORTED;
    if (code == KVDBRET_OK) {
        RecordLayoutVersion change{1, uint32_t(request.entries.size()), 0, 0, request.entries.data()};
        code = kvdbEngCode(g_kvdbEngineCalls.kvAlterRecordLayout(table->dataFile, &change));
    }
    if (code == KVDBRET_OK)
        code = kvdbTableWriteFieldAttributes(table);
    const int32_t reopened = kvdbAlterReopenPlain(table, code == KVDBRET_OK ? openMode : own);
    if (code == KVDBRET_OK)
        code = reopened != KVDBRET_OK ? reopened : kvdbAlterRefreshLayout(table);
    return code;
}
