#include "tableapi/eng_calls.h"

namespace {

const KvdbEngineCalls kDefaults{
    ::FRSKEY, ::LSTKEY, ::NXTKEY, ::PRVKEY, ::EQLKEY, ::LESKEY, ::LESEQKEY, ::GRTKEY, ::GRTEQKEY,
    ::kventries, ::kvkeyfromrecx, ::kvtargetkey,
    ::kvAddRecord, ::kvAddVarRecord, ::kvRewriteRecord, ::kvRewriteVarRecord, ::kvRewritePartial,
    ::kvDeleteRecord, ::kvDeleteVarRecord, ::kvReadAt, ::kvReadVarAt, ::kvSetCurrentRecord,
    ::kvGetCurrentPos, ::kvVarRecordLength, ::RECLOCK, ::ACTRECS, ::kvvhdrread,
    ::kvFilteredRead, ::kvReadFirst, ::kvReadLast, ::kvReadNext, ::kvReadPrev, ::kvReadFirstVar, ::kvReadLastVar, ::kvReadNextVar, ::kvReadPrevVar, ::kvReadEqual, ::kvReadLessThan, ::kvReadLessOrEqual, ::kvReadGreaterThan, ::kvReadGreaterOrEqual, ::kvReadEqualVar, ::kvReadLessThanVar, ::kvReadLessOrEqualVar, ::kvReadGreaterThanVar, ::kvReadGreaterOrEqualVar,
    ::kvGetFileInfo, ::kvFreeFileNumber, ::OPENFILE, ::CLOSEFILE, ::CREATEDATFILX,
    static_cast<int16_t (*)(int16_t)>(::kvDeleteOpenFile),
    ::kvTempNameChecked, ::kvSetFileMode,
    ::kvOpenIfilExt, ::kvCloseIfil, ::kvCloseIsamFile, ::kvDeleteIsamFile, ::IsamContextOpen,
    ::IsamContextClose, ::IsamContextSwitch, ::kvSetOperationFlags, ::kvIsamLockMode,
    ::kvAddPermIndex, ::kvAddTempIndex, ::kvAddIfilIndexes, ::kvDropIndex,
    ::kvAddResource, ::kvGetResource, ::kvUpdateResource, ::kvDeleteResource,
    ::kvRebuildIfil, ::kvRebuildIfilXcre, ::kvCompactIfil, ::kvCompactIfilXcre,
    ::kvksetFirst, ::kvksetLast, ::kvksetNext, ::kvksetPrev, ::kvksetFirstVar, ::kvksetLastVar, ::kvksetNextVar, ::kvksetPrevVar, ::kvrangeFirst, ::kvrangeLast, ::kvrangeNext, ::kvrangePrev, ::kvrangeFirstVar, ::kvrangeLastVar, ::kvrangeNextVar, ::kvrangePrevVar, ::kvksetFreeAll, ::kvksetFree, ::SETRECFILTER, ::kvsetfilter, ::kvsetfiltertree, ::KsegPutDef, ::KsegGetDef, ::kvbatchRequest, ::kvbatchFree, ::kvbatchSelect, ::kvRereadVarRecord, ::kvRenameIfil, ::kvRenameIfilExt, ::GETXCREBLK, ::kvSetFileInfo, ::FRCKEYPCT,
    ::kvRegisterInstance, ::kvUnregisterInstance, ::kvSwitchInstance, ::kvCurrentInstanceName,
    ::kvGetIfil, ::kvGetDoda,
    ::kvIsamStart, ::kvIsamShutdown,
    ::kvGetIdxCondition, ::kvdistinctcount, ::kvgetdistinct, ::kvGetBgldEntry,
    ::kvPartitionAdmin, ::kvIdentityFieldNumber, ::kvGetIdentityValue,
    ::kvSetIdentityValue,
    ::kvOpenFileIfil, ::kvCreateIfilExt, ::kvCreateIfilXcre, ::kvDeleteIfil, ::kvPutDoda,
    ::kvgetserial, ::kvAddIdentityField, ::kvSetIdxCondition, ::kvFileTagStub,
    ::kvftRequest,
    ::kvreqstub,
    ::ORDKEY, ::RNGENT, ::kvGetCurrentKey, ::kvEstimateKeyCount, ::kvksetSelect, ::kvksetChange,
    ::kvksetChangeVar,
    ::kvrangeDefine, ::kvrangeFree,
    ::kvAlterRecordLayout, ::kvAttachIndex, ::kvupddistinct,
};

} // namespace

KvdbEngineCalls g_kvdbEngineCalls = kDefaults;

const KvdbEngineCalls& kvdbEngineCallDefaults()
{
    return kDefaults;
}

void kvdbEngineCallsReset()
{
    g_kvdbEngineCalls = kDefaults;
}
