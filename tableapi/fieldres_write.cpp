// Writing a table's field attributes and defaults: "QZ!DFLD" with one
// entry per user field in list order, and "QZ!DFL2" with the literal
// defaults of the kind-1 fields in the same order. An entry's default
// length is that field's count of bytes in "QZ!DFL2" (0 for every other
// kind), so a reader that walks the entries finds each literal where the
// lengths before it end.
#include <cstring>
#include <vector>

#include "files/header.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fieldres.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"

namespace {

// type, number, the name with its terminator in 8 bytes, then the word at 16
void put_head(uint8_t* block, uint32_t number, const char* name, uint32_t word)
{
    wr32(block, kvdbFieldResType);
    wr32(block + 4, number);
    std::memcpy(block + 8, name, std::strlen(name) + 1);
    wr32(block + 16, word);
}

struct Literal {
    const uint8_t* bytes;
    uint32_t length;
};

// "QZ!DFL2" from the remembered literals, added to the file: the add's code.
int32_t add_literals(const kvdbTable* table, const std::vector<Literal>& literals, uint64_t total)
{
    if (total > uint64_t(INT32_MAX - kvdbFieldResHead))
        return KVDBRET_NOMEMORY;
    const auto length = int32_t(kvdbFieldResHead + total);
    auto* block = static_cast<uint8_t*>(kvdbAllocZero(1, length));
    if (block == nullptr)
        return KVDBRET_NOMEMORY;
    put_head(block, kvdbFieldLiteralsNumber, "QZ!DFL2", 0);
    uint8_t* at = block + kvdbFieldResHead;
    for (const Literal& literal : literals) {
        std::memcpy(at, literal.bytes, literal.length);
        at += literal.length;
    }
    const int32_t code = kvdbEngAddResource(table->dataFile, block, uint32_t(length));
    kvdbFree(block);
    return code;
}

} // namespace

uint8_t* kvdbFieldDefaultsBlock(void* handle, int32_t* size)
{
    const kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return nullptr;
    const int32_t users = PtrArrayCount(table->fields);
    const int32_t entries = users > table->dodaCount ? users : table->dodaCount;
    if (entries > (INT32_MAX - kvdbFieldResHead) / kvdbFieldResEntry)
        return nullptr;
    const int32_t length = kvdbFieldResHead + kvdbFieldResEntry * entries;
    auto* block = static_cast<uint8_t*>(kvdbAllocZero(1, length));
    if (block != nullptr && size != nullptr)
        *size = length;
    return block;
}

int32_t kvdbWriteFieldDefaults(kvdbTable* table)
{
    if (kvdbGetTable(table) == nullptr)
        return KVDBRET_NOTABLE;
    uint8_t* block = kvdbFieldDefaultsBlock(table);
    if (block == nullptr)
        return KVDBRET_NOMEMORY;
    put_head(block, kvdbFieldResNumber, "QZ!DFLD", kvdbFieldResVersion);
    std::vector<Literal> literals;
    uint64_t total = 0;
    const int32_t users = PtrArrayCount(table->fields);
    int32_t code = KVDBRET_OK;
    for (int32_t k = 0; k < users; ++k) {
        kvdbField* field = kvdbFieldGet(table, k);
        if (field == nullptr) {
            code = KVDBRET_NOSUCHFIELD;
            break;
        }
        uint8_t* entry = block + kvdbFieldResHead + kvdbFieldResEntry * k;
        wr16(entry, uint16_t(kvdbFieldGetStatus(field)));
        wr16(entry + 2, uint16_t(kvdbFieldGetPrecision(field)));
        wr16(entry + 4, uint16_t(kvdbFieldGetScale(field)));
        wr16(entry + 6, uint16_t(kvdbFieldGetOption(field)));
        const uint32_t kind = kvdbFieldGetDefaultKind(field);
        if (kind == KVDB_DEFAULT_NONE)
            continue;
        // only a literal default keeps bytes in part 2
        uint32_t length = 0;
        const uint8_t* bytes = kind == KVDB_DEFAULT_LITERAL ? kvdbFieldGetDefault(field, &length)
                                                            : nullptr;
        if (bytes == nullptr)
            length = 0;
        wr32(entry + 8, length);
        wr16(entry + 12, uint16_t(kind));
        if (length > 0) {
            literals.push_back(Literal{bytes, length});
            total += length;
        }
    }
    if (code == KVDBRET_OK)
        code = kvdbEngAddResource(table->dataFile, block,
                                  uint32_t(kvdbFieldResHead + kvdbFieldResEntry * users));
    kvdbFree(block);
    if (code == KVDBRET_OK && total > 0)
        code = add_literals(table, literals, total);
    return code;
}
