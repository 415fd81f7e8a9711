// Record adapters: writes with the failing file, deletes, reads and locks at
// a 64-bit position, the current record, the lock state and record counts.
#include "files/fcb.h"
#include "files/header.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"

namespace {

constexpr uint16_t kLockStateQuery = 21;
constexpr uint16_t kLiveUnitMark = 0xFAFA;

// Class F: the code; on failure the ISAM error file into the out.
int32_t with_failing_file(int32_t engineResult, uint32_t* failingFile)
{
    int32_t code = kvdbEngCode(engineResult);
    if (code != 0 && failingFile != nullptr)
        *failingFile = static_cast<uint32_t>(kvdbEngIsamErrorFile());
    return code;
}

} // namespace

int32_t kvdbEngAddRecord(int16_t dataFile, void* image, uint32_t* failingFile)
{
    return with_failing_file(g_kvdbEngineCalls.kvAddRecord(dataFile, image), failingFile);
}

int32_t kvdbEngAddVarRecord(int16_t dataFile, void* image, uint32_t length, uint32_t* failingFile)
{
    return with_failing_file(g_kvdbEngineCalls.kvAddVarRecord(dataFile, image, length), failingFile);
}

int32_t kvdbEngRewriteRecord(int16_t dataFile, void* image, uint32_t* failingFile)
{
    return with_failing_file(g_kvdbEngineCalls.kvRewriteRecord(dataFile, image), failingFile);
}

int32_t kvdbEngRewriteVarRecord(int16_t dataFile, void* image, uint32_t length,
                                uint32_t* failingFile)
{
    return with_failing_file(g_kvdbEngineCalls.kvRewriteVarRecord(dataFile, image, length),
                             failingFile);
}

int32_t kvdbEngRewritePartial(int16_t dataFile, void* image, uint32_t length, uint32_t* failingFile)
{
    return with_failing_file(g_kvdbEngineCalls.kvRewritePartial(dataFile, image, length), failingFile);
}

int32_t kvdbEngDeleteRecord(int16_t dataFile)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvDeleteRecord(dataFile));
}

int32_t kvdbEngDeleteVarRecord(int16_t dataFile)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvDeleteVarRecord(dataFile));
}

int32_t kvdbEngSetCurrent(int16_t dataFile, uint64_t position, uint8_t* image, uint32_t length)
{
    uint32_t low = kvdbEngPutHigh(position);
    return kvdbEngCode(g_kvdbEngineCalls.kvSetCurrentRecord(static_cast<uint16_t>(dataFile), low,
                                                            image, length));
}

int32_t kvdbEngReadAt(int16_t dataFile, uint64_t position, void* buffer)
{
    uint32_t low = kvdbEngPutHigh(position);
    return kvdbEngCode(g_kvdbEngineCalls.kvReadAt(dataFile, low, buffer));
}

int32_t kvdbEngReadVarAt(int16_t dataFile, uint64_t position, void* buffer, uint32_t* length)
{
    uint32_t low = kvdbEngPutHigh(position);
    return kvdbEngCode(g_kvdbEngineCalls.kvReadVarAt(dataFile, low, buffer, length));
}

int32_t kvdbEngLockRecord(int16_t dataFile, int32_t lockMode, uint64_t position)
{
    uint32_t low = kvdbEngPutHigh(position);
    return kvdbEngCode(g_kvdbEngineCalls.RECLOCK(dataFile, lockMode, low));
}

int32_t kvdbEngCurrentOffset(int16_t dataFile, uint64_t* position)
{
    kvdbEngClearIsamError();
    kvdbEngClearHigh();
    uint64_t at = kvdbEngTake64(g_kvdbEngineCalls.kvGetCurrentPos(dataFile));
    if (static_cast<uint32_t>(at) == 0) {
        int32_t error = kvdbEngIsamError();
        if (error != 0)
            return error;
    }
    if (position != nullptr)
        *position = at;
    return KVDBRET_OK;
}

int32_t kvdbEngVarRecordLength(int16_t dataFile, uint32_t* length)
{
    kvdbEngClearIsamError();
    uint32_t got = g_kvdbEngineCalls.kvVarRecordLength(dataFile);
    if (got == 0)
        return kvdbEngIsamError();
    if (length != nullptr)
        *length = got;
    return KVDBRET_OK;
}

int32_t kvdbEngLockState(int16_t dataFile, uint64_t position)
{
    // the query leaves the system I/O code alone when it has nothing to
    // say: a stale "not found" (2) must not read as lock state 3
    kvdbEngClearSystemError();
    uint32_t low = kvdbEngPutHigh(position);
    if (kvdbEngCode(g_kvdbEngineCalls.RECLOCK(dataFile, kLockStateQuery, low)) != 0)
        return 0;
    int32_t system = kvdbEngSystemError();
    switch (system == -1 ? 0xFF : system & 0xFF) {
    case 0: return 0;
    case 2: return 3;
    case 3: return 4;
    case 4: return 1;
    case 11: return 2;
    default: return 6;
    }
}

int32_t kvdbEngRecordCount(int16_t dataFile, int32_t mode, uint64_t* count)
{
    if (count == nullptr)
        return KVDBRET_NULLARG;
    if (mode == 0) {
        kvdbEngClearUserError();
        kvdbEngClearHigh();
        uint64_t active = kvdbEngTake64(g_kvdbEngineCalls.ACTRECS(dataFile));
        int32_t error = kvdbEngUserError();
        if (active == 0 && error != 0)
            return error;
        *count = active;
        return KVDBRET_OK;
    }
    // a physical scan of a variable-length file from its first data
    // position to its logical end (the header's last byte in use, not the
    // physical end of its extension): a unit whose record fits its space
    // counts when it is live and is stepped over whole; anything else is
    // stepped over a byte at a time
    FCB* fcb = kvgetfcb(dataFile);
    if (fcb == nullptr)
        return kvdbEngUserError();
    const uint64_t end = hget64(fcb, hdroff::kNumrec) + 1;
    uint64_t units = 0;
    for (uint64_t at = fcb->nodesize; at < end;) {
        VarRecHeader header{};
        if (g_kvdbEngineCalls.kvvhdrread(fcb, static_cast<uint32_t>(at >> 32),
                                         static_cast<uint32_t>(at), &header) != 0)
            break;
        if (header.space_length > 0 && header.record_length < header.space_length) {
            if (header.mark == kLiveUnitMark)
                ++units;
            at += header.space_length;
        } else {
            ++at;
        }
    }
    kvdbEngClearUserError();
    *count = units;
    return KVDBRET_OK;
}
