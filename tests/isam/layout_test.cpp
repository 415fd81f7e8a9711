// Field type codes and the readers of the stored layout and name list,
// and the field slots an expression builds from them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "expr/tree.h"
#include "isam/isam.h"
#include "support/instance_guard.h"

namespace {

TEST(FieldTypes, DefaultLengths)
{
    struct { uint32_t type, length; int32_t size; } cases[] = {
        {KV_BOOL, 0, 1},    {KV_INT2, 0, 2},      {KV_INT4U, 0, 4},  {KV_DFLOAT, 0, 8},
        {KV_NUMBER, 0, 19}, {KV_CURRENCY, 0, 8},  {KV_INT8, 0, 8},   {KV_TIME_MS, 0, 8},
        {KV_TIMES_MS, 0, 8}, {KV_JSON, 0, 8},     {KV_TIMES, 0, -432}, {KV_EFLOAT, 0, -432},
        {KV_ARRAY, 0, -432}, {KV_FSTRING, 0, -432}, {177, 0, -432},  {193, 0, -432},
        {KV_STRING, 0, 0},  {KV_2STRING, 0, 0},   {0, 0, 0},         {KV_TIMES, 12, 12},
        {999, 12, 12},      {256, 0, 0},          {260, 0, 0},       {0xFFFF, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(kvfldsize(c.type, c.length), c.size) << c.type;
}

TEST(FieldTypes, Padding)
{
    EXPECT_EQ(kvfldpad(8, KV_DFLOAT, 13), 3u);
    EXPECT_EQ(kvfldpad(2, KV_INT4, 13), 1u);
    EXPECT_EQ(kvfldpad(8, KV_STRING, 13), 0u);
    EXPECT_EQ(kvfldpad(8, KV_CHARU, 13), 0u);
    EXPECT_EQ(kvfldpad(8, KV_TIMES, 13), 3u);      // class 4: the record alignment
    EXPECT_EQ(kvfldpad(4, KV_TIMES, 13), 3u);
    EXPECT_EQ(kvfldpad(8, KV_TIMES_MS, 9), 7u);
    EXPECT_EQ(kvfldpad(8, KV_TIME_MS, 9), 3u);
    EXPECT_EQ(kvfldpad(8, KV_JSON, 9), 0u);
    EXPECT_EQ(kvfldpad(8, 300, 9), 0u);
    EXPECT_EQ(kvfldpad(8, KV_INT8, 29), 3u);       // by the offset modulo 16
    for (uint32_t type : {KV_INT2, KV_INT4, KV_DFLOAT, KV_TIMES_MS})
        for (uint32_t offset = 0; offset < 20; ++offset) EXPECT_EQ(kvfldpad(1, type, offset), 0u);
}

// A wide layout image with the given entries {length, type, repeats}.
std::vector<uint8_t> layout_of(std::initializer_list<RecordLayoutEntry> entries, uint32_t fields)
{
    std::vector<uint8_t> image(16 + 6 * entries.size());
    RecordLayoutDef head{2, 8, 0, ' ', uint32_t(image.size()), fields, uint32_t(entries.size())};
    std::memcpy(image.data(), &head, 16);
    std::memcpy(image.data() + 16, entries.begin(), 6 * entries.size());
    return image;
}

TEST(RecordLayout, EntryReaderStaysInsideTheImage)
{
    auto image = layout_of({{4, KV_INT4, 0, 0}, {2, KV_INT2, 2, 0}}, 4);
    auto* layout = reinterpret_cast<const RecordLayoutDef*>(image.data());
    EXPECT_EQ(kvlayoutentry(layout, 1)->type, KV_INT2);
    EXPECT_EQ(kvlayoutentry(layout, 2), nullptr);
    EXPECT_EQ(kvlayoutfield(layout, 0)->type, KV_INT4);
    EXPECT_EQ(kvlayoutfield(layout, 3)->type, KV_INT2);
    EXPECT_EQ(kvlayoutfield(layout, 4), nullptr);
    // an entry count beyond the image length
    auto* head = reinterpret_cast<RecordLayoutDef*>(image.data());
    head->entry_count = 1000;
    EXPECT_EQ(kvlayoutentry(layout, 2), nullptr);
}

TEST(RecordLayout, NameWalkerBounds)
{
    const uint8_t list[] = {3, 'a', 0, 1, 4, 'b', 'c', 0, 9, 'x'};
    FieldNameWalker w = kvfldnames(list, sizeof list);
    const char* name = nullptr;
    ASSERT_TRUE(kvfldnamenext(&w, &name));
    EXPECT_STREQ(name, "a");
    ASSERT_TRUE(kvfldnamenext(&w, &name));
    EXPECT_EQ(name, nullptr);
    ASSERT_TRUE(kvfldnamenext(&w, &name));
    EXPECT_STREQ(name, "bc");
    EXPECT_FALSE(kvfldnamenext(&w, &name));   // 9 runs past the end
    EXPECT_FALSE(kvfldnamenext(&w, &name));
    const uint8_t zero[] = {3, 'a', 0, 0, 3, 'b', 0};
    w = kvfldnames(zero, sizeof zero);
    EXPECT_TRUE(kvfldnamenext(&w, &name));
    EXPECT_FALSE(kvfldnamenext(&w, &name));   // a length byte of 0 ends the list
    EXPECT_EQ(kvfldnamelistlen(zero, 5), 3u);
}

TEST(RecordLayout, SlotsStopAtTheFieldCountAndRepeatsExpand)
{
    ScratchInstance inst;
    // the entries describe 1 + 3 + 1 fields, the head says 3
    auto image = layout_of({{4, KV_INT4, 0, 0}, {2, KV_INT2, 2, 0}, {8, KV_INT8, 0, 0}}, 3);
    auto* layout = reinterpret_cast<const RecordLayoutDef*>(image.data());
    const uint8_t names[] = {3, 'a', 0, 3, 'b', 0, 3, 'c', 0, 3, 'd', 0, 3, 'e', 0};
    ExprNode* root = ExprBuildRecordInfo(layout, names, nullptr);
    ASSERT_NE(root, nullptr);
    ExprRecordInfo* info = ExprTreeRecordInfo(root);
    EXPECT_EQ(info->slotCount, 3u);
    EXPECT_STREQ(info->slots[2].name, "c");
    EXPECT_EQ(info->slots[2].fieldType, KV_INT2);
    EXPECT_EQ(info->slots[3].name, nullptr);      // the spare slot stays zero
    EXPECT_EQ(info->slots[3].fieldType, 0);
    ExprNodeRelease(root);

    // names are counted per field with repeats expanded
    auto full = layout_of({{4, KV_INT4, 0, 0}, {2, KV_INT2, 2, 0}, {8, KV_INT8, 0, 0}}, 5);
    auto* layout5 = reinterpret_cast<const RecordLayoutDef*>(full.data());
    ExprNode* e = ExprNewFieldByName(layout5, names, "E");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->payload.constant.value.integer, 4);
    EXPECT_EQ(e->valueType, PT_NUMBER);           // the 8-byte integer field
    ExprNodeRelease(e);
    ExprNode* d = ExprNewFieldByName(layout5, names, "d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->valueType, PT_INTEGER);
    ExprNodeRelease(d);
    EXPECT_EQ(ExprNewFieldByName(layout, names, "d"), nullptr);   // past the field count
}

}  // namespace
