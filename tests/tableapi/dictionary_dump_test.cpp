// Listings of the dictionaries: "kvdbdict.txt" against a golden file, the
// empty cases, the title calls' codes and a field read that fails.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "dictionary_fixture.h"
#include "support/tempdir.h"
#include "tableapi/dictdump.h"
#include "tableapi/fields.h"

namespace {

const std::string kRule = std::string(181, '-') + "\n";

std::string header()
{
    char line[400];
    std::snprintf(line, sizeof line,
                  "TYPE STAT %-40s %-40s LNBR %-40s %-9s %-9s %-9s VERSION  CNT  UID %-40s\n",
                  "LOGICAL NAME", "LINK", "PATH", "SUPEXT", "DATEXT", "IDXEXT", "PHYSICAL NAME");
    return line;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class DictionaryDump : public dictfix::DictionaryTest {
protected:
    // An entry of the kind written directly, so that its PATH is fixed.
    void add(kvdbDictionary* d, uint32_t type, const char* name, const char* physical,
             const char* path, const char* link = "", const char* mirrorPath = "",
             const char* mirrorName = "")
    {
        kvdbDictEntry e;
        ASSERT_EQ(kvdbDictNewEntry(d, type, 0, name, physical, &e), 0);
        std::strcpy(e.path, path);
        std::strcpy(e.link, link);
        std::strcpy(e.mirrorPath, mirrorPath);
        std::strcpy(e.mirrorName, mirrorName);
        if (type == kvdbDictTypeTable) {
            std::strcpy(e.dataExtension, ".dat");
            std::strcpy(e.indexExtension, ".idx");
        }
        if (link[0] != 0) {
            kvdbDictEntry linked;
            ASSERT_EQ(kvdbDictFindTableEntry(d, link, &linked), 0);
            e.linkNumber = linked.uid;
            e.counter = type == kvdbDictTypeVirtual ? 3 : 0;
        }
        ASSERT_EQ(kvdbDictAddEntry(d, &e), 0);
    }
    std::string dump_of(kvdbDictionary* d)
    {
        const std::string file = dir_ + "/stream.txt";
        FILE* stream = std::fopen(file.c_str(), "w");
        EXPECT_NE(stream, nullptr);
        last_ = kvdbDictionaryDumpTable(stream, d);
        std::fclose(stream);
        return read_file(file);
    }
    int32_t last_ = -1;
};

// Two databases in the session dictionary; two tables (one with a mirror
// part and another physical name), an index and a view in the database's.
TEST_F(DictionaryDump, GoldenFileOfBothDictionaries)
{
    ASSERT_NE(session_dictionary(1), nullptr);
    kvdbDatabase* db = database(1);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(kvdbDictionaryAddDatabase(session_, "sales", "/data/sales", 1), 0);
    ASSERT_EQ(kvdbDictionaryAddDatabase(session_, "north", "/data/north", 0), 0);
    kvdbDictionary* d = db->dictionary;
    add(d, kvdbDictTypeTable, "orders", "orders", "/data/sales", "", "/mirror", "orders");
    add(d, kvdbDictTypeTable, "items", "items_2024", "/data/sales");
    add(d, kvdbDictTypeIndex, "byCustomer", "byCustomer", "", "orders");
    add(d, kvdbDictTypeVirtual, "bigOrders", "bigOrders", "", "orders");

    ScopedCwd cwd(dir_);
    EXPECT_EQ(kvdbDictionaryDump(session_, db), 0);
    const std::string dumped = read_file(dir_ + "/kvdbdict.txt");
    EXPECT_EQ(dumped, read_file(std::string(KV_TABLEAPI_TEST_DIR) + "/dictionary_dump_golden.txt"));

    // what the golden file holds, said independently of it
    const std::vector<std::string> lines = lines_of(dumped);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], "Session dictionary");
    EXPECT_EQ(lines[1] + "\n", header());
    EXPECT_EQ(lines[6], "Database dictionary");
    for (size_t k : {2u, 5u, 8u, 13u})
        EXPECT_EQ(lines[k] + "\n", kRule) << k;
    for (size_t k : {3u, 4u, 9u, 10u, 11u}) {
        EXPECT_EQ(lines[k].size(), 227u) << k;
        EXPECT_EQ(lines[k].substr(168, 8), "00010000") << k;
    }
    EXPECT_EQ(lines[3].substr(0, 10), "0001 0000 ");   // databases in name order
    EXPECT_EQ(lines[3].substr(10, 5), "north");
    EXPECT_EQ(lines[10].substr(97, 12), "/data/sales ");   // orders, without its mirror part
    EXPECT_EQ(lines[9].substr(187), std::string("items_2024") + std::string(30, ' '));
}

