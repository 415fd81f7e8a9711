// Reading a table's field attributes and defaults back into its user
// fields. Nothing is read past a stored resource: each resource's length is
// asked for first, an entry the stored "QZ!DFLD" does not hold and a
// literal longer than what is left of "QZ!DFL2" end the walk with 4132, so
// a damaged file never makes the reader copy past its blocks. Versions
// above the written one read as it.
#include <cstring>

#include "files/header.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fieldres.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"

namespace {

constexpr int32_t kNotFound = 408;
constexpr uint32_t kExact = 2;
constexpr uint32_t kLengthOnly = 66;   // the 12-byte head: type, number, body length

// The body length of resource (type, number): 0 or the engine's code.
int32_t stored_length(int16_t file, uint32_t type, uint32_t number, uint32_t* length)
{
    const uint32_t key[4] = {type, number, 0, 0};
    uint8_t head[12] = {};
    const int32_t code = kvdbEngGetResource(file, key, head, sizeof head, kLengthOnly);
    *length = rd32(head + 8);
    return code;
}

int32_t read_whole(int16_t file, uint32_t type, uint32_t number, uint8_t* buffer, uint32_t size)
{
    const uint32_t key[4] = {type, number, 0, 0};
    return kvdbEngGetResource(file, key, buffer, size, kExact);
}

// The literal values of "QZ!DFL2", one after the other.
struct Literals {
    const uint8_t* next = nullptr;
    uint32_t left = 0;
    bool found = false;
};

// "QZ!DFL2" when the file has one: 0 (also when it has none), or the read's
// code. *block receives the block to free.
int32_t read_literals(int16_t file, uint8_t** block, Literals* out)
{
    uint32_t length = 0;
    int32_t code = stored_length(file, kvdbFieldResType, kvdbFieldLiteralsNumber, &length);
    if (code == kNotFound)
        return KVDBRET_OK;
    if (code != KVDBRET_OK)
        return code;
    if (length > uint32_t(INT32_MAX))
        return KVDBRET_BADVIEWDEF;
    *block = static_cast<uint8_t*>(kvdbAllocZero(1, length > 0 ? int32_t(length) : 1));
    if (*block == nullptr)
        return KVDBRET_NOMEMORY;
    code = read_whole(file, kvdbFieldResType, kvdbFieldLiteralsNumber, *block, length);
    if (code != KVDBRET_OK)
        return code;
    out->found = true;
    if (length > uint32_t(kvdbFieldResHead)) {
        out->next = *block + kvdbFieldResHead;
        out->left = length - uint32_t(kvdbFieldResHead);
    }
    return KVDBRET_OK;
}

// Status, precision and scale, and from version 3 the option; values the
// setters refuse (negative precision or scale) are passed over.
void apply_attributes(kvdbField* field, const uint8_t* entry, uint32_t version)
{
    kvdbFieldSetStatus(field, rd16(entry));
    const auto precision = int16_t(rd16(entry + 2));
    const auto scale = int16_t(rd16(entry + 4));
    if (precision >= 0)
        kvdbFieldSetPrecision(field, precision);
    if (scale >= 0)
        kvdbFieldSetScale(field, scale);
    if (version >= 3)
        kvdbFieldSetOption(field, rd16(entry + 6));
}

// The default of an entry of version 5 or later: 0, or 4132 for a literal
// that runs past part 2.
int32_t apply_default(kvdbField* field, const uint8_t* entry, uint32_t version, Literals* part2)
{
    const uint32_t length = rd32(entry + 8);
    const bool bytes = length != 0 && part2->found;
    // version 5 keeps no kind: a length with bytes is a literal
    const uint32_t kind = version >= 6 ? rd16(entry + 12) : bytes ? KVDB_DEFAULT_LITERAL : 0;
    if (kind == KVDB_DEFAULT_NONE)
        return KVDBRET_OK;
    // a computed kind, or a literal kind without bytes, keeps only its kind
    if (kind != KVDB_DEFAULT_LITERAL || !bytes) {
        kvdbFieldSetDefaultKind(field, kind);
        return KVDBRET_OK;
    }
    if (length > part2->left)
        return KVDBRET_BADVIEWDEF;
    kvdbFieldSetDefault(field, part2->next, int32_t(length));
    part2->next += length;
    part2->left -= length;
    return KVDBRET_OK;
}

bool is_layout_flag(const char* name)
{
    return name != nullptr && (std::strcmp(name, "$DELFLD$") == 0 || std::strcmp(name, "$NULFLD$") == 0);
}

// Before version 3: entry j belongs to record layout field j; the layout's
// fields other than the two flag fields are the user fields in order.
int32_t apply_by_layout(kvdbTable* table, const uint8_t* block, int32_t entries)
{
    const int32_t users = PtrArrayCount(table->fields);
    int32_t k = 0;
    for (int32_t j = 0; j < table->dodaCount && k < users; ++j) {
        if (is_layout_flag(table->doda[j].fsymb))
            continue;
        if (j >= entries)
            return KVDBRET_BADVIEWDEF;
        kvdbField* field = kvdbFieldGet(table, k++);
        if (field == nullptr)
            return KVDBRET_NOSUCHFIELD;
        apply_attributes(field, block + kvdbFieldResHead + kvdbFieldResEntry * j, 2);
        field->changeFlags = 0;
    }
    return KVDBRET_OK;
}

// From version 3: entry k belongs to user field k.
int32_t apply_by_field(kvdbTable* table, const uint8_t* block, int32_t entries, uint32_t version)
{
    uint8_t* literalBlock = nullptr;
    Literals part2;
    int32_t code = version >= 5 ? read_literals(table->dataFile, &literalBlock, &part2) : KVDBRET_OK;
    const int32_t users = PtrArrayCount(table->fields);
    for (int32_t k = 0; k < users && code == KVDBRET_OK; ++k) {
        kvdbField* field = kvdbFieldGet(table, k);
        if (field == nullptr) {
            code = KVDBRET_NOSUCHFIELD;
        } else if (k >= entries) {
            code = KVDBRET_BADVIEWDEF;
        } else {
            const uint8_t* entry = block + kvdbFieldResHead + kvdbFieldResEntry * k;
            apply_attributes(field, entry, version);
            if (version >= 5)
                code = apply_default(field, entry, version, &part2);
            field->changeFlags = 0;
        }
    }
    kvdbFree(literalBlock);
    return code;
}

} // namespace

