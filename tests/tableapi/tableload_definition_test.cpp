// Index objects and DODAs made from what a set the engine created stores:
// the one-block IFIL copy, the index names (stored, or "<name>_<k>" with k
// counting the hidden indexes), the field a stored segment names, the DODA
// of a layout image and name list, the partition index and the dictionary
// path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/ifil_build.h"
#include "tableapi/codes.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/tableload.h"
#include "tableload_fixture.h"

namespace {

using tableload::inst;

class TableLoadDefinition : public tableload::TableLoadTest {
protected:
    // What the open does before it loads the index objects, step by step:
    // the data file with its indexes, the stored DODA and IFIL, the fields.
    void load_by_hand(kvdbTable* t)
    {
        const std::string name = file(t->physicalName);
        int16_t file = -1;
        ASSERT_EQ(kvdbOpenDataFile(t, name.c_str(), kvdbTableEngineFileMode(0), nullptr, ".dat",
                                   &file, 0),
                  0)
            << inst().isamerr_cod;
        t->dataFile = file;
        t->isOpen = 1;
        void* doda = nullptr;
        int32_t length = 0;
        ASSERT_EQ(kvdbEngReadDoda(file, &doda, &length), 0);
        t->doda = static_cast<DODA*>(doda);
        t->dodaSize = uint32_t(length);
        t->dodaCount = 0;
        while (t->doda[t->dodaCount].fend != kDodaEnd)
            ++t->dodaCount;
        ASSERT_EQ(kvdbEngGetFileInfo(file, 0, &t->fixedLength), 0);
        IFIL* ifil = nullptr;
        ASSERT_EQ(kvdbReadIfil(file, &ifil, &length), 0);
        t->ifil = ifil;
        t->ifilBlockSize = uint32_t(length);
        ASSERT_EQ(kvdbTableFieldsFromDoda(t, true), 0);
    }
    static std::vector<std::string> index_names(const kvdbTable* t)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < PtrArrayCount(t->indexes); ++i)
            out.emplace_back(static_cast<kvdbIndex*>(PtrArrayGet(t->indexes, i))->name);
        return out;
    }
};

bool inside(const void* p, const void* block, size_t size)
{
    auto* b = static_cast<const uint8_t*>(block);
    auto* q = static_cast<const uint8_t*>(p);
    return q >= b && q < b + size;
}

