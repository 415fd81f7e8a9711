// Record status and data dumps into the debug file.
#include "tableapi/recorddump.h"

#include <algorithm>
#include <cstring>

#include "base/ascii_case.h"
#include "expr/money.h"
#include "expr/timestamp.h"
#include "isam/isam.h"
#include "tableapi/codes.h"
#include "tableapi/fieldconv.h"
#include "tableapi/fieldget.h"
#include "tableapi/record_internal.h"
#include "tableapi/slots.h"
#include "tableapi/support.h"

namespace {

// A value longer than this is cut in the text and byte dumps.
constexpr int32_t kShownValue = 64;

// Lines of 16 of the first shown bytes; bytes from readable on print as
// blanks.
void hex_lines(FILE* file, const uint8_t* bytes, int32_t shown, int32_t readable)
{
    const int32_t lines = std::min((shown + 15) / 16, 4);
    for (int32_t line = 0; line < lines; ++line) {
        const int32_t start = line * 16;
        std::fprintf(file, "%04x ", unsigned(start));
        for (int32_t i = start; i < start + 16; ++i) {
            if (i < readable)
                std::fprintf(file, "%02x ", unsigned(bytes[i]));
            else
                std::fputs("   ", file);
        }
        for (int32_t i = start; i < start + 16; ++i) {
            const int c = i < readable ? bytes[i] : ' ';
            std::fputc(c >= 32 && c <= 126 ? c : '.', file);
        }
        std::fputc('\n', file);
    }
}

// The record of a dump with its table, or the code; a dictionary table's
// records are skipped (0 and no record).
int32_t dump_record(void* handle, kvdbRecord** out)
{
    *out = nullptr;
    kvdbRecord* record = kvdbRecordCheck(handle);
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    if (record->table == nullptr)
        return KVDBRET_NOTABLE;
    const char* name = record->table->name;
    if (name == nullptr || kvAsciiCaseCmp(name, "kvdbdict") != 0)
        *out = record;
    return KVDBRET_OK;
}

int32_t slot_signed(RecordFieldSlot* slot)
{
    int32_t value = 0;
    kvdbSlotGetSigned(slot, &value);
    return value;
}

uint32_t slot_unsigned(RecordFieldSlot* slot)
{
    uint32_t value = 0;
    kvdbSlotGetUnsigned(slot, &value);
    return value;
}

double slot_double(RecordFieldSlot* slot)
{
    double value = 0;
    kvdbSlotGetFloat(slot, &value);
    return value;
}

// The value of one field by its slot's type. A date or time that does not
// unpack prints zero parts.
void field_value(FILE* file, kvdbRecord* record, RecordFieldSlot* slot, int32_t k)
{
    int32_t year = 0, month = 0, day = 0;
    uint32_t hour = 0, minute = 0, second = 0, milli = 0;
    const int32_t length = slot->data != nullptr ? slot->currentLength : 0;
    switch (slot->type) {
    case KV_BOOL:
        std::fputs(length > 0 && slot->data[0] != 0 ? "YES" : "NO", file);
        break;
    case KV_CHAR:
    case KV_INT2:
    case KV_INT4:
        std::fprintf(file, "%d", slot_signed(slot));
        break;
    case KV_CHARU:
    case KV_INT2U:
    case KV_INT4U:
        std::fprintf(file, "%u", slot_unsigned(slot));
        break;
    case KV_MONEY: {
        char text[64] = {};
        kvdbMoneyToString(slot_signed(slot), text, sizeof text);
        std::fputs(text, file);
        break;
    }
    case KV_DATE:
        kvdbDateUnpack(slot_unsigned(slot), &year, &month, &day);
        std::fprintf(file, "%4d %02d %02d", year, month, day);
        break;
    case KV_TIME:
        kvdbTimeUnpack(slot_unsigned(slot), &hour, &minute, &second);
        std::fprintf(file, "%02d %02d %02d", int(hour), int(minute), int(second));
        break;
    case KV_SFLOAT:
    case KV_DFLOAT: {
        // "%f" of the largest double takes 317 characters; a '.' always
        char text[320] = {};
        kvdbFloatFormatText("%f", slot_double(slot), text, sizeof text);
        std::fputs(text, file);
        break;
    }
    case KV_NUMBER:
    case KV_CURRENCY: {
        char text[128] = {};
        kvdbRecordGetFieldAsString(record, k, text, sizeof text);
        kvdbDumpText(file, reinterpret_cast<const uint8_t*>(text), int32_t(std::strlen(text)));
        break;
    }
    case KV_EFLOAT:
        std::fputs("<no value yet>", file);
        break;
    case KV_TIMES:
        kvdbDateTimeUnpack(slot_double(slot), &year, &month, &day, &hour, &minute, &second);
        std::fprintf(file, "%04d %02d %02d %02d %02d %02d", year, month, day, int(hour), int(minute),
                     int(second));
        break;
    case KV_TIMES_MS:
        kvdbDateTimeUnpackMsec(slot_double(slot), &year, &month, &day, &hour, &minute, &second, &milli);
        std::fprintf(file, "%04d %02d %02d %02d %02d %02d %03d", year, month, day, int(hour),
                     int(minute), int(second), int(milli));
        break;
    case KV_TIME_MS:
        kvdbTimeUnpackMsec(slot_unsigned(slot), &hour, &minute, &second, &milli);
        std::fprintf(file, "%02d %02d %02d %03d", int(hour), int(minute), int(second), int(milli));
        break;
    case KV_ARRAY:
    case KV_2STRING:
    case KV_4STRING:
    case KV_JSON:
        kvdbDumpBytes(file, slot->data, length);
        break;
    case KV_FSTRING:
    case KV_STRING:
    case KV_FPSTRING:
    case KV_PSTRING:
    case KV_F2STRING:
    case KV_F4STRING:
        kvdbDumpText(file, slot->data, length);
        break;
    default:
        std::fputs("Unknown field type", file);
        break;
    }
}

} // namespace

