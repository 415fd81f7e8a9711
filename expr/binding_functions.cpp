// What reads the bound record directly: the null tests and the record
// functions ROWID and FIELD.
#include <cstring>

#include "expr/eval.h"
#include "expr/number.h"
#include "expr/rules.h"
#include "expr/value_stack.h"

namespace {

uint16_t null_test(ExprNode* node, ExprRecordInfo* info, bool want_null)
{
    const int64_t n = node == nullptr ? 0 : node->payload.constant.value.integer;
    if (info == nullptr || n < 0 || n >= info->slotCount) {
        ExprStackPushInteger(0);
        return 10;
    }
    const bool is_null = ExprFieldIsNull(info, static_cast<int32_t>(n)) != 0;
    return static_cast<uint16_t>(ExprStackPushInteger(is_null == want_null ? 1 : 0));
}

}  // namespace

uint16_t ExprEvalIsNull(ExprNode* node, ExprRecordInfo* info)
{
    return null_test(node, info, true);
}

uint16_t ExprEvalNotNull(ExprNode* node, ExprRecordInfo* info)
{
    return null_test(node, info, false);
}

// The 8-byte row id at its bound place; a row id that the image cuts short
// is a field beyond the record end.
uint16_t ExprFn_ROWID(ExprRecordInfo* info, int32_t arg_count)
{
    (void)arg_count;
    if (info == nullptr || info->rowIdAddress == nullptr) return 15;
    if (info->record == nullptr || info->rowIdAddress < info->record) return 12;
    const auto at = static_cast<uint64_t>(info->rowIdAddress - info->record);
    if (at > info->recordLength || info->recordLength - at < 8) return 12;
    int64_t id;
    std::memcpy(&id, info->rowIdAddress, sizeof id);
    NumberValue n;
    if (int32_t c = kvdbBigIntToNumber(id, &n)) return static_cast<uint16_t>(c);
    return static_cast<uint16_t>(ExprStackPushNumber(&n));
}

// length bytes of the image from offset on, borrowed, as raw fixed bytes.
uint16_t ExprFn_FIELD(ExprRecordInfo* info, int32_t arg_count)
{
    (void)arg_count;
    int64_t length = 0, offset = 0;
    if (int32_t c = ExprPopInteger(&length)) return static_cast<uint16_t>(c);
    if (int32_t c = ExprPopInteger(&offset)) return static_cast<uint16_t>(c);
    const int64_t size = info == nullptr || info->record == nullptr ? 0 : info->recordLength;
    // compared without a sum, which could overflow
    if (offset < 0 || length < 0 || offset > size || length > size - offset) return 12;
    const uint8_t* at = size == 0 ? nullptr : info->record + offset;
    return static_cast<uint16_t>(ExprStackPushText(at, static_cast<int32_t>(length), 1, 1));
}
