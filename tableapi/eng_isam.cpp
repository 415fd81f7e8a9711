// ISAM-level adapters: opening and closing file sets, contexts, the lock
// mode, the operation flags, and adding and dropping indexes.
#include "files/xcreblk.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/names.h"

namespace {

constexpr int32_t kFileNotFound = 12;
constexpr int32_t kNullOut = 33;
constexpr int32_t kOutOfMemory = 83;

// Creation blocks for the new indexes (one more than the IFIL's indexes):
// the extended mode 64 for create mode 0x100, call option 0x2000 for 0x4000
// without 0x2. Null when the count is not positive or memory is short.
XCREblk* index_blocks(const kvdbTable* table, int32_t count)
{
    if (count < 1)
        return nullptr;
    auto* blocks = static_cast<XCREblk*>(kvdbAllocZero(count, sizeof(XCREblk)));
    if (blocks == nullptr)
        return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if ((table->createMode & 0x100u) != 0)
            blocks[i].x8mode = 64;
        if ((table->createMode & 0x4000u) != 0 && (table->createMode & 0x2u) == 0)
            blocks[i].callopts |= 0x2000u;
    }
    return blocks;
}

// The steps both index additions share: blocks, the full-path copy, the
// call, tfilno back into the caller's IFIL. A failed copy leaves tfilno.
template <typename Call>
int32_t add_indexes(kvdbTable* table, IFIL* ifil, Call call)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (ifil == nullptr)
        return KVDBRET_NULLARG;
    XCREblk* blocks = index_blocks(table, ifil->dnumidx + 1);
    if (blocks == nullptr)
        return kOutOfMemory;
    IFIL* copy = nullptr;
    int32_t code = kvdbIfilFullPathCopy(table, ifil, &copy);
    if (code == KVDBRET_OK) {
        code = kvdbEngCode(call(copy, blocks));
        ifil->tfilno = copy->tfilno;
        kvdbIfilFreeCopy(copy);
    }
    kvdbFree(blocks);
    return code;
}

} // namespace

int32_t kvdbEngOpenIfil(IFIL* ifil, const char* password, const char* dataExtension,
                        const char* indexExtension, uint16_t* dataFile)
{
    if (dataFile == nullptr)
        return kNullOut;
    *dataFile = 0;
    int32_t code =
        kvdbEngCode(g_kvdbEngineCalls.kvOpenIfilExt(ifil, dataExtension, indexExtension, password));
    if (code == KVDBRET_OK) {
        *dataFile = static_cast<uint16_t>(ifil->tfilno);
        return KVDBRET_OK;
    }
    if (code != kFileNotFound)
        return code;
    int32_t system = kvdbEngSystemError();
    if (system == -8 || system == -9 || system == -1112)
        return system;
    return kFileNotFound;
}

int32_t kvdbEngCloseIfil(IFIL* ifil)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvCloseIfil(ifil));
}

int32_t kvdbEngContextOpen(int16_t dataFile, uint16_t* id)
{
    kvdbEngClearIsamError();
    int32_t got = g_kvdbEngineCalls.IsamContextOpen(static_cast<uint32_t>(dataFile), -1, kCtxAnyId);
    if (got == -1)
        return kvdbEngIsamError();
    if (id != nullptr)
        *id = static_cast<uint16_t>(got);
    return KVDBRET_OK;
}

int32_t kvdbEngContextClose(int16_t id)
{
    return kvdbEngCode(g_kvdbEngineCalls.IsamContextClose(id));
}

int32_t kvdbEngContextSwitch(int16_t id)
{
    return kvdbEngCode(g_kvdbEngineCalls.IsamContextSwitch(id));
}

int32_t kvdbEngSetLockMode(int32_t mode)
{
    return kvdbEngCode(static_cast<int32_t>(g_kvdbEngineCalls.kvIsamLockMode(mode) & 0xFFFF));
}

int32_t kvdbEngOperationFlags(uint32_t bits, int32_t action, uint32_t* word)
{
    kvdbEngClearUserError();
    uint32_t got = g_kvdbEngineCalls.kvSetOperationFlags(bits, action);
    int32_t error = kvdbEngUserError();
    if (error == 0 && word != nullptr)
        *word = got;
    return error;
}

int32_t kvdbEngAddPermIndex(kvdbTable* table, IFIL* ifil)
{
    return add_indexes(table, ifil, [](IFIL* copy, XCREblk* blocks) {
        return g_kvdbEngineCalls.kvAddPermIndex(copy, blocks);
    });
}

int32_t kvdbEngAddTempIndex(kvdbTable* table, IFIL* ifil)
{
    return add_indexes(table, ifil, [table](IFIL* copy, XCREblk* blocks) {
        return g_kvdbEngineCalls.kvAddTempIndex(copy, static_cast<uint32_t>(table->permissionMask),
                                                table->group, table->password, blocks);
    });
}

int32_t kvdbEngAddIfilIndexes(kvdbTable* table, IFIL* ifil)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (ifil == nullptr)
        return KVDBRET_NULLARG;
    if (ifil->dnumidx < 0)
        return KVDBRET_NOMEMORY;
    auto* blocks = static_cast<XCREblk*>(kvdbAllocZero(ifil->dnumidx + 1, sizeof(XCREblk)));
    if (blocks == nullptr)
        return KVDBRET_NOMEMORY;
    blocks[0].callopts = 1;
    ifil->tfilno = table->dataFile;
    int32_t code = kvdbEngCode(g_kvdbEngineCalls.kvAddIfilIndexes(
        ifil, table->dataExtension, table->indexExtension, table->password, blocks));
    kvdbFree(blocks);
    return code;
}

int32_t kvdbEngDropIndex(int16_t indexFile)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvDropIndex(indexFile));
}

int32_t kvdbEngNotSupported()
{
    return KVDBRET_NOTSUPPORTED;
}