TEST_F(TableLoadDefinition, CopyOfAnIfilIsOneBlockThatOwesNothingToTheOriginal)
{
    kvdbTable* t = table("copy");
    auto set = std::make_unique<ifilbuild::Set>();
    set->data = "dir/copy";
    set->reclen = 40;
    set->first = "id";
    set->last = "note";
    set->indexes.push_back(ifilbuild::index({{0, 4, 1}, {8, 6, 0}}, 0, "dir/copy_a"));
    set->indexes.back().name = "alpha";
    set->indexes.back().pad = 0x2A;
    set->indexes.push_back(ifilbuild::index({}, 1));
    set->indexes.push_back(ifilbuild::index({{20, 10, 0}}, 1));
    std::vector<uint8_t> collate(512);
    for (size_t i = 0; i < collate.size(); ++i)
        collate[i] = uint8_t(255 - i % 256);
    set->indexes.back().collate = collate;
    auto built = std::make_unique<ifilbuild::Built>(*set);
    const IFIL original = built->ifil;
    ASSERT_EQ(kvdbTableCopyIfil(t, &built->ifil), 0);
    // a second copy releases the first (the sanitizer build sees a leak otherwise)
    ASSERT_EQ(kvdbTableCopyIfil(t, &built->ifil), 0);
    built.reset();

    const IFIL* copy = t->ifil;
    const size_t size = t->ifilBlockSize;
    const size_t expected = sizeof(IFIL) + 3 * sizeof(IIDX) + 3 * sizeof(ISEG) +
                            sizeof("dir/copy") + sizeof("id") + sizeof("note") + sizeof("alpha") +
                            sizeof("dir/copy_a") + 512 + 1;
    EXPECT_EQ(size, expected);
    EXPECT_EQ(copy->dreclen, original.dreclen);
    EXPECT_EQ(copy->dnumidx, 3);
    EXPECT_EQ(copy->dxtdsiz, original.dxtdsiz);
    EXPECT_STREQ(copy->pfilnam, "dir/copy");
    EXPECT_STREQ(copy->rfstfld, "id");
    EXPECT_STREQ(copy->tlstfld, "note");
    for (const void* p : {static_cast<const void*>(copy->pfilnam), static_cast<const void*>(copy->iidxarr),
                          static_cast<const void*>(copy->rfstfld), static_cast<const void*>(copy->tlstfld)})
        EXPECT_TRUE(inside(p, copy, size));
    const IIDX* x = copy->iidxarr;
    EXPECT_STREQ(x[0].ridxnam, "alpha");
    EXPECT_STREQ(x[0].aidxnam, "dir/copy_a");
    ASSERT_EQ(x[0].inumseg, 2);
    EXPECT_EQ(x[0].isegarr[1].soffset, 8);
    EXPECT_EQ(x[0].isegarr[1].slength, 6);
    EXPECT_TRUE(inside(x[0].isegarr, copy, size));
    ASSERT_NE(x[0].ipadchr, nullptr);
    EXPECT_EQ(*x[0].ipadchr, 0x2A);
    EXPECT_TRUE(inside(x[0].ipadchr, copy, size));
    EXPECT_EQ(x[1].inumseg, 0);
    EXPECT_EQ(x[1].isegarr, nullptr);
    EXPECT_EQ(x[1].ridxnam, nullptr);
    EXPECT_EQ(x[1].aidxnam, nullptr);
    ASSERT_NE(x[2].ialtcol, nullptr);
    EXPECT_TRUE(inside(x[2].ialtcol, copy, size));
    EXPECT_EQ(std::memcmp(x[2].ialtcol, collate.data(), 512), 0);
    EXPECT_EQ(x[2].isegarr[0].soffset, 20);

    EXPECT_EQ(kvdbTableCopyIfil(nullptr, copy), KVDBRET_BADARG);
    EXPECT_EQ(kvdbTableCopyIfil(t, nullptr), KVDBRET_BADARG);
    EXPECT_EQ(t->ifil, copy);   // a refused copy leaves the table's IFIL
}

TEST_F(TableLoadDefinition, IndexObjectsComeBackWithTheirFlagsSegmentsAndFileNumbers)
{
    kvdbTable* def = define_orders("orders");
    create(def);
    kvdbTable* t = table("orders");
    load_by_hand(t);
    ASSERT_EQ(kvdbTableLoadDefinition(t), 0);

    EXPECT_EQ(index_names(t), (std::vector<std::string>{"byId", "byName"}));
    EXPECT_EQ(t->loadedIndexCount, 4u);
    ASSERT_NE(t->recbytIndex, nullptr);
    ASSERT_NE(t->rowidIndex, nullptr);
    EXPECT_STREQ(t->recbytIndex->name, "$RECBYT$");
    EXPECT_STREQ(t->rowidIndex->name, "$ROWID$");
    EXPECT_EQ(t->hasRecbytIndex, 1u);
    EXPECT_EQ(t->hasRowid, 1u);
    EXPECT_EQ(t->recbytFileNumber, t->dataFile + 1);
    EXPECT_EQ(t->rowidFileNumber, t->dataFile + 2);
    // the $ROWID$ key is the hidden field's 8 bytes, a segment by offset
    ASSERT_EQ(PtrArrayCount(t->rowidIndex->segments), 1);
    auto* rowidSegment = static_cast<kvdbSegment*>(PtrArrayGet(t->rowidIndex->segments, 0));
    EXPECT_EQ(rowidSegment->field, nullptr);
    EXPECT_EQ(rowidSegment->length, 8);
    EXPECT_EQ(int32_t(rowidSegment->offset), kvdbTableRowidOffset(t));

    tableload::expect_same_indexes(def, t);
    for (int32_t i = 0; i < 2; ++i) {
        auto* got = static_cast<kvdbIndex*>(PtrArrayGet(t->indexes, i));
        EXPECT_EQ(got->conditionState, -1);
        EXPECT_EQ(got->fileModeFlag, -1);
        for (int32_t j = 0; j < PtrArrayCount(got->segments); ++j)
            EXPECT_EQ(static_cast<kvdbSegment*>(PtrArrayGet(got->segments, j))->defState, -1);
    }
}

