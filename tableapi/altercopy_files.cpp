// The file steps of the full copy on a whole table: the transaction file
// modes given to every file of the table, and the deletion of a table's
// files one by one when its index files are not open with the data file.
#include <cstring>
#include <string>

#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/altercopy.h"
#include "tableapi/altercopy_internal.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

constexpr int16_t kInfoHostFile = 13;      // 0 for a file of its own (not a member)
constexpr uint16_t kSettingExtendedMode = 20;
constexpr uint32_t kTransactionModes = 0x30;
constexpr uint32_t kExtendedTransaction = 0x400;   // a create's 0x10
constexpr uint32_t kExtendedLog = 0x200;           // a create's 0x30
constexpr uint32_t kVariableMode = 0x4;
constexpr size_t kLongestFileName = 255;
constexpr uint16_t kExclusive = 0;          // no shared bit
constexpr int16_t kFreeNumbers = 1;

// The mode on one open file. The engine keeps a file's transaction mode
// the way a create leaves it: not in the mode word (a mode word with 0x10
// refuses every write, 99) but as extended-mode bit 0x400 for 0x10 and
// 0x200 for 0x30 (file setting 20), which is also where an open reads the
// create mode back from; so the transaction bits go there, and that
// setting stands for the extra transaction setting the flag asks for.
int32_t set_file(int16_t file, uint32_t mode)
{
    const uint32_t transaction = mode & kTransactionModes;
    int32_t code = kvdbEngSetFileMode(file, uint16_t(mode & ~kTransactionModes));
    if (code == KVDBRET_OK && transaction != 0)
        code = kvdbEngSetFileInfo(file, kSettingExtendedMode,
                                  transaction == kTransactionModes ? kExtendedLog : kExtendedTransaction);
    return code;
}

// The name the engine gives the entry's index file: its own name, or for
// the first entry without one the data file's name with the index
// extension (what the "?" form stands for); empty for a member of the
// previous entry's file.
int32_t entry_file_name(const kvdbTable* table, const IIDX& entry, int32_t k, std::string* out)
{
    const char* extension = table->indexExtension != nullptr ? table->indexExtension : ".idx";
    out->clear();
    if (entry.aidxnam != nullptr && entry.aidxnam[0] != '?') {
        *out = entry.aidxnam;
    } else if (entry.aidxnam != nullptr || k == 0) {
        char* base = kvdbPathJoin(table->path != nullptr ? table->path : "",
                                  table->physicalName != nullptr ? table->physicalName : "",
                                  kvdbPathSeparatorChar);
        if (base == nullptr)
            return KVDBRET_NOMEMORY;
        *out = std::string(base) + extension;
        kvdbFree(base);
    }
    return out->size() > kLongestFileName ? KVDBRET_SMALLBUF : KVDBRET_OK;
}

} // namespace

int32_t kvdbTableSetFileModes(kvdbTable* table, uint32_t fileMode, uint32_t flag)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (table->isOpen == 0 || table->dataFile < 0)
        return kvdbSessionFail(table, KVDBRET_NOTACTIVE);
    IFIL* ifil = nullptr;
    int32_t code = kvdbReadIfil(table->dataFile, &ifil, nullptr);
    if (code != KVDBRET_OK || ifil == nullptr)
        return kvdbSessionFail(table, code != KVDBRET_OK ? code : KVDBRET_NOMEMORY);
    (void)flag;   // the extended-mode bits carry the transaction setting in either case
    const uint32_t indexMode = fileMode & ~kVariableMode;
    code = set_file(table->dataFile, fileMode);
    // the host index files take their mode before the definition is handed
    // to the index add, which refuses a definition whose modes the open
    // index files do not have yet
    for (int16_t k = 0; code == KVDBRET_OK && k < ifil->dnumidx; ++k) {
        if (ifil->iidxarr[k].ikeylen <= 0)
            continue;
        const auto file = int16_t(table->dataFile + 1 + k);
        uint32_t host = 1;
        if (kvdbEngGetFileInfo(file, kInfoHostFile, &host) == KVDBRET_OK && host == 0)
            code = set_file(file, indexMode);
    }
    if (code == KVDBRET_OK) {
        ifil->dfilmod = int16_t(fileMode);
        ifil->ifilmod = int16_t(indexMode);
        code = kvdbEngAddIfilIndexes(table, ifil);
    }
    kvdbFree(ifil);
    return code != KVDBRET_OK ? kvdbSessionFail(table, code) : KVDBRET_OK;
}

int32_t kvdbTableRemoveIndexFiles(kvdbTable* table)
{
    const IFIL* ifil = table->ifil;
    for (int16_t k = 0; ifil != nullptr && k < ifil->dnumidx; ++k) {
        std::string name;
        int32_t code = entry_file_name(table, ifil->iidxarr[k], k, &name);
        if (code != KVDBRET_OK)
            return code;
        if (name.empty())
            continue;
        uint16_t number = 0;
        if (kvdbEngOpenFileFree(table, name.c_str(), kExclusive, &number, kFreeNumbers) != KVDBRET_OK)
            continue;   // not there (or not ours to open): nothing to delete
        if ((code = kvdbEngDeleteOpenFile(int16_t(number))) != KVDBRET_OK) {
            kvdbEngCloseFile(int16_t(number));
            return code;
        }
    }
    return KVDBRET_OK;
}

int32_t kvdbTableRemoveFiles(kvdbTable* table)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (table->isOpen == 0 || table->dataFile < 0)
        return kvdbSessionFail(table, KVDBRET_NOTACTIVE);
    int32_t code = kvdbTableRemoveIndexFiles(table);
    if (code == KVDBRET_OK)
        code = kvdbEngDeleteOpenFile(table->dataFile);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(table, code);
    table->dataFile = -1;
    return KVDBRET_OK;
}
