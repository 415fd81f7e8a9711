// The ISAM model's own answers on a small hand-worked set, so that a
// difference the random driver finds is the engine's and not the model's.
#include <gtest/gtest.h>

#include "isam/isam_model.h"

namespace {

using isammodel::Answer;
using isammodel::Bytes;
using isammodel::IsamModel;
using isammodel::KeyMode;

// 16-byte records: 'R', a u8 unique value at 1, an i32 at 4 (duplicates),
// a 4-byte text at 8 (unique, null key rule with pad '.'), a serial at 12.
isammodel::SetSpec hand_set()
{
    isammodel::SetSpec s;
    s.reclen = 16;
    s.header_bytes = 128;
    s.indexes = {
        {"u", {{1, 1, isammodel::kModeUnsigned}}, false, 0, ' ', false},
        {"dup", {{4, 4, isammodel::kModeSigned | isammodel::kModeDescending}}, true, 0, ' ', false},
        {"text", {{8, 4, isammodel::kModeUpper}}, false, 1, '.', false},
        {"serial", {{12, 4, isammodel::kModeSerial}}, false, 0, ' ', false},
    };
    return s;
}

Bytes rec(uint8_t u, int32_t v, const char* text)
{
    Bytes b(16, 0);
    b[0] = 'R';
    b[1] = u;
    for (int i = 0; i < 4; ++i) b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    for (int i = 0; i < 4; ++i) b[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(text[i]);
    return b;
}

TEST(IsamModelAnswers, PositionsSerialsKeysAndReads)
{
    IsamModel m(hand_set());
    // the first slot is 128 (a multiple of 16), then 144, 160
    EXPECT_EQ(m.add(rec(1, 5, "abcd")).pos, 128u);
    EXPECT_EQ(m.add(rec(2, 5, "....")).pos, 144u);   // no key in "text"
    Answer dup = m.add(rec(1, 7, "zzzz"));           // collides on "u"
    EXPECT_EQ(dup.code, isammodel::kDupKey);
    EXPECT_EQ(dup.file, 0);
    // the collision spent serial 3 and gave slot 160 back
    const Answer c = m.add(rec(3, -2, "ABCD"));   // collides on "text" (upper case)
    EXPECT_EQ(c.code, isammodel::kDupKey);
    EXPECT_EQ(c.file, 2);
    const Answer d = m.add(rec(4, -2, "wxyz"));
    EXPECT_EQ(d.pos, 160u);
    EXPECT_EQ(d.image[12], 5);   // serials 1, 2, then 3 and 4 spent by the failures
    EXPECT_EQ(m.keys(2).size(), 2u);

    // "dup" is descending: 5, 5, -2 in key order; duplicates by position
    EXPECT_EQ(m.read_first(1).pos, 128u);
    EXPECT_EQ(m.read_next(1).pos, 144u);
    EXPECT_EQ(m.read_next(1).pos, 160u);
    EXPECT_EQ(m.read_next(1).code, isammodel::kNoRecord);
    EXPECT_EQ(m.current_pos(), 160u);   // a failed read leaves the current record

    const Bytes five = m.raw_target(1, rec(0, 5, "...."));
    EXPECT_EQ(m.read_key(1, KeyMode::Equal, five).pos, 128u);            // the first duplicate
    EXPECT_EQ(m.read_key(1, KeyMode::GreaterOrEqual, five).pos, 128u);
    EXPECT_EQ(m.read_key(1, KeyMode::Greater, five).pos, 160u);          // past every duplicate
    EXPECT_EQ(m.read_key(1, KeyMode::LessOrEqual, five).pos, 144u);      // the last duplicate
    EXPECT_EQ(m.read_key(1, KeyMode::Less, five).code, isammodel::kNoRecord);
    const Bytes six = m.raw_target(1, rec(0, 6, "...."));
    EXPECT_EQ(m.read_key(1, KeyMode::Equal, six).code, isammodel::kNoRecord);
    EXPECT_EQ(m.read_key(1, KeyMode::GreaterOrEqual, six).pos, 128u);   // 6 sorts before 5

    // through "u" onto the record without a "text" key: next in "text" has none
    EXPECT_EQ(m.read_key(0, KeyMode::Equal, m.raw_target(0, rec(2, 0, "...."))).pos, 144u);
    uint16_t code = 0;
    EXPECT_FALSE(m.current_key(2, &code));
    EXPECT_EQ(code, isammodel::kNoKey);
    EXPECT_EQ(m.read_next(2).code, isammodel::kNoKey);

    // delete keeps the record current: next steps on from its keys, a
    // second delete and a rewrite find it gone, the next add reuses it
    EXPECT_EQ(m.read_at(128).pos, 128u);
    EXPECT_EQ(m.del().code, 0);
    EXPECT_EQ(m.read_next(0).pos, 144u);
    EXPECT_EQ(m.read_at(128).code, isammodel::kDeleted);
    EXPECT_EQ(m.read_prev(-1).code, isammodel::kNoRecord);
    EXPECT_EQ(m.read_at(128).code, isammodel::kDeleted);
    EXPECT_EQ(m.read_first(-1).pos, 144u);
    EXPECT_EQ(m.del().code, 0);
    EXPECT_EQ(m.del().code, isammodel::kDeleted);
    EXPECT_EQ(m.rewrite(rec(9, 0, "qqqq")).code, isammodel::kDeleted);
    EXPECT_EQ(m.next_position(), 144u);   // the delete stack: newest first
    EXPECT_EQ(m.add(rec(9, 0, "qqqq")).pos, 144u);
    EXPECT_EQ(m.add(rec(8, 0, "rrrr")).pos, 128u);
    EXPECT_EQ(m.add(rec(7, 0, "ssss")).pos, 176u);
}

}  // namespace