// Null handles: an empty file. No records: the header and one dash line.
TEST_F(DictionaryDump, EmptyCases)
{
    ScopedCwd cwd(dir_);
    write_file(dir_ + "/kvdbdict.txt", "old");
    EXPECT_EQ(kvdbDictionaryDump(nullptr, nullptr), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/kvdbdict.txt"));
    EXPECT_EQ(read_file(dir_ + "/kvdbdict.txt"), "");

    kvdbDictionary* d = session_dictionary(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dump_of(d), header() + kRule);
    EXPECT_EQ(last_, 0);
    EXPECT_EQ(kvdbDictionaryDumpTable(nullptr, d), 0);
}

TEST_F(DictionaryDump, TitleCallsNeedTheirOwner)
{
    ASSERT_NE(session_dictionary(1), nullptr);
    FILE* stream = std::fopen((dir_ + "/stream.txt").c_str(), "w");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(kvdbDictionaryDumpSession(stream, nullptr), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbDictionaryDumpDatabase(stream, session_), KVDBRET_NODATABASE);
    EXPECT_EQ(session_->lastError, KVDBRET_NODATABASE);
    EXPECT_EQ(kvdbDictionaryDumpSession(stream, session_), 0);
    std::fclose(stream);
    EXPECT_EQ(read_file(dir_ + "/stream.txt"), "Session dictionary\n" + header() + kRule);
}

// LINKNBR's read fails on every record: the line is written with TYPE,
// STATUS, NAME and LINK and the fields after it empty.
TEST_F(DictionaryDump, FailedFieldReadPrintsEmptyFields)
{
    kvdbDatabase* db = database(1);
    ASSERT_NE(db, nullptr);
    kvdbDictionary* d = db->dictionary;
    add(d, kvdbDictTypeTable, "orders", "orders_2024", "/data/sales");
    add(d, kvdbDictTypeIndex, "byId", "byId", "", "orders");
    kvdbField* linkNumber = kvdbFieldGet(d->table, kvdbDictFieldLinkNumber);
    ASSERT_NE(linkNumber, nullptr);
    linkNumber->hooks[FieldHookRead] = [](void*, void*, intptr_t, intptr_t) -> int32_t { return 4142; };
    const std::vector<std::string> lines = lines_of(dump_of(d));
    linkNumber->hooks[FieldHookRead] = nullptr;
    EXPECT_EQ(last_, 0);
    ASSERT_EQ(lines.size(), 5u);
    char expected[300];
    std::snprintf(expected, sizeof expected,
                  "%04u %04u %-40s %-40s %4u %-40s %-9s %-9s %-9s %08x %04u %04u %-40s", 2u, 0u,
                  "orders", "", 0u, "", "", "", "", 0u, 0u, 0u, "");
    EXPECT_EQ(lines[2], expected);
    EXPECT_EQ(lines[3].substr(0, 15), "0003 0000 byId ");
    EXPECT_EQ(lines[3].substr(51, 7), "orders ");
    EXPECT_EQ(lines[3].substr(92), std::string(expected).substr(92));
}

} // namespace
