// The serial number of a table's data file and the data file's identity
// field. A reserving read sets operation flag 0x80000 only for its own
// read: a caller that had set the flag finds it still set afterwards.

#include "base/ascii_case.h"
#include "isam/isam.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/names.h"
#include "tableapi/table.h"

namespace {

constexpr uint32_t kNextSerialFlag = 0x80000;
constexpr int32_t kFlagsClear = 0;
constexpr int32_t kFlagsSet = 2;
constexpr int32_t kFlagsRead = 3;

// The serial number (the next one while the flag is set): its words and the
// user error of the read.
int32_t read_serial(const kvdbTable* table, uint32_t* high, uint32_t* low)
{
    kvdbEngClearUserError();
    kvdbEngClearHigh();
    *low = g_kvdbEngineCalls.kvgetserial(table->dataFile);
    *high = static_cast<uint32_t>(kvdbEngTake64(*low) >> 32);
    return kvdbEngUserError();
}

} // namespace

int32_t kvdbTableGetSerial(kvdbTable* table, uint64_t* out)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    uint32_t high = 0, low = 0;
    const int32_t error = read_serial(table, &high, &low);
    if (error == 0 && out != nullptr)
        *out = uint64_t(high) << 32 | low;
    return error;
}

int32_t kvdbTableNextSerial(kvdbTable* table, uint32_t* high, uint32_t* low, int32_t reserve)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (low == nullptr)
        return KVDBRET_NULLARG;
    bool setHere = false;
    if (reserve != 0) {
        uint32_t word = 0;
        if (int32_t error = kvdbEngOperationFlags(0, kFlagsRead, &word); error != 0)
            return error;
        if ((word & kNextSerialFlag) == 0) {
            if (int32_t error = kvdbEngOperationFlags(kNextSerialFlag, kFlagsSet, nullptr); error != 0)
                return error;
            setHere = true;
        }
    }
    uint32_t gotHigh = 0, gotLow = 0;
    const int32_t error = read_serial(table, &gotHigh, &gotLow);
    if (setHere)
        kvdbEngOperationFlags(kNextSerialFlag, kFlagsClear, nullptr);
    if (gotLow == 0 && error != 0)
        return error;
    if (high != nullptr)
        *high = gotHigh;
    *low = gotLow;
    return KVDBRET_OK;
}

int32_t kvdbTableAddIdentityField(void* handle)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (table->doda == nullptr || table->dodaCount == 0 || table->identityField == nullptr)
        return KVDBRET_BADFIELD;
    for (int32_t i = 0; i < table->dodaCount; ++i) {
        const char* name = table->doda[i].fsymb;
        if (name != nullptr && kvAsciiCaseCmp(name, table->identityField) == 0)
            return kvdbEngCode(g_kvdbEngineCalls.kvAddIdentityField(
                table->dataFile, static_cast<int64_t>(table->identitySeed),
                static_cast<int32_t>(table->identityIncrement), static_cast<uint32_t>(i)));
    }
    return KVDBRET_BADFIELD;
}
