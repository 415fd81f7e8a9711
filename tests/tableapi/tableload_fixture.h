// Tables whose files the engine made from the table layer's own definition
// build: a defining table gets fields and indexes, the builders turn them
// into its DODA and IFIL, and the table's own create makes the files from
// those (creation blocks from the create mode, layout, attributes and
// defaults, pad resource) and closes them. A fresh table object of the same physical name then
// loads what the files hold.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "isam/ifilset_fixture.h"
#include "support/ifil_build.h"
#include "support/handle_builders.h"
#include "tableapi/alloc.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/tabledef.h"

namespace tableload {

using setfix::inst;

// The create-mode bits an open reads back from a set made with mode: those
// the files' mode words keep, the variable-length file, the 4-byte
// "$DELFLD$", and a bit for each hidden part the set lacks.
inline uint32_t read_back(const kvdbTable* def)
{
    const uint32_t kept = 0x1 | 0x2 | 0x4 | 0x8 | 0x80 | 0x100 | 0x2000 | 0x4000 | 0x10000;
    uint32_t mode = def->createMode & kept;
    if ((def->ifil->dfilmod & 0x4) != 0)
        mode |= 0x10;
    if ((def->createMode & 0x1000) != 0 && def->hasDeleteFlag != 0)
        mode |= 0x1000;
    mode |= def->hasDeleteFlag != 0 ? 0 : 0x200;
    mode |= def->hasNullFlags != 0 ? 0 : 0x400;
    mode |= def->hasRowid != 0 ? 0 : 0x40;
    mode |= def->hasRecbytIndex != 0 ? 0 : 0x20;
    return mode;
}

// A loaded table's user fields against its definition's: name, type,
// length, attributes and default, no change flag.
inline void expect_same_fields(const kvdbTable* def, const kvdbTable* t)
{
    ASSERT_EQ(PtrArrayCount(t->fields), PtrArrayCount(def->fields));
    for (int32_t i = 0; i < PtrArrayCount(def->fields); ++i) {
        SCOPED_TRACE(testing::Message() << "field " << i);
        auto* want = static_cast<kvdbField*>(PtrArrayGet(def->fields, i));
        auto* got = static_cast<kvdbField*>(PtrArrayGet(t->fields, i));
        EXPECT_STREQ(got->name, want->name);
        EXPECT_EQ(got->type, want->type);
        EXPECT_EQ(got->length, want->length);
        EXPECT_EQ(got->changeFlags, 0u);
        EXPECT_EQ(got->status, want->status);
        EXPECT_EQ(got->defaultKind, want->defaultKind);
        EXPECT_EQ(got->defaultLength, want->defaultLength);
    }
}

// A loaded table's user indexes against its definition's: name, flags, key
// length, engine file number (after the hidden indexes), and each segment's
// field (one of the loaded table's), mode and the offset and length the
// definition's segment rule gives; no change flag.
inline void expect_same_indexes(const kvdbTable* def, const kvdbTable* t)
{
    ASSERT_EQ(PtrArrayCount(t->indexes), PtrArrayCount(def->indexes));
    const int32_t hidden = (t->hasRecbytIndex != 0) + (t->hasRowid != 0);
    for (int32_t i = 0; i < PtrArrayCount(def->indexes); ++i) {
        SCOPED_TRACE(testing::Message() << "index " << i);
        auto* want = static_cast<kvdbIndex*>(PtrArrayGet(def->indexes, i));
        auto* got = static_cast<kvdbIndex*>(PtrArrayGet(t->indexes, i));
        EXPECT_STREQ(got->name, want->name);
        EXPECT_EQ(got->duplicates, want->duplicates);
        EXPECT_EQ(got->nullKey, want->nullKey);
        EXPECT_EQ(got->keyType, want->keyType);
        EXPECT_EQ(got->keyLength, want->keyLength);
        EXPECT_EQ(got->changeFlags, 0u);
        EXPECT_EQ(got->fileNumber, t->dataFile + 1 + hidden + i);
        ASSERT_EQ(PtrArrayCount(got->segments), PtrArrayCount(want->segments));
        for (int32_t j = 0; j < PtrArrayCount(want->segments); ++j) {
            auto* ws = static_cast<kvdbSegment*>(PtrArrayGet(want->segments, j));
            auto* gs = static_cast<kvdbSegment*>(PtrArrayGet(got->segments, j));
            ASSERT_NE(gs->field, nullptr);
            EXPECT_STREQ(gs->field->name, ws->field->name);
            EXPECT_EQ(gs->field->table, t);
            EXPECT_EQ(gs->mode, ws->mode);
            uint16_t values[3] = {};
            ASSERT_EQ(kvdbSegmentIfilValues(def, ws, values), 0);
            EXPECT_EQ(gs->offset, values[0]);
            EXPECT_EQ(gs->length, int32_t(values[1]));
            EXPECT_EQ(gs->changeFlags, 0u);
        }
    }
}

class TableLoadTest : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        kvdbEngineCallsReset();
        session_ = handles_.session();
        dir_ = log_.dir().path();
    }
    void TearDown() override
    {
        kvdbEngineCallsReset();
        for (kvdbTable* table : tables_) {
            if (table->dataFile >= 0 && table->isOpen != 0)
                kvdbEngCloseFiles(table->dataFile);
            table->isOpen = 0;
            kvdbTableFree(table);
        }
        tables_.clear();
        setfix::IsamSetTest::TearDown();
    }
    static void set_text(char** slot, const std::string& text)
    {
        kvdbFree(*slot);
        *slot = kvdbStrDup(text.c_str());
    }
    // A table object named name on the files of physical (default: name).
    kvdbTable* table(const std::string& name, const std::string& physical = "")
    {
        kvdbTable* t = kvdbTableAlloc(session_);
        EXPECT_NE(t, nullptr);
        set_text(&t->path, dir_);
        set_text(&t->name, name);
        set_text(&t->physicalName, physical.empty() ? name : physical);
        tables_.push_back(t);
        return t;
    }
    // "orders": id KV_INT4U, name KV_FSTRING 12, amount KV_INT8, code
    // KV_CHAR; id has status 7 and name the literal default "abc"; byId
    // unique on id, byName with duplicates on name + code (descending code,
    // mode 0x10 | 0).
    kvdbTable* define_orders(const std::string& physical, uint32_t createMode = 0)
    {
        kvdbTable* t = table(physical);
        t->createMode = createMode;
        kvdbField* id = kvdbAddField(t, "id", KV_INT4U, 4);
        kvdbField* name = kvdbAddField(t, "name", KV_FSTRING, 12);
        kvdbAddField(t, "amount", KV_INT8, 8);
        kvdbField* code = kvdbAddField(t, "code", KV_CHAR, 1);
        EXPECT_EQ(kvdbFieldSetStatus(id, 7), 0);
        EXPECT_EQ(kvdbFieldSetDefault(name, reinterpret_cast<const uint8_t*>("abc"), 3), 0);
        kvdbIndex* byId = kvdbAddIndex(t, "byId", 0, 0, 0);
        kvdbIndex* byName = kvdbAddIndex(t, "byName", 0, 1, 1);
        EXPECT_NE(kvdbAddSegment(byId, id, 1), nullptr);
        EXPECT_NE(kvdbAddSegment(byName, name, 0), nullptr);
        EXPECT_NE(kvdbAddSegment(byName, code, 0x10), nullptr);
        return t;
    }
    // Builds the definition's DODA and IFIL and makes the set on disk; with
    // emptyNames the user indexes are stored without names.
    void create(kvdbTable* t, bool emptyNames = false)
    {
        kvdbTableChooseHiddenIndexes(t);
        ASSERT_EQ(kvdbTableBuildDodaByMode(t, 1), 1);
        ASSERT_EQ(kvdbTableBuildIfil(t, 1), 1);
        IFIL* ifil = t->ifil;
        const int32_t hidden = (t->hasRecbytIndex != 0) + (t->hasRowid != 0);
        std::vector<char*> names;
        for (int32_t i = hidden; emptyNames && i < ifil->dnumidx; ++i) {
            names.push_back(ifil->iidxarr[i].ridxnam);
            ifil->iidxarr[i].ridxnam = nullptr;
        }
        ASSERT_EQ(kvdbTableCreateFiles(t), 0) << kvdbGetError(t) << " " << inst().isamerr_cod;
        for (size_t k = 0; k < names.size(); ++k)
            ifil->iidxarr[size_t(hidden) + k].ridxnam = names[k];
    }

    // A set the ISAM layer made, with nothing of the table layer: 24-byte
    // records, one unique index on the first four bytes, and the count
    // entries of doda as its stored layout when given.
    void create_plain(const std::string& name, const DODA* doda = nullptr, int32_t count = 0)
    {
        ifilbuild::Set s;
        s.data = file(name);
        s.reclen = 24;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0));
        ifilbuild::Built built(s);
        ASSERT_EQ(kvCreateIfil(&built.ifil), 0) << inst().isamerr_cod;
        if (doda != nullptr) {
            ASSERT_EQ(kvPutDoda(built.ifil.tfilno, doda, count), 0) << inst().uerr_cod;
        }
        ASSERT_EQ(kvCloseIfil(&built.ifil), 0);
    }

    // Tables made from here on keep their files in a new directory under
    // the working one, so a name can be created again.
    void next_directory(const std::string& name)
    {
        dir_ = log_.dir().path() + "/" + name;
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
    HandleBuilder handles_;
    kvdbSession* session_ = nullptr;
    std::vector<kvdbTable*> tables_;
};

} // namespace tableload
