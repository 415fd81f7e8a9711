// The table interface's road into the engine: every kvdbEng adapter calls
// the engine through this one table of function pointers, never directly,
// so that a test can fail any call or give a canned answer. Each entry has
// the signature, codes and high-word-cell use of the engine routine of the
// same name (files/, isam/, maint/, base/registry.h).
#pragma once

#include <cstdint>

#include "base/registry.h"
#include "base/settings.h"
#include "files/close.h"
#include "files/create.h"
#include "files/dar.h"
#include "files/defblocks.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/keynav.h"
#include "files/keystats.h"
#include "files/nodepool.h"
#include "files/open.h"
#include "files/records.h"
#include "files/resources.h"
#include "files/varrec.h"
#include "isam/context.h"
#include "isam/currec.h"
#include "isam/idxadd.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/batch.h"
#include "expr/fulltext.h"
#include "isam/cidx.h"
#include "isam/keyasm.h"
#include "isam/keyseg.h"
#include "isam/layoutver.h"
#include "isam/partition.h"
#include "isam/kset.h"
#include "isam/range.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "maint/compact.h"
#include "maint/rebuild.h"

struct KvdbEngineCalls {
    // keys
    decltype(&::FRSKEY) FRSKEY;
    decltype(&::LSTKEY) LSTKEY;
    decltype(&::NXTKEY) NXTKEY;
    decltype(&::PRVKEY) PRVKEY;
    decltype(&::EQLKEY) EQLKEY;
    decltype(&::LESKEY) LESKEY;
    decltype(&::LESEQKEY) LESEQKEY;
    decltype(&::GRTKEY) GRTKEY;
    decltype(&::GRTEQKEY) GRTEQKEY;
    decltype(&::kventries) kventries;
    decltype(&::kvkeyfromrecx) kvkeyfromrecx;
    decltype(&::kvtargetkey) kvtargetkey;
    // records
    decltype(&::kvAddRecord) kvAddRecord;
    decltype(&::kvAddVarRecord) kvAddVarRecord;
    decltype(&::kvRewriteRecord) kvRewriteRecord;
    decltype(&::kvRewriteVarRecord) kvRewriteVarRecord;
    decltype(&::kvRewritePartial) kvRewritePartial;
    decltype(&::kvDeleteRecord) kvDeleteRecord;
    decltype(&::kvDeleteVarRecord) kvDeleteVarRecord;
    decltype(&::kvReadAt) kvReadAt;
    decltype(&::kvReadVarAt) kvReadVarAt;
    decltype(&::kvSetCurrentRecord) kvSetCurrentRecord;
    decltype(&::kvGetCurrentPos) kvGetCurrentPos;
    decltype(&::kvVarRecordLength) kvVarRecordLength;
    decltype(&::RECLOCK) RECLOCK;
    decltype(&::ACTRECS) ACTRECS;
    decltype(&::kvvhdrread) kvvhdrread;
    // ISAM reads
    decltype(&::kvFilteredRead) kvFilteredRead;
    decltype(&::kvReadFirst) kvReadFirst;
    decltype(&::kvReadLast) kvReadLast;
    decltype(&::kvReadNext) kvReadNext;
    decltype(&::kvReadPrev) kvReadPrev;
    decltype(&::kvReadFirstVar) kvReadFirstVar;
    decltype(&::kvReadLastVar) kvReadLastVar;
    decltype(&::kvReadNextVar) kvReadNextVar;
    decltype(&::kvReadPrevVar) kvReadPrevVar;
    decltype(&::kvReadEqual) kvReadEqual;
    decltype(&::kvReadLessThan) kvReadLessThan;
    decltype(&::kvReadLessOrEqual) kvReadLessOrEqual;
    decltype(&::kvReadGreaterThan) kvReadGreaterThan;
    decltype(&::kvReadGreaterOrEqual) kvReadGreaterOrEqual;
    decltype(&::kvReadEqualVar) kvReadEqualVar;
    decltype(&::kvReadLessThanVar) kvReadLessThanVar;
    decltype(&::kvReadLessOrEqualVar) kvReadLessOrEqualVar;
    decltype(&::kvReadGreaterThanVar) kvReadGreaterThanVar;
    decltype(&::kvReadGreaterOrEqualVar) kvReadGreaterOrEqualVar;
    // files
    decltype(&::kvGetFileInfo) kvGetFileInfo;
    decltype(&::kvFreeFileNumber) kvFreeFileNumber;
    decltype(&::OPENFILE) OPENFILE;
    decltype(&::CLOSEFILE) CLOSEFILE;
    decltype(&::CREATEDATFILX) CREATEDATFILX;
    int16_t (*kvDeleteOpenFile)(int16_t filno);
    decltype(&::kvTempNameChecked) kvTempNameChecked;
    decltype(&::kvSetFileMode) kvSetFileMode;
    // ISAM sets
    decltype(&::kvOpenIfilExt) kvOpenIfilExt;
    decltype(&::kvCloseIfil) kvCloseIfil;
    decltype(&::kvCloseIsamFile) kvCloseIsamFile;
    decltype(&::kvDeleteIsamFile) kvDeleteIsamFile;
    decltype(&::IsamContextOpen) IsamContextOpen;
    decltype(&::IsamContextClose) IsamContextClose;
    decltype(&::IsamContextSwitch) IsamContextSwitch;
    decltype(&::kvSetOperationFlags) kvSetOperationFlags;
    decltype(&::kvIsamLockMode) kvIsamLockMode;
    decltype(&::kvAddPermIndex) kvAddPermIndex;
    decltype(&::kvAddTempIndex) kvAddTempIndex;
    decltype(&::kvAddIfilIndexes) kvAddIfilIndexes;
    decltype(&::kvDropIndex) kvDropIndex;
    // resources
    decltype(&::kvAddResource) kvAddResource;
    decltype(&::kvGetResource) kvGetResource;
    decltype(&::kvUpdateResource) kvUpdateResource;
    decltype(&::kvDeleteResource) kvDeleteResource;
    // rebuild and compaction
    decltype(&::kvRebuildIfil) kvRebuildIfil;
    decltype(&::kvRebuildIfilXcre) kvRebuildIfilXcre;
    decltype(&::kvCompactIfil) kvCompactIfil;
    decltype(&::kvCompactIfilXcre) kvCompactIfilXcre;
    // key sets, ranges, filters, segment definitions and batches
    decltype(&::kvksetFirst) kvksetFirst;
    decltype(&::kvksetLast) kvksetLast;
    decltype(&::kvksetNext) kvksetNext;
    decltype(&::kvksetPrev) kvksetPrev;
    decltype(&::kvksetFirstVar) kvksetFirstVar;
    decltype(&::kvksetLastVar) kvksetLastVar;
    decltype(&::kvksetNextVar) kvksetNextVar;
    decltype(&::kvksetPrevVar) kvksetPrevVar;
    decltype(&::kvrangeFirst) kvrangeFirst;
    decltype(&::kvrangeLast) kvrangeLast;
    decltype(&::kvrangeNext) kvrangeNext;
    decltype(&::kvrangePrev) kvrangePrev;
    decltype(&::kvrangeFirstVar) kvrangeFirstVar;
    decltype(&::kvrangeLastVar) kvrangeLastVar;
    decltype(&::kvrangeNextVar) kvrangeNextVar;
    decltype(&::kvrangePrevVar) kvrangePrevVar;
    decltype(&::kvksetFreeAll) kvksetFreeAll;
    decltype(&::kvksetFree) kvksetFree;
    decltype(&::SETRECFILTER) SETRECFILTER;
    decltype(&::kvsetfilter) kvsetfilter;
    decltype(&::kvsetfiltertree) kvsetfiltertree;
    decltype(&::KsegPutDef) KsegPutDef;
    decltype(&::KsegGetDef) KsegGetDef;
    decltype(&::kvbatchRequest) kvbatchRequest;
    decltype(&::kvbatchFree) kvbatchFree;
    decltype(&::kvbatchSelect) kvbatchSelect;
    decltype(&::kvRereadVarRecord) kvRereadVarRecord;
    decltype(&::kvRenameIfil) kvRenameIfil;
    decltype(&::kvRenameIfilExt) kvRenameIfilExt;
    decltype(&::GETXCREBLK) GETXCREBLK;
    decltype(&::kvSetFileInfo) kvSetFileInfo;
    decltype(&::FRCKEYPCT) FRCKEYPCT;
    // instances
    decltype(&::kvRegisterInstance) kvRegisterInstance;
    decltype(&::kvUnregisterInstance) kvUnregisterInstance;
    decltype(&::kvSwitchInstance) kvSwitchInstance;
    decltype(&::kvCurrentInstanceName) kvCurrentInstanceName;
    // stored definitions
    decltype(&::kvGetIfil) kvGetIfil;
    decltype(&::kvGetDoda) kvGetDoda;
    // the ISAM level's start and stop (a session's logon and logout)
    decltype(&::kvIsamStart) kvIsamStart;
    decltype(&::kvIsamShutdown) kvIsamShutdown;
    // index facts: conditions, distinct counts, the BGLD entries
    decltype(&::kvGetIdxCondition) kvGetIdxCondition;
    decltype(&::kvdistinctcount) kvdistinctcount;
    decltype(&::kvgetdistinct) kvgetdistinct;
    decltype(&::kvGetBgldEntry) kvGetBgldEntry;
    // partition administration and identity values of a data file
    decltype(&::kvPartitionAdmin) kvPartitionAdmin;
    decltype(&::kvIdentityFieldNumber) kvIdentityFieldNumber;
    decltype(&::kvGetIdentityValue) kvGetIdentityValue;
    decltype(&::kvSetIdentityValue) kvSetIdentityValue;
    // a table's files: open by name, create, layout, serial and identity
    decltype(&::kvOpenFileIfil) kvOpenFileIfil;
    decltype(&::kvCreateIfilExt) kvCreateIfilExt;
    decltype(&::kvCreateIfilXcre) kvCreateIfilXcre;
    decltype(&::kvDeleteIfil) kvDeleteIfil;
    decltype(&::kvPutDoda) kvPutDoda;
    decltype(&::kvgetserial) kvgetserial;
    decltype(&::kvAddIdentityField) kvAddIdentityField;
    decltype(&::kvSetIdxCondition) kvSetIdxCondition;
    decltype(&::kvFileTagStub) kvFileTagStub;
    decltype(&::kvftRequest) kvftRequest;
    // the request-block entry (conversion and index requests)
    decltype(&::kvreqstub) kvreqstub;
    // record navigation: ordinals and ranges of keys, the current key, key
    // estimates, key-set selection and re-anchoring
    decltype(&::ORDKEY) ORDKEY;
    decltype(&::RNGENT) RNGENT;
    decltype(&::kvGetCurrentKey) kvGetCurrentKey;
    decltype(&::kvEstimateKeyCount) kvEstimateKeyCount;
    decltype(&::kvksetSelect) kvksetSelect;
    decltype(&::kvksetChange) kvksetChange;
    decltype(&::kvksetChangeVar) kvksetChangeVar;
    // index ranges of a record: definition and release
    decltype(&::kvrangeDefine) kvrangeDefine;
    decltype(&::kvrangeFree) kvrangeFree;
    // the alter's engine calls: the in-place layout change, the key load of
    // indexes added without keys, the switch of distinct-key statistics
    decltype(&::kvAlterRecordLayout) kvAlterRecordLayout;
    decltype(&::kvAttachIndex) kvAttachIndex;
    decltype(&::kvupddistinct) kvupddistinct;
};

// The table in use; it holds the engine's routines until a caller changes
// an entry.
extern KvdbEngineCalls g_kvdbEngineCalls;

// The engine's routines, the table's starting contents.
const KvdbEngineCalls& kvdbEngineCallDefaults();

// Puts every entry back to the engine's routine.
void kvdbEngineCallsReset();
