// Open tables for the navigation tests: columns and indexes of the test's
// choosing, created through the table's own create and opened on a fresh
// table object; records stored through the ISAM calls on the table's files
// with images the slot writers made, so the reads under test never wrote
// what they read.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/instance.h"
#include "isam/records.h"
#include "isam/isam.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/indexes.h"
#include "tableapi/record.h"
#include "tableapi/record_fixture.h"
#include "tableapi/recordnav.h"
#include "tableapi/slots.h"

namespace navfix {

using recfix::IndexSpec;

class NavTest : public recfix::RecordTest {
protected:
    // Creates and opens a table of the columns and indexes.
    kvdbTable* open_indexed(const std::string& name, const std::vector<recfix::Column>& columns,
                            const std::vector<IndexSpec>& indexes, uint32_t createMode = 0,
                            uint32_t openMode = 0)
    {
        return define_and_open(name, columns, indexes, createMode, openMode);
    }

    // The writer record of a table, made once.
    kvdbRecord* writer(kvdbTable* t)
    {
        for (auto& [table, record] : writers_)
            if (table == t)
                return record;
        kvdbRecord* w = kvdbRecordAlloc(t);
        writers_.push_back({t, w});
        return w;
    }

    // Stores a record whose integer fields take ints (in field order from
    // field 0) and whose text field textField (when >= 0) takes text; the
    // stored offset.
    uint64_t add(kvdbTable* t, const std::vector<int32_t>& ints, int32_t textField = -1,
                 const std::string& text = "")
    {
        kvdbRecord* w = writer(t);
        EXPECT_EQ(kvdbRecordClear(w), 0);
        for (size_t i = 0; i < ints.size(); ++i)
            EXPECT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(w, int32_t(i)), ints[i]), 0) << i;
        if (textField >= 0) {
            EXPECT_EQ(kvdbSlotPutVarString(w, kvdbRecordSlot(w, textField),
                                           reinterpret_cast<const uint8_t*>(text.data()),
                                           int32_t(text.size())),
                      0);
        }
        EXPECT_EQ(kvdbRecordRepack(w, true), 0);
        EXPECT_EQ(kvdbRecordUseContext(w), 0);
        const int16_t rc = kvdbTableHasVarRecords(t)
                               ? kvAddVarRecord(t->dataFile, w->buffer, uint32_t(w->recordLength))
                               : kvAddRecord(t->dataFile, w->buffer);
        EXPECT_EQ(rc, 0) << kvGetCurrentInstance()->isamerr_cod;
        uint64_t offset = 0;
        EXPECT_EQ(kvdbEngCurrentOffset(t->dataFile, &offset), 0);
        return offset;
    }

    // The signed value of field n of a record's image.
    static int32_t value(kvdbRecord* r, int32_t n)
    {
        int32_t v = 0;
        EXPECT_EQ(kvdbSlotGetSigned(kvdbRecordSlot(r, n), &v), 0);
        return v;
    }
    // The key of the current index built from the record's image (the
    // search key of an equal find).
    static std::vector<uint8_t> built_key(kvdbRecord* r)
    {
        std::vector<uint8_t> key(1024);
        uint32_t length = uint32_t(key.size());
        EXPECT_EQ(kvdbRecordBuildKey(r, KVDB_FIND_EQ, key.data(), &length), 0);
        key.resize(length);
        return key;
    }
    static uint64_t offset_of(kvdbRecord* r)
    {
        uint64_t o = 0;
        kvdbRecordGetOffset(r, &o);
        return o;
    }

    std::vector<std::pair<kvdbTable*, kvdbRecord*>> writers_;
};

// Counts the calls made through the table interface's engine-call seam by
// wrapping every entry; the entries go back at the end of the scope.
inline int& seam_calls()
{
    static int n = 0;
    return n;
}

