// The open of a table on a data file the engine has open already: names,
// modes and definition from the file (or from a caller's DODA and IFIL),
// the hidden parts read back as the file has them, the callbacks of an
// open and of a failed one, and the detach that leaves the file open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tableapi/fileobject.h"
#include "tableopen_fixture.h"

namespace {

using tableopen::inst;
using tableopen::TableOpenTest;
using tableopen::Trace;

class TableFromFile : public TableOpenTest {
protected:
    int16_t open_files(const std::string& name)
    {
        int16_t data = -1;
        EXPECT_EQ(kvdbOpenDataFile(session_, file(name).c_str(), 0, nullptr, ".dat", &data, 0), 0);
        return data;
    }
};

TEST_F(TableFromFile, NamesModesAndDefinitionComeFromTheFile)
{
    const uint32_t modes[] = {0, 0x20 | 0x40 | 0x200 | 0x400, 0x1000, 0x40 | 0x400, 0x2000};
    int k = 0;
    for (uint32_t mode : modes) {
        SCOPED_TRACE(testing::Message() << "create mode 0x" << std::hex << mode);
        next_directory("m" + std::to_string(k++));
        kvdbTable* def = define_orders("orders", mode);
        create(def);
        const int16_t data = open_files("orders");
        kvdbTable* t = fresh();
        ASSERT_EQ(kvdbOpenTableFromFile(t, data), 0) << kvdbGetError(t);
        EXPECT_EQ(t->isOpen, 1u);
        EXPECT_EQ(t->dataFile, data);
        EXPECT_STREQ(t->name, "orders");
        EXPECT_STREQ(t->physicalName, "orders");
        EXPECT_STREQ(t->path, dir_.c_str());
        EXPECT_STREQ(t->dataExtension, ".dat");
        EXPECT_STREQ(t->indexExtension, ".idx");
        EXPECT_EQ(t->openMode, uint32_t(KVDB_OPEN_EXCLUSIVE));
        // the hidden parts as the file has them, not all of them missing
        EXPECT_EQ(t->createMode, tableload::read_back(def));
        EXPECT_EQ(t->uid, 0u);
        EXPECT_EQ(t->permissionMask, 6366);   // the engine keeps none
        EXPECT_EQ(t->fixedLength, def->ifil->dreclen);
        tableload::expect_same_fields(def, t);
        tableload::expect_same_indexes(def, t);
        EXPECT_EQ(kvdbCloseTable(t), 0);
        EXPECT_EQ(open_numbers(), std::vector<int>{});
    }
}

TEST_F(TableFromFile, ACallersLayoutAndIfilAreTakenAsGiven)
{
    kvdbTable* def = define_orders("orders");
    create(def);
    const int16_t data = open_files("orders");
    // the caller's layout: the file's own, with the offsets the engine gave
    void* doda = nullptr;
    int32_t length = 0;
    ASSERT_EQ(kvdbEngReadDoda(data, &doda, &length), 0);
    kvdbTable* t = fresh();
    ASSERT_EQ(kvdbOpenTableFromFileEx(t, data, def->dodaCount, static_cast<DODA*>(doda), def->ifil), 0)
        << kvdbGetError(t);
    EXPECT_NE(static_cast<void*>(t->doda), doda);   // a copy
    kvdbFree(doda);
    tableload::expect_same_fields(def, t);
    tableload::expect_same_indexes(def, t);
    EXPECT_NE(t->ifil, def->ifil);   // a copy
    EXPECT_EQ(t->ifil->dnumidx, def->ifil->dnumidx);
    EXPECT_EQ(kvdbCloseTable(t), 0);
}

TEST_F(TableFromFile, CallbacksOfAnOpenAndOfAFailedOne)
{
    create(define_orders("orders"));
    struct Row {
        int refuse;
        uint32_t hostKind;   // 0: no host file (kind 4)
        std::vector<int> expected;
        int32_t code;
    };
    const Row rows[] = {
        {-1, 0, {10, 13, 12, 18, 15, 14}, 0},
        {15, 0, {10, 13, 12, 18, 15, 19}, 77},
        {10, 0, {10, 19}, 77},
        {14, 0, {10, 13, 12, 18, 15, 14, 19}, 77},
        {10, 1, {}, 0},   // a table of kind 1 calls none
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.refuse << " " << row.hostKind);
        const int16_t data = open_files("orders");
        kvdbTable* t = fresh();
        kvdbFileObject* host = nullptr;
        if (row.hostKind != 0) {
            host = kvdbFileObjectCreate(session_);
            ASSERT_NE(host, nullptr);
            host->kind = row.hostKind;
            t->hostFile = host;
        }
        Trace::set(t);
        Trace::refuse = row.refuse;
        EXPECT_EQ(kvdbOpenTableFromFile(t, data), row.code);
        EXPECT_EQ(Trace::kinds, row.expected);
        // marked open on the file either way; the detach leaves it open
        EXPECT_EQ(t->isOpen, 1u);
        EXPECT_EQ(t->dataFile, data);
        if (row.code != 0) {
            EXPECT_EQ(kvdbGetError(t), row.code);
        }
        Trace::refuse = -1;
        EXPECT_EQ(kvdbDetachTable(t), 0);
        EXPECT_EQ(t->isOpen, 0u);
        EXPECT_FALSE(open_numbers().empty());
        EXPECT_EQ(kvdbEngCloseFiles(data), 0);
        kvdbFileObjectFree(host);
    }
}

} // namespace