TEST_F(TableLoadDefinition, IndexNamesFollowTheOpenNameAndCountTheHiddenIndexes)
{
    const std::string longName(125, 'n');
    struct Row {
        std::string name;     // the table's name ("": its physical name)
        const char* prefix;
        bool emptyStored;
        std::vector<std::string> expected;
        int32_t code;
    };
    const Row rows[] = {
        {"", nullptr, false, {"byId", "byName"}, 0},
        {"", nullptr, true, {"orders_2", "orders_3"}, 0},
        {"alias", nullptr, false, {"alias_2", "alias_3"}, 0},
        {"", "px", false, {"px_2", "px_3"}, 0},
        {longName, nullptr, false, {longName + "_2", longName + "_3"}, 0},
        // "<name>_<k>" is made in 128 bytes
        {longName + "n", nullptr, false, {}, KVDBRET_NAMELONG},
    };
    int32_t k = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + (row.prefix != nullptr ? row.prefix : "") +
                     (row.emptyStored ? " empty" : ""));
        next_directory("r" + std::to_string(k++));
        create(define_orders("orders"), row.emptyStored);
        kvdbTable* t = table(row.name.empty() ? "orders" : row.name, "orders");
        if (row.prefix != nullptr)
            t->indexNamePrefix = kvdbStrDup(row.prefix);
        load_by_hand(t);
        EXPECT_EQ(kvdbTableLoadDefinition(t), row.code);
        if (row.code != 0) {
            EXPECT_EQ(kvdbGetError(t), row.code);
            continue;
        }
        EXPECT_EQ(index_names(t), row.expected);
        // the hidden ones keep their stored names only as the table does
        EXPECT_STREQ(t->recbytIndex->name,
                     row.name.empty() && row.prefix == nullptr ? "$RECBYT$"
                     : row.prefix != nullptr                    ? "px_0"
                                                                : (row.name + "_0").c_str());
    }
}

TEST_F(TableLoadDefinition, AStoredSegmentNamesItsFieldByOffsetLengthOrPosition)
{
    create(define_orders("orders", KVDB_CREATE_ROWID_BY_FIELD));
    kvdbTable* t = table("orders");
    load_by_hand(t);
    kvdbField* id = kvdbFieldGetByName(t, "id");
    kvdbField* name = kvdbFieldGetByName(t, "name");
    const int16_t idAt = int16_t(kvdbTableFieldOffset(t, id));
    const int16_t namePosition = int16_t(kvdbGetDodaPositionByName(t, "name"));
    const int16_t rowidPosition = int16_t(kvdbGetDodaPositionByName(t, "$ROWID$"));
    struct Row {
        ISEG segment;
        kvdbField* expected;
    };
    const Row rows[] = {
        {{idAt, 4, 1}, id},
        {{idAt, 3, 1}, nullptr},             // the length must match
        {{idAt, 3, 0x80 | 1}, id},           // unless the mode takes any length
        {{idAt, 3, 0x400}, id},
        {{namePosition, 12, 12}, name},      // by DODA position
        {{namePosition, 2, 257}, name},
        {{rowidPosition, 8, 257}, kvdbRowidMarker()},
        {{int16_t(t->dodaCount), 4, 12}, nullptr},   // a position past the DODA
        {{-1, 4, 12}, nullptr},
        {{int16_t(t->fixedLength + 40), 4, 0}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.segment.soffset << " " << row.segment.slength << " "
                                        << row.segment.segmode);
        EXPECT_EQ(kvdbTableFieldForSegment(t, &row.segment), row.expected);
    }
    EXPECT_EQ(kvdbTableFieldForSegment(nullptr, &rows[0].segment), nullptr);
    EXPECT_EQ(kvdbTableFieldForSegment(t, nullptr), nullptr);
}