class SeamCounter {
    template <typename F>
    struct Counted;
    template <typename R, typename... A>
    struct Counted<R (*)(A...)> {
        template <auto Member>
        static R call(A... a)
        {
            ++seam_calls();
            return (kvdbEngineCallDefaults().*Member)(a...);
        }
    };

public:
    SeamCounter()
    {
        saved_ = g_kvdbEngineCalls;
#define X(e) g_kvdbEngineCalls.e = &Counted<decltype(KvdbEngineCalls::e)>::template call<&KvdbEngineCalls::e>;
    X(FRSKEY)
    X(LSTKEY)
    X(NXTKEY)
    X(PRVKEY)
    X(EQLKEY)
    X(LESKEY)
    X(LESEQKEY)
    X(GRTKEY)
    X(GRTEQKEY)
    X(kventries)
    X(kvkeyfromrecx)
    X(kvtargetkey)
    X(kvAddRecord)
    X(kvAddVarRecord)
    X(kvRewriteRecord)
    X(kvRewriteVarRecord)
    X(kvRewritePartial)
    X(kvDeleteRecord)
    X(kvDeleteVarRecord)
    X(kvReadAt)
    X(kvReadVarAt)
    X(kvSetCurrentRecord)
    X(kvGetCurrentPos)
    X(kvVarRecordLength)
    X(RECLOCK)
    X(ACTRECS)
    X(kvvhdrread)
    X(kvFilteredRead)
    X(kvReadFirst)
    X(kvReadLast)
    X(kvReadNext)
    X(kvReadPrev)
    X(kvReadFirstVar)
    X(kvReadLastVar)
    X(kvReadNextVar)
    X(kvReadPrevVar)
    X(kvReadEqual)
    X(kvReadLessThan)
    X(kvReadLessOrEqual)
    X(kvReadGreaterThan)
    X(kvReadGreaterOrEqual)
    X(kvReadEqualVar)
    X(kvReadLessThanVar)
    X(kvReadLessOrEqualVar)
    X(kvReadGreaterThanVar)
    X(kvReadGreaterOrEqualVar)
    X(kvGetFileInfo)
    X(kvFreeFileNumber)
    X(OPENFILE)
    X(CLOSEFILE)
    X(CREATEDATFILX)
    X(kvOpenIfilExt)
    X(kvCloseIfil)
    X(kvCloseIsamFile)
    X(kvDeleteIsamFile)
    X(IsamContextOpen)
    X(IsamContextClose)
    X(IsamContextSwitch)
    X(kvSetOperationFlags)
    X(kvIsamLockMode)
    X(kvAddPermIndex)
    X(kvAddTempIndex)
    X(kvAddIfilIndexes)
    X(kvDropIndex)
    X(kvAddResource)
    X(kvGetResource)
    X(kvUpdateResource)
    X(kvDeleteResource)
    X(kvRebuildIfil)
    X(kvRebuildIfilXcre)
    X(kvCompactIfil)
    X(kvCompactIfilXcre)
    X(kvksetFirst)
    X(kvksetLast)
    X(kvksetNext)
    X(kvksetPrev)
    X(kvksetFirstVar)
    X(kvksetLastVar)
    X(kvksetNextVar)
    X(kvksetPrevVar)
    X(kvrangeFirst)
    X(kvrangeLast)
    X(kvrangeNext)
    X(kvrangePrev)
    X(kvrangeFirstVar)
    X(kvrangeLastVar)
    X(kvrangeNextVar)
    X(kvrangePrevVar)
    X(kvksetFreeAll)
    X(kvksetFree)
    X(SETRECFILTER)
    X(kvsetfilter)
    X(kvsetfiltertree)
    X(KsegPutDef)
    X(KsegGetDef)
    X(kvbatchRequest)
    X(kvbatchFree)
    X(kvbatchSelect)
    X(kvRereadVarRecord)
    X(kvRenameIfil)
    X(kvRenameIfilExt)
    X(GETXCREBLK)
    X(kvSetFileInfo)
    X(FRCKEYPCT)
    X(kvRegisterInstance)
    X(kvUnregisterInstance)
    X(kvSwitchInstance)
    X(kvCurrentInstanceName)
    X(kvGetIfil)
    X(kvGetDoda)
    X(kvIsamStart)
    X(kvIsamShutdown)
    X(kvGetIdxCondition)
    X(kvdistinctcount)
    X(kvgetdistinct)
    X(kvGetBgldEntry)
    X(kvPartitionAdmin)
    X(kvIdentityFieldNumber)
    X(kvGetIdentityValue)
    X(kvOpenFileIfil)
    X(kvCreateIfilExt)
    X(kvCreateIfilXcre)
    X(kvDeleteIfil)
    X(kvPutDoda)
    X(kvgetserial)
    X(kvAddIdentityField)
    X(kvSetIdxCondition)
    X(kvFileTagStub)
    X(kvftRequest)
    X(kvreqstub)
    X(ORDKEY)
    X(RNGENT)
    X(kvGetCurrentKey)
    X(kvEstimateKeyCount)
    X(kvksetSelect)
    X(kvksetChange)
    X(kvksetChangeVar)
    X(kvDeleteOpenFile)
#undef X
        seam_calls() = 0;
    }
    ~SeamCounter() { g_kvdbEngineCalls = saved_; }
    SeamCounter(const SeamCounter&) = delete;
    SeamCounter& operator=(const SeamCounter&) = delete;
    static int calls() { return seam_calls(); }

private:
    KvdbEngineCalls saved_;
};

} // namespace navfix