void kvdbDumpHex(FILE* file, const RecordFieldSlot* slot)
{
    if (file == nullptr || slot == nullptr)
        return;
    const int32_t length = slot->data != nullptr ? std::max(slot->currentLength, 0) : 0;
    hex_lines(file, slot->data, length, length);
}

namespace {

// "Length: %d Data: " and how many of the bytes are shown.
int32_t value_head(FILE* file, const uint8_t* bytes, int32_t length)
{
    std::fprintf(file, "Length: %d Data: ", length);
    return bytes != nullptr ? std::clamp(length, 0, kShownValue) : 0;
}

} // namespace

void kvdbDumpText(FILE* file, const uint8_t* bytes, int32_t length)
{
    if (file == nullptr)
        return;
    const int32_t shown = value_head(file, bytes, length);
    std::fputc('"', file);
    for (int32_t i = 0; i < shown; ++i)
        std::fputc(bytes[i], file);
    std::fputs(length > kShownValue ? " ...\"" : "\"", file);
}

void kvdbDumpBytes(FILE* file, const uint8_t* bytes, int32_t length)
{
    if (file == nullptr)
        return;
    const int32_t shown = value_head(file, bytes, length);
    for (int32_t i = 0; i < shown; ++i)
        std::fprintf(file, "%02x", unsigned(bytes[i]));
    if (length > kShownValue)
        std::fputs(" ...", file);
}

int32_t kvdbRecordDumpStatus(const char* label, void* handle, int32_t code)
{
    kvdbRecord* record = nullptr;
    if (int32_t failed = dump_record(handle, &record); failed != KVDBRET_OK || record == nullptr)
        return failed;
    FILE* file = nullptr;
    if (int32_t failed = kvdbDebugOpen(&file, nullptr); failed != KVDBRET_OK)
        return failed;
    const char* shownLabel = label != nullptr ? label : "";
    if (code != 0)
        std::fprintf(file, "\n%s returned %d <<< ERROR >>>\n", shownLabel, code);
    else
        std::fprintf(file, "\n%s returned KVDBRET_OK\n", shownLabel);
    const char* name = record->table->name != nullptr ? record->table->name : "NULL";
    std::fprintf(file,
                 "    Record buffer status => table: %s,  context: %d, recbyt low: %u, recbyt high: %u, "
                 "size: %d, length: %d, new: %s, changed: %s, index: %d, set: %d\n",
                 name, record->contextSlot, uint32_t(record->currentOffset),
                 uint32_t(record->currentOffset >> 32), record->bufferSize, record->recordLength,
                 record->isNew != 0 ? "YES" : "NO", record->isChanged != 0 ? "YES" : "NO",
                 record->currentIndex, int32_t(record->setActive));
    if (record->recordLength >= 1 && record->buffer != nullptr)
        hex_lines(file, record->buffer, record->recordLength, std::max(record->bufferSize, 0));
    kvdbDebugClose(file);
    return KVDBRET_OK;
}

int32_t kvdbRecordDumpData(void* handle)
{
    kvdbRecord* record = nullptr;
    if (int32_t failed = dump_record(handle, &record); failed != KVDBRET_OK || record == nullptr)
        return failed;
    FILE* file = nullptr;
    if (int32_t failed = kvdbDebugOpen(&file, nullptr); failed != KVDBRET_OK)
        return failed;
    std::fputs("    Record data:\n", file);
    for (int32_t k = 0; k < record->slotCount; ++k) {
        RecordFieldSlot* slot = kvdbRecordSlot(record, k);
        if (slot == nullptr || slot->field == nullptr)
            continue;
        const char* typeName = kvdbFieldTypeName(int32_t(slot->field->type));
        std::fprintf(file, "    Field(%s %s %d) => ", slot->field->name != nullptr ? slot->field->name : "",
                     typeName != nullptr ? typeName : "", int32_t(slot->field->length));
        field_value(file, record, slot, k);
        std::fputc('\n', file);
    }
    kvdbDebugClose(file);
    return KVDBRET_OK;
}