TEST_F(TableLoadDefinition, ASegmentWhoseFieldIsNotInTheDodaEndsTheLoadWith4014)
{
    // the index's segment is rewritten in the IFIL read from the file, as a
    // damaged definition would hold it; the load must not reach past the DODA
    for (int16_t position : {int16_t(9), int16_t(400), int16_t(-3)}) {
        SCOPED_TRACE(position);
        next_directory("p" + std::to_string(position + 10));
        create(define_orders("orders"));
        kvdbTable* t = table("orders");
        load_by_hand(t);
        ISEG& stored = t->ifil->iidxarr[2].isegarr[0];
        stored = ISEG{position, 4, 12};
        EXPECT_EQ(kvdbTableLoadDefinition(t), KVDBRET_BADFIELD);
        EXPECT_EQ(kvdbGetError(t), KVDBRET_BADFIELD);
    }
}

TEST_F(TableLoadDefinition, NegativeKeyLengthMakesNoIndexAndAsksForARefresh)
{
    create(define_orders("orders"));
    kvdbTable* t = table("orders");
    load_by_hand(t);
    t->ifil->iidxarr[2].ikeylen = -1;
    ASSERT_EQ(kvdbTableLoadDefinition(t), 0);
    EXPECT_EQ(index_names(t), std::vector<std::string>{"byName"});
    EXPECT_EQ(static_cast<kvdbIndex*>(PtrArrayGet(t->indexes, 0))->fileNumber, t->dataFile + 4);
    EXPECT_EQ(t->refreshPending, 1u);
    EXPECT_EQ(session_->refreshPending, 1u);
    EXPECT_EQ(t->loadedIndexCount, 3u);
}

