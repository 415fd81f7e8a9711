// Every cell of the getter matrix: each field type of one table through
// each of the sixteen getters, the code transcribed into
// field_get_matrix.csv.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tableapi/csv_cells.h"
#include "tableapi/field_get_fixture.h"

namespace {

std::filesystem::path matrix_path()
{
    return csvfix::path("field_get_matrix.csv");
}

class FieldGetMatrix : public getfix::FieldGetTest {};

TEST_F(FieldGetMatrix, EveryTypeThroughEveryGetter)
{
    store_matrix_values();
    std::ifstream in(matrix_path());
    ASSERT_TRUE(in) << matrix_path();
    std::vector<std::string> header;
    std::vector<bool> seen(getfix::kEveryType.size(), false);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> cells = csvfix::cells(line);
        if (header.empty()) {
            header = cells;
            ASSERT_EQ(header.size(), getfix::getters().size() + 2);
            for (size_t g = 0; g < getfix::getters().size(); ++g)
                ASSERT_EQ(header[g + 1], getfix::getters()[g].name);
            continue;
        }
        ASSERT_EQ(cells.size(), header.size()) << line;
        const auto type = uint32_t(std::stoul(cells[0]));
        const int32_t n = col(type);
        seen[size_t(n)] = true;
        for (size_t g = 0; g < getfix::getters().size(); ++g) {
            const int32_t expected = std::stoi(cells[g + 1]);
            EXPECT_EQ(getfix::getters()[g].call(r_, n), expected)
                << "type " << type << " through " << getfix::getters()[g].name;
        }
    }
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_TRUE(seen[i]) << "no row for type " << getfix::kEveryType[i].type;
}

} // namespace
