// Generated definitions through the table's own create and back through the
// internal open on a fresh table object: fixed fields of most types, now
// and then a variable-length field, up to eight indexes of one to four
// segments with duplicates and null keys, the create-mode bits of the hidden
// parts, positions and record forms, field attributes and defaults of every
// kind. Fields (attributes and default bytes too), indexes, create mode and
// the stored IFIL must come back as the definition made them. KV_LOAD_SEEDS
// gives more definitions (default 40).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/tableload.h"
#include "tableload_fixture.h"

namespace {

using tableload::inst;

struct FieldKind {
    uint16_t type;
    uint32_t length;   // 0: a random length of 1..40
};

const FieldKind kFixed[] = {{KV_BOOL, 1},   {KV_CHAR, 1},    {KV_CHARU, 1},  {KV_INT2, 2},
                            {KV_INT2U, 2},  {KV_INT4, 4},    {KV_INT4U, 4},  {KV_DATE, 4},
                            {KV_TIME, 4},   {KV_SFLOAT, 4},  {KV_DFLOAT, 8}, {KV_INT8, 8},
                            {KV_INT8U, 8},  {KV_TIMES, 8},   {KV_FSTRING, 0}, {KV_ARRAY, 0},
                            {KV_FPSTRING, 0}, {KV_F2STRING, 0}};
const uint32_t kModes[] = {0, 0x20, 0x40, 0x100, 0x200, 0x400, 0x1000, 0x2000, 0x10000,
                           0x20 | 0x40, 0x200 | 0x400 | 0x100, 0x1, 0x2, 0x2 | 0x40};

class TableLoadRoundTrip : public tableload::TableLoadTest {};

TEST_F(TableLoadRoundTrip, GeneratedDefinitionsComeBackAsTheyWereMade)
{
    const char* env = std::getenv("KV_LOAD_SEEDS");
    const int seeds = env != nullptr ? std::atoi(env) : 40;
    int opened = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng{uint32_t(seed)};
        auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
        next_directory("s" + std::to_string(seed));
        kvdbTable* def = table("gen");
        def->createMode = kModes[pick(int(std::size(kModes)))];
        const int fields = pick(41);
        std::vector<kvdbField*> made;
        for (int i = 0; i < fields; ++i) {
            const FieldKind kind = kFixed[pick(int(std::size(kFixed)))];
            const uint32_t length = kind.length != 0 ? kind.length : uint32_t(2 + pick(39));
            made.push_back(kvdbAddField(def, ("f" + std::to_string(i)).c_str(), kind.type, length));
            ASSERT_NE(made.back(), nullptr);
            // attributes and a default of every kind now and then
            kvdbField* f = made.back();
            kvdbFieldSetStatus(f, uint32_t(pick(0x10000)));
            kvdbFieldSetPrecision(f, pick(31));
            kvdbFieldSetScale(f, pick(11));
            kvdbFieldSetOption(f, uint32_t(pick(18)));
            switch (pick(4)) {
            case 1: {
                std::string bytes(size_t(1 + pick(int(length))), '\0');
                for (char& c : bytes)
                    c = char('a' + pick(26));
                ASSERT_EQ(kvdbFieldSetDefault(f, reinterpret_cast<const uint8_t*>(bytes.data()),
                                              int32_t(bytes.size())),
                          0);
                break;
            }
            case 2:
                kvdbFieldSetDefaultKind(f, KVDB_DEFAULT_USER + uint32_t(pick(2)));
                break;
            default:
                break;
            }
        }
        if (pick(4) == 0) {
            ASSERT_NE(kvdbAddField(def, "tail", KV_STRING, uint32_t(10 + pick(50))), nullptr);
        }
        const int indexes = made.empty() ? 0 : pick(9);
        for (int k = 0; k < indexes; ++k) {
            kvdbIndex* index = kvdbAddIndex(def, ("i" + std::to_string(k)).c_str(), 0,
                                            uint32_t(pick(2)), uint32_t(pick(2)));
            ASSERT_NE(index, nullptr);
            const int segments = 1 + pick(4);
            for (int j = 0; j < segments; ++j) {
                kvdbField* field = made[size_t(pick(int(made.size())))];
                if (kvdbAddSegment(index, field, uint32_t(pick(2)) * 0x10) == nullptr)
                    kvdbAddSegment(index, field, 0);
            }
            if (PtrArrayCount(index->segments) == 0)
                kvdbDeleteIndex(def, k);
        }
        create(def);
        if (testing::Test::HasFatalFailure())
            return;

        kvdbTable* t = table("gen");
        ASSERT_EQ(kvdbTableOpenInternal(t, 0), 0) << kvdbGetError(t);
        ++opened;
        EXPECT_EQ(t->createMode, tableload::read_back(def));
        tableload::expect_same_fields(def, t);
        for (int32_t i = 0; i < PtrArrayCount(def->fields) && i < PtrArrayCount(t->fields); ++i) {
            SCOPED_TRACE(testing::Message() << "field " << i);
            kvdbField* want = kvdbFieldGet(def, i);
            kvdbField* got = kvdbFieldGet(t, i);
            EXPECT_EQ(kvdbFieldGetPrecision(got), kvdbFieldGetPrecision(want));
            EXPECT_EQ(kvdbFieldGetScale(got), kvdbFieldGetScale(want));
            EXPECT_EQ(kvdbFieldGetOption(got), kvdbFieldGetOption(want));
            uint32_t wantLength = 0, gotLength = 0;
            const uint8_t* wantBytes = kvdbFieldGetDefault(want, &wantLength);
            const uint8_t* gotBytes = kvdbFieldGetDefault(got, &gotLength);
            ASSERT_EQ(gotLength, wantLength);
            if (wantLength > 0) {
                ASSERT_NE(gotBytes, nullptr);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(gotBytes), gotLength),
                          std::string(reinterpret_cast<const char*>(wantBytes), wantLength));
            }
        }
        tableload::expect_same_indexes(def, t);
        if (testing::Test::HasFatalFailure())
            return;
        // the stored IFIL is the one the create was given
        const IFIL* a = def->ifil;
        const IFIL* b = t->ifil;
        EXPECT_EQ(b->dreclen, a->dreclen);
        ASSERT_EQ(b->dnumidx, a->dnumidx);
        for (int i = 0; i < a->dnumidx; ++i) {
            EXPECT_EQ(b->iidxarr[i].ikeylen, a->iidxarr[i].ikeylen);
            EXPECT_EQ(b->iidxarr[i].ikeydup, a->iidxarr[i].ikeydup);
            ASSERT_EQ(b->iidxarr[i].inumseg, a->iidxarr[i].inumseg);
            for (int j = 0; j < a->iidxarr[i].inumseg; ++j) {
                EXPECT_EQ(b->iidxarr[i].isegarr[j].soffset, a->iidxarr[i].isegarr[j].soffset);
                EXPECT_EQ(b->iidxarr[i].isegarr[j].slength, a->iidxarr[i].isegarr[j].slength);
                EXPECT_EQ(b->iidxarr[i].isegarr[j].segmode, a->iidxarr[i].isegarr[j].segmode);
            }
        }
        kvdbEngCloseFiles(t->dataFile);
        t->isOpen = 0;
    }
    EXPECT_EQ(opened, seeds);
}

} // namespace