int32_t kvdbReadFieldDefaults(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    int32_t size = 0;
    uint8_t* block = kvdbFieldDefaultsBlock(table, &size);
    if (block == nullptr)
        return KVDBRET_NOMEMORY;
    // part 1 under the layer's type, else under the type of other writers
    uint32_t type = kvdbFieldResType;
    uint32_t length = 0;
    int32_t code = stored_length(table->dataFile, type, kvdbFieldResNumber, &length);
    if (code != KVDBRET_OK) {
        type = kvdbFieldResAltType;
        code = stored_length(table->dataFile, type, kvdbFieldResNumber, &length);
    }
    if (code == KVDBRET_OK && length < uint32_t(kvdbFieldResHead))
        code = KVDBRET_BADVIEWDEF;
    const uint32_t wanted = length < uint32_t(size) ? length : uint32_t(size);
    if (code == KVDBRET_OK)
        code = read_whole(table->dataFile, type, kvdbFieldResNumber, block, wanted);
    if (code == KVDBRET_OK) {
        const int32_t entries = int32_t(wanted - kvdbFieldResHead) / kvdbFieldResEntry;
        uint32_t version = rd32(block + 16);
        if (version > kvdbFieldResVersion)
            version = kvdbFieldResVersion;
        code = version < 3 ? apply_by_layout(table, block, entries)
                           : apply_by_field(table, block, entries, version);
    }
    kvdbFree(block);
    return code;
}
