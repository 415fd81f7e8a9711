#include "record_builder.h"

#include <cstdio>

#include "base/ascii_case.h"

namespace exprtest {

uint32_t Record::alignment(uint16_t t)
{
    if (t == KV_TIMES_MS) return 8;
    if (t == KV_TIME_MS) return 4;
    switch (t & 7) {
    case 1: return 2;
    case 3: return 4;
    case 4: case 7: return 8;
    default: return 1;
    }
}

bool Record::hidden(const Field& f)
{
    return (f.type == KV_ARRAY && (kvAsciiCaseCmp(f.name.c_str(), "$NULFLD$") == 0 ||
                                   kvAsciiCaseCmp(f.name.c_str(), "$DELFLD$") == 0)) ||
           (f.type == KV_INT8 && kvAsciiCaseCmp(f.name.c_str(), "$ROWID$") == 0);
}

void Record::build()
{
    // the null bitmap from the visible fields marked NULL
    std::vector<uint8_t> bitmap;
    int ordinal = 0;
    for (const Field& f : fields_) {
        if (hidden(f)) continue;
        if (bitmap.size() <= size_t(ordinal / 8)) bitmap.resize(ordinal / 8 + 1);
        if (f.null) bitmap[ordinal / 8] |= uint8_t(1u << (ordinal % 8));
        ++ordinal;
    }
    layout_.assign(16 + 6 * fields_.size(), 0);
    names_.clear();
    image_.clear();
    offsets_.clear();
    bool in_fixed = true;
    fixed_ = 0;
    for (size_t i = 0; i < fields_.size(); ++i) {
        Field& f = fields_[i];
        if (kvAsciiCaseCmp(f.name.c_str(), "$NULFLD$") == 0 && f.type == KV_ARRAY) {
            if (f.length == 0) f.length = uint16_t(bitmap.empty() ? 1 : bitmap.size());
            f.value = bitmap;
        }
        if (variable(f.type) && in_fixed) {
            in_fixed = false;
            fixed_ = uint32_t(image_.size());
        }
        if (in_fixed)
            while (image_.size() % alignment(f.type) != 0) image_.push_back(0);
        offsets_.push_back(uint32_t(image_.size()));
        std::vector<uint8_t> v = f.value;
        uint32_t length = f.length;
        switch (f.type) {
        case KV_STRING: v.push_back(delimiter_); break;
        case KV_FSTRING: v.resize(length, delimiter_); break;
        case KV_FPSTRING: case KV_PSTRING: v.insert(v.begin(), uint8_t(v.size())); break;
        case KV_F2STRING: case KV_2STRING: {
            auto p = bytes_of(uint16_t(v.size()));
            v.insert(v.begin(), p.begin(), p.end());
            break;
        }
        case KV_F4STRING: case KV_4STRING: {
            auto p = bytes_of(int32_t(v.size()));
            v.insert(v.begin(), p.begin(), p.end());
            break;
        }
        default: {
            int32_t size = kvfldsize(f.type, length);
            if (size > 0) {
                length = uint16_t(size);
                v.resize(size_t(size), 0);
            }
        }
        }
        image_.insert(image_.end(), v.begin(), v.end());
        uint8_t* e = &layout_[16 + 6 * i];
        std::memcpy(e, &length, 2);
        std::memcpy(e + 2, &f.type, 2);
        if (f.name.empty()) {
            names_.push_back(1);
        } else {
            names_.push_back(uint8_t(f.name.size() + 2));
            names_.insert(names_.end(), f.name.begin(), f.name.end());
            names_.push_back(0);
        }
    }
    if (in_fixed) fixed_ = uint32_t(image_.size());
    layout_[0] = 2;
    layout_[1] = 8;
    layout_[2] = delimiter_;
    layout_[3] = ' ';
    uint32_t words[3] = {uint32_t(layout_.size()), uint32_t(fields_.size()),
                         uint32_t(fields_.size())};
    std::memcpy(&layout_[4], words, sizeof words);
    names_.push_back(0);   // a spare byte: the walk stops before it
}

void Record::bind(ExprNode* tree, uint32_t record_length)
{
    ExprRecordInfo* info = ExprTreeRecordInfo(tree);
    if (info == nullptr) return;
    info->record = image_.data();
    info->recordLength = record_length == UINT32_MAX ? uint32_t(image_.size()) : record_length;
    info->fixedLength = fixed_;
    info->rowIdAddress = nullptr;
    for (uint32_t i = 0; i < info->slotCount && i < offsets_.size(); ++i) {
        info->slots[i].address = image_.data() + offsets_[i];
        if (fields_[i].type == KV_INT8 && kvAsciiCaseCmp(fields_[i].name.c_str(), "$ROWID$") == 0)
            info->rowIdAddress = info->slots[i].address;
    }
}

ExprNode* compile(const Record& r, const std::string& text, int32_t* status)
{
    ExprNode* tree = nullptr;
    int32_t s = ExprParse(r.layout(), r.names(), text.data(), uint32_t(text.size()), &tree);
    if (status != nullptr) *status = s;
    return tree;
}

std::string dump(const ExprNode* tree)
{
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    ExprDumpTreeTo(tree, out);
    std::fclose(out);
    std::string s(buffer, size);
    std::free(buffer);
    return s;
}

}  // namespace exprtest
