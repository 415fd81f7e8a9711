// Every setter into a field of every type: the code of each cell as the
// matrix file says; on success the record and field marked changed and the
// field not null, on a failure the field's bytes, the marks and the null
// bit as they were and the code stored as the session's last error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "field_set_fixture.h"
#include "tableapi/record.h"

namespace {

class FieldSetMatrix : public recfix::RecordTest {};

// What a setter may change: the field's value, its slot's and the record's
// changed flags and the field's null bit.
struct FieldState {
    std::vector<uint8_t> value;
    uint32_t slotChanged;
    uint32_t recordChanged;
    uint32_t null;
    bool operator==(const FieldState&) const = default;
};

FieldState state_of(kvdbRecord* r, int32_t n)
{
    RecordFieldSlot* slot = kvdbRecordSlot(r, n);
    FieldState s{{}, slot->changed, r->isChanged, kvdbRecordIsFieldNull(r, n)};
    if (slot->data != nullptr)
        s.value.assign(slot->data, slot->data + slot->currentLength);
    return s;
}

TEST_F(FieldSetMatrix, EveryCell)
{
    const setfix::Matrix m = setfix::load_matrix("field_set_matrix.csv");
    ASSERT_EQ(m.setters.size(), 16u);
    ASSERT_GE(m.rows.size(), 30u);
    kvdbTable* t = open_table("matrix", setfix::columns_of(m), KVDB_CREATE_VARIABLE);
    ASSERT_NE(t, nullptr);
    setfix::hook_unlisted(t, m);
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_NE(r, nullptr);
    const setfix::Values values;
    for (size_t row = 0; row < m.rows.size(); ++row) {
        const setfix::MatrixRow& mr = m.rows[row];
        const int32_t n = int32_t(row);
        for (size_t col = 0; col < m.setters.size(); ++col) {
            SCOPED_TRACE(mr.name + " by " + m.setters[col]);
            ASSERT_EQ(kvdbRecordClear(r), 0);
            ASSERT_EQ(kvdbRecordClearField(r, n), 0);   // null, as a cleared field is
            ASSERT_EQ(kvdbRecordSetChanged(r, 0), 0);
            kvdbRecordSlot(r, n)->changed = 0;
            const FieldState before = state_of(r, n);
            EXPECT_EQ(before.null, 1u);
            session_->lastError = 0;
            const int32_t code = setfix::call_setter(m.setters[col], r, n, values, mr.text);
            EXPECT_EQ(code, mr.codes[col]);
            const FieldState after = state_of(r, n);
            if (code == 0) {
                EXPECT_EQ(after.slotChanged, 1u);
                EXPECT_EQ(after.recordChanged, 1u);
                EXPECT_EQ(after.null, 0u);
                EXPECT_EQ(session_->lastError, 0u);
            } else {
                EXPECT_TRUE(after == before);
                EXPECT_EQ(session_->lastError, uint32_t(code));
            }
        }
    }
}

} // namespace
