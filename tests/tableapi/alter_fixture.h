// What the alter tests share: a "stock" table made through the table
// interface's own create, filled with records whose values a std::map
// model keeps, and a reader that walks the table by every index and
// compares each record with the model.
//
//   fields  0 id    KV_INT4U        unique index "<name>_id" (first index,
//                                   in the data file's index file)
//           1 qty   KV_INT4         duplicates index "<name>_qty" in an index
//                                   file of its own (index 2)
//           2 price KV_MONEY
//           3 label KV_STRING 32    duplicates index "<name>_label" (index 1,
//                                   shares the first index's file)
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "database_fixture.h"
#include "isam/isam.h"
#include "tableapi/alter.h"
#include "tableapi/eng_calls.h"
#include "tableapi/fieldget.h"
#include "tableapi/fieldset.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"
#include "tableapi/tablemaint.h"

namespace alterfix {

struct Row {
    std::string label;
    int32_t qty = 0;
    int32_t price = 0;
};
using Model = std::map<uint32_t, Row>;

constexpr int32_t kId = 0;
constexpr int32_t kQty = 1;
constexpr int32_t kPrice = 2;
constexpr int32_t kLabel = 3;

class AlterTest : public dbfix::DatabaseTest {
protected:
    void TearDown() override
    {
        kvdbEngineCallsReset();
        dbfix::DatabaseTest::TearDown();
    }

    // The stock table of parent created with createMode, filled with rows
    // records and opened. With ownFile the qty index has a file of its own.
    kvdbTable* stock(void* parent, const char* name, uint32_t createMode = 0, int rows = 20,
                     bool ownFile = true)
    {
        kvdbTable* t = table(parent);
        kvdbField* id = kvdbAddField(t, "id", KV_INT4U, 4);
        kvdbField* qty = kvdbAddField(t, "qty", KV_INT4, 4);
        kvdbAddField(t, "price", KV_MONEY, 4);
        kvdbField* label = kvdbAddField(t, "label", KV_STRING, 32);
        const std::string n(name);
        kvdbAddSegment(kvdbAddIndex(t, (n + "_id").c_str(), 0, 0, 0), id, 1);
        kvdbAddSegment(kvdbAddIndex(t, (n + "_label").c_str(), 0, 1, 0), label, 12);
        kvdbIndex* byQty = kvdbAddIndex(t, (n + "_qty").c_str(), 0, 1, 0);
        kvdbAddSegment(byQty, qty, 1);
        if (ownFile) {
            EXPECT_EQ(kvdbIndexSetFileName(byQty, nullptr, (n + "_qty").c_str()), 0);
        }
        EXPECT_EQ(kvdbCreateTable(t, name, createMode), 0) << kvdbGetError(t);
        EXPECT_EQ(kvdbOpenTable(t, name, 0), 0) << kvdbGetError(t);
        fill(t, rows);
        return t;
    }

    void fill(kvdbTable* t, int rows)
    {
        kvdbRecord* r = kvdbRecordAlloc(t);
        for (uint32_t k = 1; k <= uint32_t(rows); ++k) {
            Row row{"item" + std::to_string(k % 7) + "-" + std::to_string(k), int32_t(k * 3 % 11) - 5,
                    int32_t(k * 125)};
            EXPECT_EQ(kvdbRecordClear(r), 0);
            EXPECT_EQ(kvdbRecordSetFieldAsUnsigned(r, kId, k), 0);
            EXPECT_EQ(kvdbRecordSetFieldAsString(r, kLabel, row.label.c_str()), 0);
            EXPECT_EQ(kvdbRecordSetFieldAsSigned(r, kQty, row.qty), 0);
            EXPECT_EQ(kvdbRecordSetFieldAsSigned(r, kPrice, row.price), 0);
            EXPECT_EQ(kvdbRecordWrite(r), 0) << kvdbGetError(t);
            model_[k] = row;
        }
        kvdbRecordFree(r);
    }

    // The four stored bytes of a 4-byte field, as an integer.
    static int32_t raw4(kvdbRecord* r, int32_t n)
    {
        uint8_t bytes[8] = {};
        kvdbRecordGetFieldAsBinary(r, n, bytes, sizeof bytes);
        int32_t value = 0;
        std::memcpy(&value, bytes, 4);
        return value;
    }

    // Every record read through each of the table's indexes matches the
    // model: the same ids and each record's label and qty (the qty as its
    // four stored bytes). The field numbers say where the values are now
    // (-1: that field is gone).
    ::testing::AssertionResult matches(kvdbTable* t, int32_t label = kLabel, int32_t qty = kQty)
    {
        kvdbRecord* r = kvdbRecordAlloc(t);
        const int32_t indexes = kvdbGetTableIndexCount(t);
        if (r == nullptr || indexes < 1)
            return ::testing::AssertionFailure() << "no record or no index";
        for (int32_t x = 0; x < indexes; ++x) {
            if (kvdbRecordSetIndex(r, x) != 0) {
                kvdbRecordFree(r);
                return ::testing::AssertionFailure() << "index " << x;
            }
            Model seen;
            int32_t code = kvdbRecordFirst(r);
            for (; code == 0; code = kvdbRecordNext(r)) {
                uint32_t id = 0;
                kvdbRecordGetFieldAsUnsigned(r, kId, &id);
                Row row;
                if (label >= 0) {
                    char text[256] = {};
                    kvdbRecordGetFieldAsString(r, label, text, sizeof text);
                    row.label = text;
                }
                if (qty >= 0)
                    row.qty = raw4(r, qty);
                seen[id] = row;
            }
            if (code != 101) {
                kvdbRecordFree(r);
                return ::testing::AssertionFailure() << "index " << x << " walk ends with " << code;
            }
            if (seen.size() != model_.size()) {
                kvdbRecordFree(r);
                return ::testing::AssertionFailure()
                       << "index " << x << ": " << seen.size() << " records, model " << model_.size();
            }
            for (const auto& [id, row] : model_) {
                const Row& got = seen[id];
                if ((label >= 0 && got.label != row.label) || (qty >= 0 && got.qty != row.qty)) {
                    kvdbRecordFree(r);
                    return ::testing::AssertionFailure() << "index " << x << " record " << id << ": "
                                                         << got.label << "/" << got.qty;
                }
            }
        }
        kvdbRecordFree(r);
        return ::testing::AssertionSuccess();
    }

    static kvdbField* field(kvdbTable* t, const char* name) { return kvdbFieldGetByName(t, name); }

    Model model_;
};

} // namespace alterfix
