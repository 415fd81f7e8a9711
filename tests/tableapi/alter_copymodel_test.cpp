// Seeded scripts of edits that need the full copy, against a model of the
// rows: each round adds a field with a literal default, deletes a field
// added before, makes the price an integer or money again, or shortens the
// label; the table is altered by its change flags, a twin with the same
// edits by a full copy (kind 3), and both must hold the model's definition
// and rows under every index, also after a close and an open by name.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "alter_fixture.h"
#include "tableapi/indexes.h"
#include "tableapi/tableopen.h"

namespace {

using alterfix::AlterTest;

struct Column {
    std::string name;
    uint32_t type;
    uint32_t length;
};
// id -> the value of each column, texts as read, numbers as their stored
// four bytes
using Rows = std::map<uint32_t, std::map<std::string, std::string>>;

class AlterCopyModel : public AlterTest {
protected:
    std::vector<Column> columns_;
    Rows rows_;
    int serial_ = 0;

    static bool text(uint32_t type) { return type == KV_STRING || type == KV_FSTRING; }

    // One edit, made the same on both tables.
    void edit(const std::vector<kvdbTable*>& tables, std::mt19937& rng)
    {
        const uint32_t kind = rng() % 4;
        if (kind == 0) {   // a field with a literal default
            const std::string name = "n" + std::to_string(++serial_);
            const std::string value = std::to_string(serial_ * 11);
            for (kvdbTable* t : tables) {
                kvdbField* f = kvdbAddField(t, name.c_str(), KV_INT4, 4);
                ASSERT_NE(f, nullptr);
                ASSERT_EQ(kvdbFieldSetDefault(f, reinterpret_cast<const uint8_t*>(value.c_str()),
                                              int32_t(value.size() + 1)),
                          0);
                ASSERT_EQ(kvdbFieldSetDefaultKind(f, KVDB_DEFAULT_LITERAL), 0);
            }
            columns_.push_back({name, KV_INT4, 4});
            for (auto& [id, row] : rows_)
                row[name] = std::to_string(serial_ * 11);
        } else if (kind == 1) {   // a field added before
            for (size_t n = 4; n < columns_.size(); ++n) {
                if (rng() % 2 != 0)
                    continue;
                const std::string name = columns_[n].name;
                for (kvdbTable* t : tables)
                    ASSERT_EQ(kvdbDeleteFieldByName(t, name.c_str()), 0);
                columns_.erase(columns_.begin() + std::ptrdiff_t(n));
                for (auto& [id, row] : rows_)
                    row.erase(name);
                break;
            }
        } else if (kind == 2) {   // money's image kept as an integer, and back
            const uint32_t type = columns_[2].type == KV_MONEY ? KV_INT4 : KV_MONEY;
            for (kvdbTable* t : tables)
                ASSERT_EQ(kvdbFieldSetType(kvdbFieldGetByName(t, columns_[2].name.c_str()), type), 0);
            columns_[2].type = type;
        } else if (columns_[3].length > 12) {   // every label still fits
            const uint32_t length = columns_[3].length - 4;
            for (kvdbTable* t : tables)
                ASSERT_EQ(kvdbFieldSetLength(kvdbFieldGetByName(t, columns_[3].name.c_str()), length), 0);
            columns_[3].length = length;
        }
    }

    // The rows read through index x; code gets how the walk ended.
    Rows read(kvdbTable* t, int32_t x, int32_t* code)
    {
        Rows seen;
        kvdbRecord* r = kvdbRecordAlloc(t);
        *code = kvdbRecordSetIndex(r, x);
        if (*code == 0)
            *code = kvdbRecordFirst(r);
        for (; *code == 0; *code = kvdbRecordNext(r)) {
            uint32_t id = 0;
            kvdbRecordGetFieldAsUnsigned(r, 0, &id);
            auto& row = seen[id];
            for (size_t n = 1; n < columns_.size(); ++n) {
                if (text(columns_[n].type)) {
                    char value[256] = {};
                    kvdbRecordGetFieldAsString(r, int32_t(n), value, sizeof value);
                    row[columns_[n].name] = value;
                } else {
                    row[columns_[n].name] = std::to_string(raw4(r, int32_t(n)));
                }
            }
        }
        kvdbRecordFree(r);
        return seen;
    }

    ::testing::AssertionResult holds_model(kvdbTable* t)
    {
        if (kvdbGetTableFieldCountAll(t) != int32_t(columns_.size()))
            return ::testing::AssertionFailure() << "fields " << kvdbGetTableFieldCountAll(t);
        for (size_t n = 0; n < columns_.size(); ++n) {
            kvdbField* f = kvdbFieldGet(t, int32_t(n));
            if (columns_[n].name != kvdbFieldGetName(f) || columns_[n].type != kvdbFieldGetType(f) ||
                int32_t(columns_[n].length) != kvdbFieldGetLength(f) || kvdbFieldGetChangeFlags(f) != 0)
                return ::testing::AssertionFailure() << "field " << n << " " << kvdbFieldGetName(f);
        }
        for (int32_t x = 0; x < kvdbGetTableIndexCount(t); ++x) {
            int32_t code = 0;
            const Rows seen = read(t, x, &code);
            if (code != 101 || seen != rows_)
                return ::testing::AssertionFailure()
                       << "index " << x << " ends with " << code << ", " << seen.size() << " rows";
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(AlterCopyModel, SeededScriptsOfCopyEditsAndTheirFullCopyTwin)
{
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        model_.clear();
        const std::string name = "c" + std::to_string(seed);
        const std::string twinName = "k" + std::to_string(seed);
        kvdbTable* t = stock(session_, name.c_str(), 0, 30);
        kvdbTable* twin = stock(session_, twinName.c_str(), 0, 30);
        columns_ = {{"id", KV_INT4U, 4}, {"qty", KV_INT4, 4}, {"price", KV_MONEY, 4}, {"label", KV_STRING, 32}};
        int32_t code = 0;
        rows_ = read(t, 0, &code);
        ASSERT_EQ(code, 101);
        ASSERT_EQ(rows_.size(), 30u);
        std::mt19937 rng(seed);
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            const int edits = 1 + int(rng() % 3);
            for (int e = 0; e < edits; ++e)
                edit({t, twin}, rng);
            ASSERT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
            ASSERT_EQ(kvdbAlterTable(twin, KVDB_ALTER_FULL_COPY), 0) << kvdbGetError(twin);
            for (auto [table, file] : {std::pair{t, name}, std::pair{twin, twinName}}) {
                ASSERT_TRUE(holds_model(table)) << file;
                ASSERT_EQ(kvdbCloseTable(table), 0);
                ASSERT_EQ(kvdbOpenTable(table, file.c_str(), 0), 0) << kvdbGetError(table);
                ASSERT_TRUE(holds_model(table)) << file;
            }
        }
    }
}

} // namespace
