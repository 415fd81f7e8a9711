// The conversion matrices' CSV files: where they lie and a line's cells.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace csvfix {

// The cells of one line, split at every comma (the matrices quote nothing).
inline std::vector<std::string> cells(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');)
        out.push_back(cell);
    return out;
}

// A CSV file of the table-interface tests' folder.
inline std::filesystem::path path(const char* file)
{
    return std::filesystem::path(KV_TABLEAPI_TEST_DIR) / file;
}

} // namespace csvfix
