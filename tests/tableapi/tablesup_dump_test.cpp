// The table dump against texts written out from its layout: a table without
// user fields, one with nine fields and two indexes, one with 8-byte record
// positions (open, after an error line); the cases that write nothing, the
// debug file's default name and a file that cannot be opened. The DODA
// address column ("%8p") is the C library's: it is normalised to "<fadr>".
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/tempdir.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/lists.h"
#include "tableapi/tablesup.h"
#include "tabledef_fixture.h"

namespace {

// The two hidden indexes of a table: "$RECBYT$" (duplicates, segment 0, 1,
// 256; its key is the byte and the record position) and "$ROWID$" (key 8,
// unique, segment at the rowid's offset, 8, 3).
std::string hiddenIndexes(int recbytKeyLength, int rowidOffset)
{
    return
    "        --------------------------------------------------------\n"
    "        IIDX[0]\n"
    "        --------------------------------------------------------\n"
    "        ikeylen: " + std::to_string(recbytKeyLength) + "\n"
    "        ikeytyp: 0\n"
    "        ikeydup: 1\n"
    "        inulkey: 0\n"
    "        iempchr: 0\n"
    "        ridxnam: $RECBYT$\n"
    "        aidxnam: (null)\n"
    "        inumseg: 1\n"
    "            ----------------------------------------------------\n"
    "            ISEG[0]\n"
    "            ----------------------------------------------------\n"
    "            soffset: 0\n"
    "            slength: 1\n"
    "            segmode: 256\n"
    "        --------------------------------------------------------\n"
    "        IIDX[1]\n"
    "        --------------------------------------------------------\n"
    "        ikeylen: 8\n"
    "        ikeytyp: 0\n"
    "        ikeydup: 0\n"
    "        inulkey: 0\n"
    "        iempchr: 0\n"
    "        ridxnam: $ROWID$\n"
    "        aidxnam: (null)\n"
    "        inumseg: 1\n"
    "            ----------------------------------------------------\n"
    "            ISEG[0]\n"
    "            ----------------------------------------------------\n"
    "            soffset: " + std::to_string(rowidOffset) + "\n"
    "            slength: 8\n"
    "            segmode: 3\n";
}

const std::string kNoUserFields =
    "   Table status => name: table, active: NO, uid: 0, datno: -1, database: NULL\n"
    "    Table DODA:\n"
    "    ------------------------------------------------------------\n"
    "    fsymb                            fadr     ftype        flen\n"
    "    ------------------------------------------------------------\n"
    "    $DELFLD$                         <fadr> KV_ARRAY     5\n"
    "    $NULFLD$                         <fadr> KV_ARRAY     1\n"
    "    $ROWID$                          <fadr> (null)       8\n"
    "    ------------------------------------------------------------\n"
    "    Table IFIL\n"
    "    ------------------------------------------------------------\n"
    "    pfilnam: table\n"
    "    dfilno : -1\n"
    "    dreclen: 16\n"
    "    dxtdsiz: 0\n"
    "    dfilmod: 1\n"
    "    ixtdsiz: 0\n"
    "    ifilmod: 1\n"
    "    rfstfld: (null)\n"
    "    tlstfld: (null)\n"
    "    tfilno:  0\n"
    "    dnumidx: 2\n"
    + hiddenIndexes(5, 8) +
    "    ------------------------------------------------------------\n";
const std::string kNineFields =
    "   Table status => name: orders, active: NO, uid: 77, datno: -1, database: NULL\n"
    "    Table DODA:\n"
    "    ------------------------------------------------------------\n"
    "    fsymb                            fadr     ftype        flen\n"
    "    ------------------------------------------------------------\n"
    "    $NULFLD$                         <fadr> KV_ARRAY     2\n"
    "    $ROWID$                          <fadr> (null)       8\n"
    "    id                               <fadr> KV_INT4      4\n"
    "    code                             <fadr> KV_CHAR      1\n"
    "    qty                              <fadr> KV_INT2      2\n"
    "    price                            <fadr> KV_DFLOAT    8\n"
    "    flag                             <fadr> KV_BOOL      1\n"
    "    big                              <fadr> (null)       8\n"
    "    title                            <fadr> KV_FSTRING   20\n"
    "    stamp                            <fadr> KV_TIME      4\n"
    "    note                             <fadr> KV_2STRING   30\n"
    "    ------------------------------------------------------------\n"
    "    Table IFIL\n"
    "    ------------------------------------------------------------\n"
    "    pfilnam: data/orders\n"
    "    dfilno : -1\n"
    "    dreclen: 72\n"
    "    dxtdsiz: 4096\n"
    "    dfilmod: 21\n"
    "    ixtdsiz: 8192\n"
    "    ifilmod: 17\n"
    "    rfstfld: (null)\n"
    "    tlstfld: (null)\n"
    "    tfilno:  0\n"
    "    dnumidx: 4\n"
    + hiddenIndexes(5, 8) +
    "        --------------------------------------------------------\n"
    "        IIDX[2]\n"
    "        --------------------------------------------------------\n"
    "        ikeylen: 4\n"
    "        ikeytyp: 0\n"
    "        ikeydup: 0\n"
    "        inulkey: 0\n"
    "        iempchr: 0\n"
    "        ridxnam: byid\n"
    "        aidxnam: (null)\n"
    "        inumseg: 1\n"
    "            ----------------------------------------------------\n"
    "            ISEG[0]\n"
    "            ----------------------------------------------------\n"
    "            soffset: 16\n"
    "            slength: 4\n"
    "            segmode: 0\n"
    "        --------------------------------------------------------\n"
    "        IIDX[3]\n"
    "        --------------------------------------------------------\n"
    "        ikeylen: 52\n"
    "        ikeytyp: 0\n"
    "        ikeydup: 1\n"
    "        inulkey: 1\n"
    "        iempchr: 32\n"
    "        ridxnam: bytitle\n"
    "        aidxnam: data/titles.idx\n"
    "        inumseg: 2\n"
    "            ----------------------------------------------------\n"
    "            ISEG[0]\n"
    "            ----------------------------------------------------\n"
    "            soffset: 48\n"
    "            slength: 20\n"
    "            segmode: 0\n"
    "            ----------------------------------------------------\n"
    "            ISEG[1]\n"
    "            ----------------------------------------------------\n"
    "            soffset: 0\n"
    "            slength: 28\n"
    "            segmode: 4\n"
    "    ------------------------------------------------------------\n";
const std::string kLongPositions =
    "\n"
    "kvdbOpenTable returned 4013 <<< ERROR >>>\n"
    "   Table status => name: wide, active: YES, uid: 0, datno: 3, database: NULL\n"
    "    Table DODA:\n"
    "    ------------------------------------------------------------\n"
    "    fsymb                            fadr     ftype        flen\n"
    "    ------------------------------------------------------------\n"
    "    $DELFLD$                         <fadr> KV_ARRAY     9\n"
    "    $NULFLD$                         <fadr> KV_ARRAY     1\n"
    "    $ROWID$                          <fadr> (null)       8\n"
    "    a                                <fadr> KV_INT4      4\n"
    "    ------------------------------------------------------------\n"
    "    Table IFIL\n"
    "    ------------------------------------------------------------\n"
    "    pfilnam: table\n"
    "    dfilno : -1\n"
    "    dreclen: 28\n"
    "    dxtdsiz: 0\n"
    "    dfilmod: 1\n"
    "    ixtdsiz: 0\n"
    "    ifilmod: 1\n"
    "    rfstfld: (null)\n"
    "    tlstfld: (null)\n"
    "    tfilno:  0\n"
    "    dnumidx: 3\n"
    + hiddenIndexes(9, 16) +
    "        --------------------------------------------------------\n"
    "        IIDX[2]\n"
    "        --------------------------------------------------------\n"
    "        ikeylen: 12\n"
    "        ikeytyp: 0\n"
    "        ikeydup: 1\n"
    "        inulkey: 0\n"
    "        iempchr: 0\n"
    "        ridxnam: bya\n"
    "        aidxnam: (null)\n"
    "        inumseg: 1\n"
    "            ----------------------------------------------------\n"
    "            ISEG[0]\n"
    "            ----------------------------------------------------\n"
    "            soffset: 24\n"
    "            slength: 4\n"
    "            segmode: 0\n"
    "    ------------------------------------------------------------\n";

class TableDump : public TableDefTest {
protected:
    // Dumps the table into a fresh file and gives the text with the address
    // column normalised.
    std::string dump(const char* function = "f", int32_t code = 0)
    {
        EXPECT_EQ(kvdbDumpTable(function, table_, code, path_.c_str()), 0);
        return normalised(read_file(path_));
    }
    static std::string normalised(const std::string& text)
    {
        static const std::regex address("^(    .{32} ) *(\\(nil\\)|0x[0-9a-f]+) ",
                                         std::regex::multiline);
        return std::regex_replace(text, address, "$1<fadr> ");
    }
    void rename(const char* name, const char* physical)
    {
        kvdbFree(table_->name);
        kvdbFree(table_->physicalName);
        table_->name = kvdbStrDup(name);
        table_->physicalName = kvdbStrDup(physical);
    }

