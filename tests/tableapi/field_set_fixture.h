// A table holding one field of each type for the setter tests: the rows of
// field_set_matrix.csv (the field type, its length, the string setter's
// text and the code of each setter), the table made from them, and the
// sixteen setters called by column with one value each.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expr/date.h"
#include "expr/number.h"
#include "expr/timestamp.h"
#include "record_fixture.h"
#include "tableapi/fields.h"
#include "tableapi/fieldset.h"

namespace setfix {

// The type that no setter lists, given by a type hook.
constexpr uint32_t kUnlisted = 7;

struct MatrixRow {
    uint32_t type;
    std::string name;
    int32_t length;
    std::string text;
    std::vector<int32_t> codes;   // one per setter column
};

struct Matrix {
    std::vector<std::string> setters;
    std::vector<MatrixRow> rows;
};

inline std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');)
        out.push_back(cell);
    return out;
}

// The CSV beside this header.
inline Matrix load_matrix(const char* file)
{
    Matrix m;
    std::ifstream in(std::filesystem::path(KV_TABLEAPI_TEST_DIR) / file);
    if (in) {
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            std::vector<std::string> cells = split(line);
            if (cells[0] == "type") {
                m.setters.assign(cells.begin() + 4, cells.end());
                continue;
            }
            MatrixRow row{uint32_t(std::stoul(cells[0])), cells[1], std::stoi(cells[2]), cells[3], {}};
            for (size_t i = 4; i < cells.size(); ++i)
                row.codes.push_back(std::stoi(cells[i]));
            m.rows.push_back(row);
        }
    }
    return m;
}

// Reports 7 as the field's type.
inline int32_t unlisted_type(void*, void* out, intptr_t, intptr_t)
{
    *static_cast<uint32_t*>(out) = kUnlisted;
    return 0;
}

// The columns of the rows: field i is row i, "f<type>"; the unlisted row a
// KV_INT4 whose type hook answers 7 (set by hook_unlisted).
inline std::vector<recfix::Column> columns_of(const Matrix& m)
{
    std::vector<recfix::Column> columns;
    for (const MatrixRow& r : m.rows)
        columns.push_back({"f" + std::to_string(r.type), r.type == kUnlisted ? KV_INT4 : r.type,
                           r.length});
    return columns;
}

inline void hook_unlisted(kvdbTable* t, const Matrix& m)
{
    for (size_t i = 0; i < m.rows.size(); ++i) {
        if (m.rows[i].type == kUnlisted)
            kvdbFieldGet(t, int32_t(i))->hooks[FieldHookType] = unlisted_type;
    }
}

// One value of each source type, as the matrix uses them.
struct Values {
    int32_t boolean = 1;
    int32_t sign = 7;
    uint32_t word = 7;
    DateValue date = 0;
    uint32_t time = 3600;
    uint32_t timeMs = 3600000;
    int32_t money = 1234;
    double real = 1.5;
    double stamp = 0;
    std::string json = "{}";
    std::vector<uint8_t> bytes = {1, 2, 3};
    int64_t big = 42;
    int64_t currency = 123456;
    NumberValue number{};
    Values()
    {
        kvdbDatePack(&date, 2026, 12, 14);
        kvdbDateTimePack(&stamp, 2026, 12, 14, 1, 0, 0);
        kvdbStringToNumber("12", &number);
    }
};

// The setter of column name with the values (the string setter with text).
inline int32_t call_setter(const std::string& name, void* r, int32_t n, const Values& v,
                           const std::string& text)
{
    ByteBuffer buffer{int32_t(v.bytes.size()), const_cast<uint8_t*>(v.bytes.data()), 0};
    if (name == "bool") return kvdbRecordSetFieldAsBool(r, n, v.boolean);
    if (name == "signed") return kvdbRecordSetFieldAsSigned(r, n, v.sign);
    if (name == "unsigned") return kvdbRecordSetFieldAsUnsigned(r, n, v.word);
    if (name == "date") return kvdbRecordSetFieldAsDate(r, n, v.date);
    if (name == "time") return kvdbRecordSetFieldAsTime(r, n, v.time);
    if (name == "timems") return kvdbRecordSetFieldAsTimeMs(r, n, v.timeMs);
    if (name == "money") return kvdbRecordSetFieldAsMoney(r, n, v.money);
    if (name == "float") return kvdbRecordSetFieldAsFloat(r, n, v.real);
    if (name == "datetime") return kvdbRecordSetFieldAsDateTime(r, n, v.stamp);
    if (name == "string") return kvdbRecordSetFieldAsString(r, n, text.c_str());
    if (name == "json") return kvdbRecordSetFieldAsJson(r, n, v.json.c_str());
    if (name == "binary") return kvdbRecordSetFieldAsBinary(r, n, v.bytes.data(), int32_t(v.bytes.size()));
    if (name == "buffer") return kvdbRecordSetFieldAsBuffer(r, n, &buffer);
    if (name == "bigint") return kvdbRecordSetFieldAsBigInt(r, n, v.big);
    if (name == "currency") return kvdbRecordSetFieldAsCurrency(r, n, v.currency);
    if (name == "number") return kvdbRecordSetFieldAsNumber(r, n, &v.number);
    ADD_FAILURE() << "no setter " << name;
    return -1;
}

} // namespace setfix