TEST_F(TableLoadDefinition, ReloadOfIndexesTakesACallersIfilOrTheStoredOne)
{
    create(define_orders("orders"));
    kvdbTable* t = table("orders");
    EXPECT_EQ(kvdbTableReloadIndexes(nullptr, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbTableReloadIndexes(t, nullptr), KVDBRET_NOTACTIVE);
    load_by_hand(t);
    ASSERT_EQ(kvdbTableReloadIndexes(t, nullptr), 0);
    EXPECT_EQ(index_names(t), (std::vector<std::string>{"byId", "byName"}));
    // a caller's IFIL with the second user index left out
    ifilbuild::Set s;
    s.data = "x";
    s.reclen = uint16_t(t->fixedLength);
    for (int i = 0; i < 3; ++i) {
        const IIDX& from = t->ifil->iidxarr[i];
        s.indexes.push_back(ifilbuild::index({{from.isegarr[0].soffset, from.isegarr[0].slength,
                                               from.isegarr[0].segmode}},
                                             from.ikeydup));
        s.indexes.back().name = from.ridxnam;
        s.indexes.back().keylen = from.ikeylen;
    }
    ifilbuild::Built built(s);
    ASSERT_EQ(kvdbTableReloadIndexes(t, &built.ifil), 0);
    EXPECT_EQ(index_names(t), std::vector<std::string>{"byId"});
    EXPECT_NE(t->ifil, &built.ifil);
    EXPECT_EQ(t->ifilBlockSize, uint32_t(sizeof(IFIL) + 3 * sizeof(IIDX) + 3 * sizeof(ISEG) + 2 +
                                         sizeof("$RECBYT$") + sizeof("$ROWID$") + sizeof("byId")));

    // without callback 18 a failed read ends the reload
    g_kvdbEngineCalls.kvGetIfil = [](int16_t, int32_t, void*) -> int32_t {
        inst().uerr_cod = 23;
        return 0;
    };
    EXPECT_EQ(kvdbTableReloadIndexes(t, nullptr), 23);
    EXPECT_EQ(PtrArrayCount(t->indexes), 0);
}

// The fields stay while the index objects are made again: each field then
// lists exactly the segments of the new index objects that use it, so a
// field delete after the reload reaches no freed segment.
TEST_F(TableLoadDefinition, AReloadOfTheIndexesLeavesTheFieldsNoFreedSegment)
{
    create(define_orders("orders"));
    kvdbTable* t = table("orders");
    load_by_hand(t);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(kvdbTableReloadIndexes(t, nullptr), 0);
        std::vector<const void*> live;
        std::vector<const kvdbIndex*> all = {t->rowidIndex, t->recbytIndex};
        for (int32_t i = 0; i < PtrArrayCount(t->indexes); ++i)
            all.push_back(static_cast<const kvdbIndex*>(PtrArrayGet(t->indexes, i)));
        for (const kvdbIndex* x : all)
            for (int32_t s = 0; x != nullptr && s < PtrArrayCount(x->segments); ++s)
                if (const auto* seg = static_cast<const kvdbSegment*>(PtrArrayGet(x->segments, s));
                    seg->field != nullptr && seg->field != kvdbRowidMarker())
                    live.push_back(seg);
        size_t listed = 0;
        for (int32_t f = 0; f < PtrArrayCount(t->fields); ++f) {
            const kvdbField* field = kvdbFieldGet(t, f);
            for (int32_t s = 0; s < PtrArrayCount(field->segments); ++s, ++listed)
                EXPECT_NE(std::find(live.begin(), live.end(), PtrArrayGet(field->segments, s)), live.end());
        }
        EXPECT_EQ(listed, live.size());
    }
    EXPECT_EQ(kvdbDeleteField(t, 0), 0);
}

TEST_F(TableLoadDefinition, DodaOfALayoutImageAndNameListIsTheOneTheEngineBuilds)
{
    kvdbTable* def = table("mixed");
    kvdbAddField(def, "a", KV_CHAR, 1);
    kvdbAddField(def, "b", KV_INT8, 8);
    kvdbAddField(def, "c", KV_INT2, 2);
    kvdbAddField(def, "d", KV_STRING, 30);
    kvdbAddField(def, "e", KV_STRING, 10);
    create(def);
    kvdbTable* t = table("mixed");
    load_by_hand(t);
    void* image = nullptr;
    int32_t imageLength = 0;
    ASSERT_EQ(kvdbEngReadFieldList(t->dataFile, &image, &imageLength), 0);
    t->layoutImage = static_cast<uint8_t*>(image);
    t->layoutLength = uint32_t(imageLength);
    void* names = nullptr;
    int32_t namesLength = 0;
    ASSERT_EQ(kvdbEngReadFieldNames(t->dataFile, &names, &namesLength), 0);

    uint32_t total = 0;
    DODA* doda = kvdbTableDodaFromNames(t, static_cast<uint8_t*>(names), &total);
    ASSERT_NE(doda, nullptr);
    EXPECT_EQ(total, uint32_t(namesLength));
    EXPECT_EQ(t->dodaSize, uint32_t(t->dodaCount + 1) * sizeof(DODA) + total);
    for (int32_t i = 0; i < t->dodaCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(doda[i].fsymb, t->doda[i].fsymb);
        EXPECT_EQ(doda[i].fadr, t->doda[i].fadr);
        EXPECT_EQ(doda[i].ftype, t->doda[i].ftype);
        EXPECT_EQ(doda[i].flen, t->doda[i].flen);
    }
    const DODA zero = {};
    EXPECT_EQ(std::memcmp(&doda[t->dodaCount], &zero, sizeof zero), 0);
    kvdbFree(doda);

    EXPECT_EQ(kvdbTableDodaFromNames(t, nullptr, &total), nullptr);
    EXPECT_EQ(kvdbGetError(t), KVDBRET_NULLARG);
    // an item of size 0 is no name list
    std::vector<uint8_t> broken(static_cast<uint8_t*>(names), static_cast<uint8_t*>(names) + namesLength);
    broken[0] = 0;
    EXPECT_EQ(kvdbTableDodaFromNames(t, broken.data(), &total), nullptr);
    EXPECT_EQ(kvdbGetError(t), KVDBRET_BADVIEWDEF);
    // a layout whose entries describe fewer fields than it counts, or lie
    // past the image, is inconsistent: no DODA is made for it
    const uint32_t fields = rd32(t->layoutImage + 8);
    const uint32_t entries = rd32(t->layoutImage + 12);
    for (auto [word, value] : {std::pair{8u, fields + 1}, std::pair{12u, entries + 1}}) {
        wr32(t->layoutImage + word, value);
        EXPECT_EQ(kvdbTableDodaFromNames(t, static_cast<uint8_t*>(names), &total), nullptr) << word;
        EXPECT_EQ(kvdbGetError(t), KVDBRET_BADMODE) << word;
        wr32(t->layoutImage + 8, fields);
        wr32(t->layoutImage + 12, entries);
    }
    kvdbFree(names);
    kvdbFree(t->layoutImage);
    t->layoutImage = nullptr;
    EXPECT_EQ(kvdbTableDodaFromNames(t, broken.data(), &total), nullptr);
    EXPECT_EQ(kvdbGetError(t), KVDBRET_NOTACTIVE);
}

