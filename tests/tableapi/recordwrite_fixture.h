// Tables for the write, delete and lock tests: a definition of chosen
// columns and indexes (and an identity field) made through the table's own
// create and opened, field values set through the slot writers, and what
// the data file holds read back through the ISAM calls directly (a
// physical scan, decoded by the independent image codec), so nothing here
// depends on the record layer's own reads.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "tableapi/record_fixture.h"
#include "tableapi/recordwrite.h"

namespace rwfix {

using recfix::Column;

struct Index {
    std::string name;
    std::vector<int32_t> fields;
    uint32_t duplicates = 0;
};

inline const uint8_t* bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

class RecordWriteTest : public recfix::RecordTest {
protected:
    // Creates the table (identity: the identity field's name, or null) and
    // opens it; null on a failure.
    kvdbTable* open_defined(const std::string& name, const std::vector<Column>& columns,
                            const std::vector<Index>& indexes, uint32_t createMode = 0,
                            const char* identity = nullptr)
    {
        kvdbTable* def = kvdbTableAlloc(session_);
        set_text(&def->path, dir_);
        for (const Column& c : columns)
            EXPECT_NE(kvdbAddField(def, c.name.c_str(), c.type, c.length), nullptr) << c.name;
        for (const Index& x : indexes) {
            kvdbIndex* index = kvdbAddIndex(def, x.name.c_str(), 0, x.duplicates, 0);
            EXPECT_NE(index, nullptr) << x.name;
            for (int32_t f : x.fields)
                EXPECT_NE(kvdbAddSegment(index, kvdbFieldGet(def, f), 0), nullptr) << x.name;
        }
        if (identity != nullptr) {
            EXPECT_EQ(kvdbSetTableIdentityField(def, identity, 1, 1), 0);
        }
        const int32_t created = kvdbCreateTable(def, name.c_str(), createMode);
        EXPECT_EQ(created, 0) << session_->lastError;
        kvdbTableFree(def);
        if (created != 0)
            return nullptr;
        kvdbTable* t = table(name);
        const int32_t opened = kvdbTableOpenInternal(t, 0);
        EXPECT_EQ(opened, 0) << name;
        return opened == 0 ? t : nullptr;
    }
    // A new record, cleared.
    kvdbRecord* fresh(kvdbTable* t)
    {
        kvdbRecord* r = kvdbRecordAlloc(t);
        EXPECT_NE(r, nullptr);
        if (r != nullptr) {
            EXPECT_EQ(kvdbRecordClear(r), 0);
        }
        return r;
    }
    // Field n := value (a fixed-size field takes the value's bytes, a text
    // field the text), not null, the record changed.
    static void put(kvdbRecord* r, int32_t n, const std::string& value)
    {
        RecordFieldSlot* slot = kvdbRecordSlot(r, n);
        ASSERT_NE(slot, nullptr) << n;
        int32_t code = 0;
        if (kvdbSlotIsFixedSizeType(slot->type)) {
            ASSERT_EQ(int32_t(value.size()), slot->definedLength) << n;
            std::memcpy(slot->data, value.data(), value.size());
        } else if (slot->type == KV_FSTRING || slot->type == KV_FPSTRING) {
            code = kvdbSlotPutString(slot, bytes(value), int32_t(value.size()), ' ', ' ', false);
        } else {
            code = kvdbSlotPutVarString(r, slot, bytes(value), int32_t(value.size()));
        }
        ASSERT_EQ(code, 0) << n;
        kvdbRecordClearNullFlag(r, slot);
        ASSERT_EQ(kvdbRecordSetChanged(r, 1), 0);
    }
    static std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
    // Every active record of the data file by its offset, read physically.
    static std::map<uint64_t, std::vector<uint8_t>> stored(kvdbTable* t)
    {
        std::map<uint64_t, std::vector<uint8_t>> out;
        const bool variable = kvdbTableHasVarRecords(t);
        std::vector<uint8_t> buffer(1 << 16);
        for (bool first = true;; first = false) {
            uint32_t length = uint32_t(buffer.size());
            int16_t code = variable ? (first ? kvReadFirstVar(t->dataFile, buffer.data(), &length)
                                             : kvReadNextVar(t->dataFile, buffer.data(), &length))
                                    : (first ? kvReadFirst(t->dataFile, buffer.data())
                                             : kvReadNext(t->dataFile, buffer.data()));
            if (code != 0) {
                EXPECT_EQ(code, 101);
                return out;
            }
            if (!variable)
                length = t->fixedLength;
            const uint64_t offset = kvGetCurrentPos(t->dataFile);
            out[offset] = std::vector<uint8_t>(buffer.begin(), buffer.begin() + length);
        }
    }
    // The user field values of a stored image, as the codec reads them.
    static std::vector<recimage::Value> values(kvdbTable* t, const std::vector<uint8_t>& image)
    {
        std::vector<recimage::Value> out;
        EXPECT_TRUE(recimage::decode(codec_layout(t), image.data(), image.size(), &out));
        return out;
    }
};

} // namespace rwfix
