// Seeded scripts of in-place edits against a model: each round makes one
// to three edits (a field renamed, a compatible retype, a text field
// lengthened, an index with or without a file of its own added, an index
// deleted), alters the table, and compares its definition and every record
// under every index with the model, before and after a close and an open
// by name.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "alter_fixture.h"
#include "tableapi/indexes.h"
#include "tableapi/tableopen.h"

namespace {

using alterfix::AlterTest;
using alterfix::kLabel;
using alterfix::kPrice;
using alterfix::kQty;

struct FieldModel {
    std::string name;
    uint32_t type;
    uint32_t length;
};

class AlterModel : public AlterTest {
protected:
    std::vector<FieldModel> fields_;
    std::vector<std::string> indexes_;
    int serial_ = 0;
    // one index edit a round: a stored index stays in the list, marked,
    // until the alter, so a second edit would count the list differently
    bool indexEdited_ = false;

    void edit(kvdbTable* t, std::mt19937& rng)
    {
        const uint32_t kind = rng() % 5;
        switch (kind) {
        case 0: {   // rename any field but the id
            const int32_t n = 1 + int32_t(rng() % 3);
            const std::string name = "f" + std::to_string(++serial_);
            ASSERT_EQ(kvdbFieldRename(kvdbFieldGet(t, n), name.c_str()), 0);
            fields_[size_t(n)].name = name;
            break;
        }
        case 1: {   // the qty among the 4-byte types that keep each other's bytes
            const uint32_t types[] = {KV_INT4, KV_INT4U, KV_DATE};
            const uint32_t type = types[rng() % 3];
            ASSERT_EQ(kvdbFieldSetType(kvdbFieldGet(t, kQty), type), 0);
            fields_[kQty].type = type;
            break;
        }
        case 2: {
            const uint32_t length = fields_[kLabel].length + 8;
            if (length > 120)
                break;
            ASSERT_EQ(kvdbFieldSetLength(kvdbFieldGet(t, kLabel), length), 0);
            fields_[kLabel].length = length;
            break;
        }
        case 3: {   // an index on the price, half of them with files of their own
            if (indexes_.size() >= 6 || indexEdited_)
                break;
            indexEdited_ = true;
            const std::string name = "px" + std::to_string(++serial_);
            kvdbIndex* x = kvdbAddIndex(t, name.c_str(), 0, 1, 0);
            ASSERT_NE(kvdbAddSegment(x, kvdbFieldGet(t, kPrice), 8), nullptr);
            if (rng() % 2 == 0) {
                ASSERT_EQ(kvdbIndexSetFileName(x, nullptr, name.c_str()), 0);
            }
            indexes_.push_back(name);
            break;
        }
        default: {   // any index but the first
            if (indexes_.size() < 2 || indexEdited_)
                break;
            indexEdited_ = true;
            const size_t n = 1 + rng() % (indexes_.size() - 1);
            ASSERT_EQ(kvdbDeleteIndex(t, int32_t(n)), 0);
            indexes_.erase(indexes_.begin() + std::ptrdiff_t(n));
            break;
        }
        }
    }

    ::testing::AssertionResult same_definition(kvdbTable* t)
    {
        if (kvdbGetTableFieldCountAll(t) != int32_t(fields_.size()))
            return ::testing::AssertionFailure() << "fields " << kvdbGetTableFieldCountAll(t);
        for (size_t n = 0; n < fields_.size(); ++n) {
            kvdbField* f = kvdbFieldGet(t, int32_t(n));
            if (fields_[n].name != kvdbFieldGetName(f) || fields_[n].type != kvdbFieldGetType(f) ||
                int32_t(fields_[n].length) != kvdbFieldGetLength(f) || kvdbFieldGetChangeFlags(f) != 0)
                return ::testing::AssertionFailure() << "field " << n << " " << kvdbFieldGetName(f);
        }
        if (kvdbGetTableIndexCount(t) != int32_t(indexes_.size()))
            return ::testing::AssertionFailure() << "indexes " << kvdbGetTableIndexCount(t);
        for (size_t n = 0; n < indexes_.size(); ++n) {
            kvdbIndex* x = kvdbIndexGet(t, int32_t(n));
            if (indexes_[n] != kvdbIndexGetName(x) || kvdbIndexGetChangeFlags(x) != 0)
                return ::testing::AssertionFailure() << "index " << n << " " << kvdbIndexGetName(x);
        }
        return matches(t);
    }
};

TEST_F(AlterModel, SeededScriptsOfInPlaceEdits)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        model_.clear();
        const std::string name = "m" + std::to_string(seed);
        kvdbTable* t = stock(session_, name.c_str(), 0, 50);
        fields_ = {{"id", KV_INT4U, 4}, {"qty", KV_INT4, 4}, {"price", KV_MONEY, 4}, {"label", KV_STRING, 32}};
        indexes_ = {name + "_id", name + "_label", name + "_qty"};
        std::mt19937 rng(seed);
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            const int edits = 1 + int(rng() % 3);
            indexEdited_ = false;
            for (int e = 0; e < edits; ++e)
                edit(t, rng);
            ASSERT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
            ASSERT_TRUE(same_definition(t));
            ASSERT_EQ(kvdbCloseTable(t), 0);
            ASSERT_EQ(kvdbOpenTable(t, name.c_str(), 0), 0) << kvdbGetError(t);
            ASSERT_TRUE(same_definition(t));
        }
    }
}

} // namespace