struct PartitionedFile {
    static inline uint32_t key = 0;
    static uint32_t info(int16_t file, int16_t mode)
    {
        if (mode == 33)
            return key != 0 ? 0x400000u : 0;
        if (mode == 30)
            return key;
        return kvdbEngineCallDefaults().kvGetFileInfo(file, mode);
    }
};

TEST_F(TableLoadDefinition, PartitionIndexIsTheUserIndexOfTheFilesPartitionKey)
{
    create(define_orders("orders"));
    kvdbTable* t = table("orders");
    load_by_hand(t);
    ASSERT_EQ(kvdbTableLoadDefinition(t), 0);
    g_kvdbEngineCalls.kvGetFileInfo = PartitionedFile::info;
    struct Row {
        uint32_t key;
        int32_t expected;   // the user index, -1 none
    };
    // the key numbers count $RECBYT$ and $ROWID$ before the user indexes
    for (Row row : {Row{3, 1}, Row{2, 0}, Row{0, -1}, Row{9, -1}}) {
        SCOPED_TRACE(row.key);
        PartitionedFile::key = row.key;
        kvdbTableFindPartitionIndex(t);
        EXPECT_EQ(t->partitionIndex,
                  row.expected < 0 ? nullptr : PtrArrayGet(t->indexes, row.expected));
    }
}

TEST_F(TableLoadDefinition, DictionaryPathNeedsAConnectedDatabase)
{
    kvdbTable* onSession = table("t");
    char buffer[64];
    EXPECT_EQ(kvdbTableGetDictionaryPath(onSession, "t", buffer, 63), KVDBRET_NODATABASE);
    kvdbDatabase* database = handles_.database(session_);
    EXPECT_EQ(kvdbTableGetDictionaryPath(database, "t", buffer, 63), KVDBRET_NOTACTIVE);
    database->connected = 1;
    EXPECT_EQ(kvdbTableGetDictionaryPath(database, nullptr, buffer, 63), KVDBRET_NULLARG);
    // a database without its dictionary object: the look-up's own code
    EXPECT_EQ(kvdbTableGetDictionaryPath(database, "t", buffer, 63), KVDBRET_NODICT);
    EXPECT_EQ(kvdbGetError(database), KVDBRET_NODICT);
}

} // namespace
