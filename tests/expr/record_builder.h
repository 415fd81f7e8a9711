// Test records for the expression language: a layout from a compact field
// list, laid out with the builder's own offsets (fixed fields aligned by
// type class, length prefixes, delimiters after strings, a $NULFLD$
// bitmap filled from the fields marked NULL, $ROWID$), the stored layout
// and name-list images, and the binding of a compiled tree's slots by
// those offsets.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/instance.h"
#include "expr/parser.h"
#include "expr/value_stack.h"
#include "expr/tree.h"
#include "isam/isam.h"

namespace exprtest {

struct Field {
    Field(std::string n, uint16_t t, uint16_t len = 0, std::vector<uint8_t> v = {},
          bool is_null = false)
        : name(std::move(n)), type(t), length(len), value(std::move(v)), null(is_null)
    {
    }
    std::string name;           // empty: a field without a name
    uint16_t type;
    uint16_t length;            // 0: the type's default
    std::vector<uint8_t> value; // the bytes of the value (prefix and delimiter added here)
    bool null;
};

template <typename T>
std::vector<uint8_t> bytes_of(T v)
{
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
inline std::vector<uint8_t> text(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

class Record {
public:
    explicit Record(std::vector<Field> fields, uint8_t delimiter = 0)
        : fields_(std::move(fields)), delimiter_(delimiter)
    {
        build();
    }

    Field& field(size_t i) { return fields_[i]; }
    // Lays the record out again after values changed.
    void build();

    const RecordLayoutDef* layout() const
    {
        return reinterpret_cast<const RecordLayoutDef*>(layout_.data());
    }
    const uint8_t* names() const { return names_.data(); }
    std::vector<uint8_t>& image() { return image_; }
    uint32_t offset(size_t i) const { return offsets_[i]; }
    uint32_t fixed_length() const { return fixed_; }

    // Binds the slots of a compiled tree to this record's image, as record
    // binding does: addresses by offset, the lengths, the row id.
    void bind(ExprNode* tree, uint32_t record_length = UINT32_MAX);

private:
    static bool variable(uint16_t t)
    {
        return t == KV_STRING || t == KV_PSTRING || t == KV_2STRING || t == KV_4STRING;
    }
    static uint32_t alignment(uint16_t t);
    static bool hidden(const Field& f);

    std::vector<Field> fields_;
    uint8_t delimiter_;
    std::vector<uint8_t> layout_, names_, image_;
    std::vector<uint32_t> offsets_;
    uint32_t fixed_ = 0;
};

// The instance's value stack for the length of a test; freed as engine
// stop frees it.
class StackScope {
public:
    StackScope() { ready_ = ExprStackReady() == 0; }
    ~StackScope() { kvevalbuffree(&kvCur().exprStack); }
    StackScope(const StackScope&) = delete;
    StackScope& operator=(const StackScope&) = delete;
    bool ready() const { return ready_; }

private:
    bool ready_;
};

// Parses against the record's layout; the status through *status.
ExprNode* compile(const Record& r, const std::string& text, int32_t* status = nullptr);
// The dump of a tree as text.
std::string dump(const ExprNode* tree);

}  // namespace exprtest
