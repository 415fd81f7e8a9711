// A table whose DODA and IFIL the builders make. The table's free releases
// them with its aux items; the aux items these tests hang on it belong to
// the handle builder, so they leave the list first.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "definition_fixture.h"
#include "tableapi/tabledef.h"

class TableDefTest : public DefinitionTest {
protected:
    void TearDown() override
    {
        if (table_ != nullptr)
            PtrArrayClear(table_->auxItems);
        DefinitionTest::TearDown();
    }

    // The hidden choices of a create, then both builds: true on success.
    bool build()
    {
        kvdbTableChooseHiddenIndexes(table_);
        return kvdbTableBuildDodaByMode(table_, 1) == 1 && kvdbTableBuildIfil(table_, 1) == 1;
    }

    using Row = std::tuple<std::string, uint16_t, uint16_t>;   // name, type, length
    std::vector<Row> doda_rows() const
    {
        std::vector<Row> rows;
        for (int32_t i = 0; i < table_->dodaCount; ++i)
            rows.emplace_back(table_->doda[i].fsymb != nullptr ? table_->doda[i].fsymb : "(null)",
                              table_->doda[i].ftype, table_->doda[i].flen);
        return rows;
    }
    const IIDX& iidx(int32_t i) const { return table_->ifil->iidxarr[i]; }
    kvdbIndex* index(const char* name, uint32_t duplicates = 0)
    {
        kvdbIndex* x = kvdbAddIndex(table_, name, 0, duplicates, 0);
        EXPECT_NE(x, nullptr) << name;
        return x;
    }
    kvdbSegment* segment(kvdbIndex* x, kvdbField* f, uint32_t mode)
    {
        kvdbSegment* s = kvdbAddSegment(x, f, mode);
        EXPECT_NE(s, nullptr);
        return s;
    }
};
