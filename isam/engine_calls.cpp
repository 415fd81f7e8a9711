// The table of the ISAM level's record and index-entry calls.
#include "isam/engine_calls.h"

namespace {

constexpr IsamEngineCalls kFileLayer = {
    &::ADDKEYPOS, &::DELKEYPOS, &::NEWREC, &::WRITEREC, &::FREEREC,
    &::NEWVARREC, &::WRITEVARREC, &::FREEVARREC, &::kvnewspace, &::kvdelspckey,
};

}  // namespace

IsamEngineCalls g_kvEngineCalls = kFileLayer;

const IsamEngineCalls& kvEngineCallDefaults()
{
    return kFileLayer;
}

void kvEngineCallsReset()
{
    g_kvEngineCalls = kFileLayer;
}