    TempDir dir_;
    std::string path_ = dir_.file("dump.txt");
};

TEST_F(TableDump, TableWithoutUserFields)
{
    ASSERT_TRUE(build()) << last_error();
    EXPECT_EQ(dump(), kNoUserFields);
}

TEST_F(TableDump, NineFieldsAndTwoIndexes)
{
    rename("orders", "orders");
    ASSERT_EQ(kvdbSetTablePath(table_, "data"), 0);
    table_->uid = 77;
    table_->createMode = KVDB_CREATE_TRANSACTION;
    ASSERT_EQ(kvdbSetTableDataExtentSize(table_, 4096), 0);
    ASSERT_EQ(kvdbSetTableIndexExtentSize(table_, 8192), 0);
    kvdbField* id = field("id");
    field("code", KV_CHAR, 1);
    field("qty", KV_INT2, 2);
    field("price", KV_DFLOAT, 8);
    field("flag", KV_BOOL, 1);
    field("big", KV_INT8, 8);
    kvdbField* title = field("title", KV_FSTRING, 20);
    field("stamp", KV_TIME, 4);
    kvdbField* note = field("note", KV_2STRING, 30);
    segment(index("byid"), id, 0);
    kvdbIndex* byTitle = kvdbAddIndex(table_, "bytitle", 0, 1, 1);
    ASSERT_NE(byTitle, nullptr);
    ASSERT_EQ(kvdbIndexSetEmptyChar(byTitle, 32), 0);
    ASSERT_EQ(kvdbIndexSetFileName(byTitle, nullptr, "titles"), 0);
    segment(byTitle, title, 0);
    ASSERT_NE(kvdbIndexAddFieldSegment(byTitle, note, 4, 1), nullptr);
    ASSERT_TRUE(build()) << last_error();
    EXPECT_EQ(dump(), kNineFields);
}

TEST_F(TableDump, EightBytePositionsOnAnOpenTableAfterAnError)
{
    rename("wide", "table");
    table_->createMode = KVDB_CREATE_LONG_POSITIONS;
    segment(index("bya", 1), field("a"), 0);
    ASSERT_TRUE(build()) << last_error();
    table_->isOpen = 1;
    table_->dataFile = 3;
    const std::string text = dump("kvdbOpenTable", KVDBRET_NOTABLE);
    table_->isOpen = 0;
    EXPECT_EQ(text, kLongPositions);
}

// Appends, writes no error line for code 0, and prints "(null)" for a
// missing name where the C library would be handed a null text.
TEST_F(TableDump, NullTextsAndAppending)
{
    ASSERT_EQ(kvdbDumpTable(nullptr, table_, -7, path_.c_str()), 0);
    kvdbFree(table_->name);
    table_->name = nullptr;
    ASSERT_EQ(kvdbDumpTable("g", table_, 0, path_.c_str()), 0);
    const std::string text = read_file(path_);
    EXPECT_EQ(text.rfind("\n(null) returned -7 <<< ERROR >>>\n"
                         "   Table status => name: table, active: NO, uid: 0, datno: -1,"
                         " database: NULL\n    Table DODA:\n",
                         0),
              0u);
    // no layout and no file definition: the DODA frame only
    const std::string second = "   Table status => name: (null), active: NO, uid: 0, datno: -1,"
                               " database: NULL\n    Table DODA:\n";
    const size_t at = text.find(second);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.find("ERROR", at), std::string::npos);
    EXPECT_EQ(text.find("IFIL", at), std::string::npos);
}

TEST_F(TableDump, NothingWrittenAndFailures)
{
    rename("kvdbdict", "kvdbdict");
    EXPECT_EQ(kvdbDumpTable("f", table_, 5, path_.c_str()), 0);
    EXPECT_EQ(kvdbDumpTable("f", session_, 5, path_.c_str()), 0);
    EXPECT_EQ(kvdbDumpTable("f", nullptr, 5, path_.c_str()), 0);
    EXPECT_FALSE(file_exists(path_));

    rename("t", "t");
    clear_error();
    EXPECT_EQ(kvdbDumpTable("f", table_, 0, dir_.file("none/dump.txt").c_str()),
              KVDBRET_FILEOPEN);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_FILEOPEN));

    ScopedCwd cwd(dir_.path());
    EXPECT_EQ(kvdbDumpTable("f", table_, 0, nullptr), 0);
    EXPECT_EQ(read_file(dir_.file("kvdbdbug.txt")).rfind("   Table status => name: t,", 0), 0u);
    // the row writers alone: nothing for a null file or a table without IFIL
    kvdbDumpTableDoda(nullptr, table_);
    kvdbDumpTableIfil(nullptr, table_);
}

} // namespace
