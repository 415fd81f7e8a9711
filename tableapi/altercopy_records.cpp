// The record copy of a full copy: every record of the old table's files,
// read in physical order, converted field by field through the typed
// getters and setters into a record of the new table and written there.
//
// Invariants:
// - The old table's fields and the new table's run side by side: a field
//   marked deleted has no counterpart, so the new table's counter does not
//   advance past it; virtual fields have none either (they are not stored).
// - Every record read is written (or, with skip-duplicates, refused as a
//   duplicate): the new record is marked changed before its write even
//   when no field was set, so a record whose fields are all null is not
//   passed over as unchanged.
// - Progress is the share of records copied, 0 to 100, divided only by a
//   count of at least 1, never above 100 and never going back; callback 17
//   sees every change.
#include <algorithm>
#include <cstring>
#include <vector>

#include "expr/time.h"
#include "expr/timestamp.h"
#include "isam/isam.h"
#include "tableapi/altercopy_internal.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fieldget.h"
#include "tableapi/fields.h"
#include "tableapi/fieldset.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/record.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"
#include "tableapi/session.h"
#include "tableapi/support.h"
#include "tableapi/table.h"
#include "tableapi/tableload.h"

namespace {

constexpr int32_t kDuplicateKey = 2;
constexpr int32_t kEndOfRecords = 101;
constexpr int32_t kProgressCallback = 17;
constexpr uint16_t kSettingKeepSerials = 23;
constexpr int32_t kFirstWorkBuffer = 256;
constexpr uint32_t kDataOnly = KVDB_OPEN_DATA_ONLY;

bool text_type(uint32_t t)
{
    return t == KV_FSTRING || t == KV_STRING || t == KV_FPSTRING || t == KV_PSTRING ||
           t == KV_F2STRING || t == KV_2STRING || t == KV_F4STRING || t == KV_4STRING;
}

bool integer_type(uint32_t t)
{
    return t == KV_BOOL || t == KV_CHAR || t == KV_CHARU || t == KV_INT2 || t == KV_INT2U ||
           t == KV_INT4 || t == KV_INT4U || t == KV_INT8 || t == KV_INT8U;
}

bool float_type(uint32_t t)
{
    return t == KV_SFLOAT || t == KV_DFLOAT;
}

uint32_t fixed_size(uint32_t t)
{
    return kvdbFieldNormalLength(t, 0);
}

// Literal defaults of these types are binary images; the others are text.
bool binary_default_type(uint32_t t)
{
    return t == KV_ARRAY || t == KV_FPSTRING || t == KV_PSTRING || t == KV_F2STRING ||
           t == KV_2STRING || t == KV_F4STRING || t == KV_4STRING || t == KV_JSON;
}

// How a stored value reaches a field of another type. The binary image is
// kept where both types read it alike (a same-size integer, or the
// compatible pairs); a text and a number, or numbers of different sizes or
// kinds, go through their value, since an image reinterpreted would give
// another number (a negative short read as a long, an integer read as a
// double).
enum class Route { Binary, Text, Integer, Float, TimeToMs, MsToTime };

Route route_of(uint32_t stored, uint32_t target)
{
    if (stored == KV_FSTRING || stored == KV_STRING)
        return Route::Text;
    if (stored == KV_TIME && target == KV_TIME_MS)
        return Route::TimeToMs;
    if (stored == KV_TIME_MS && target == KV_TIME)
        return Route::MsToTime;
    if (stored == target)
        return Route::Binary;
    const bool storedText = text_type(stored);
    const bool targetText = text_type(target);
    if (storedText != targetText) {
        const uint32_t other = storedText ? target : stored;
        return other == KV_ARRAY || other == KV_JSON ? Route::Binary : Route::Text;
    }
    if (integer_type(stored) && integer_type(target))
        return fixed_size(stored) == fixed_size(target) ? Route::Binary : Route::Integer;
    if ((integer_type(stored) || float_type(stored)) && (integer_type(target) || float_type(target)))
        return Route::Float;
    return Route::Binary;
}

struct Copy {
    kvdbTable* from = nullptr;
    kvdbTable* to = nullptr;
    kvdbRecord* source = nullptr;
    kvdbRecord* target = nullptr;
    ByteBuffer* bytes = nullptr;
    std::vector<char> text;          // the work buffer of text values
    TimestampValue now = 0;
    bool haveNow = false;
    uint64_t count = 0;              // 0: not known
    uint64_t counter = 0;

    ~Copy()
    {
        kvdbRecordFree(source);
        kvdbRecordFree(target);
        ByteBufferFree(bytes);
    }
};

int32_t copy_text(Copy& c, int32_t n, int32_t m)
{
    const int32_t length = kvdbRecordGetFieldLength(c.source, n);
    const size_t need = std::max<size_t>(kFirstWorkBuffer, size_t(std::max(length, 0)) + 1);
    if (c.text.size() < need)
        c.text.resize(need);
    int32_t code = kvdbRecordGetFieldAsString(c.source, n, c.text.data(), int32_t(c.text.size()));
    if (code == KVDBRET_SMALLBUF) {
        // a number or date written out may be longer than its stored bytes
        c.text.resize(c.text.size() * 4);
        code = kvdbRecordGetFieldAsString(c.source, n, c.text.data(), int32_t(c.text.size()));
    }
    return code != KVDBRET_OK ? code : kvdbRecordSetFieldAsString(c.target, m, c.text.data());
}

int32_t copy_value(Copy& c, int32_t n, int32_t m, uint32_t target)
{
    const uint32_t stored = kvdbRecordGetFieldType(c.source, n);
    int32_t code = KVDBRET_OK;
    switch (route_of(stored, target)) {
    case Route::Text:
        return copy_text(c, n, m);
    case Route::TimeToMs: {
        TimeMsValue value = 0;
        code = kvdbRecordGetFieldAsTimeMs(c.source, n, &value);
        return code != KVDBRET_OK ? code : kvdbRecordSetFieldAsTimeMs(c.target, m, value);
    }
    case Route::MsToTime: {
        TimeValue value = 0;
        code = kvdbRecordGetFieldAsTime(c.source, n, &value);
        return code != KVDBRET_OK ? code : kvdbRecordSetFieldAsTime(c.target, m, value);
    }
    case Route::Integer: {
        int64_t value = 0;
        code = kvdbRecordGetFieldAsBigInt(c.source, n, &value);
        return code != KVDBRET_OK ? code : kvdbRecordSetFieldAsBigInt(c.target, m, value);
    }
    case Route::Float: {
        double value = 0;
        code = kvdbRecordGetFieldAsFloat(c.source, n, &value);
        return code != KVDBRET_OK ? code : kvdbRecordSetFieldAsFloat(c.target, m, value);
    }
    case Route::Binary:
        break;
    }
    code = kvdbRecordGetFieldAsBuffer(c.source, n, c.bytes);
    return code != KVDBRET_OK ? code : kvdbRecordSetFieldAsBuffer(c.target, m, c.bytes);
}

// A new field's default, in the session's date and time text types of the
// field for the call.
int32_t fill_default(Copy& c, kvdbField* field, int32_t m)
{
    kvdbSession* session = c.to->session;
    const int32_t dateFormat = session->defaultDateFormat;
    const int32_t timeFormat = session->defaultTimeFormat;
    session->defaultDateFormat = int32_t(field->defaultDateType);
    session->defaultTimeFormat = int32_t(field->defaultTimeType);
    int32_t code = KVDBRET_OK;
    switch (field->defaultKind) {
    case KVDB_DEFAULT_LITERAL:
        if (binary_default_type(field->type)) {
            // the stored length counts a terminating byte; none is the empty value
            const int32_t length = field->defaultLength > 0 ? int32_t(field->defaultLength) - 1 : 0;
            code = kvdbRecordSetFieldAsBinary(c.target, m, length > 0 ? field->defaultValue : nullptr, length);
        } else {
            code = kvdbRecordSetFieldAsString(
                c.target, m, field->defaultValue != nullptr ? reinterpret_cast<const char*>(field->defaultValue) : "");
        }
        break;
    case KVDB_DEFAULT_USER: {
        const char* user = kvdbSessionGetUserName(c.to);
        code = kvdbRecordSetFieldAsString(c.target, m, user != nullptr ? user : "");
        break;
    }
    case KVDB_DEFAULT_EMPTY:
        break;
    case 4:
    case 5:
    case 6:
        code = c.haveNow ? kvdbRecordSetFieldAsDateTime(c.target, m, c.now) : KVDBRET_NOTSUPPORTED;
        break;
    default:
        code = KVDBRET_NOTSUPPORTED;
        break;
    }
    session->defaultDateFormat = dateFormat;
    session->defaultTimeFormat = timeFormat;
    return code;
}

// One old record into the new record, field by field.
int32_t convert(Copy& c)
{
    int32_t code = kvdbRecordClear(c.target);
    int32_t m = 0;
    for (int32_t n = 0; code == KVDBRET_OK && n < PtrArrayCount(c.from->fields); ++n) {
        auto* f = static_cast<kvdbField*>(PtrArrayGet(c.from->fields, n));
        if (f == nullptr || (f->changeFlags & KVDB_FIELD_DELETED) != 0)
            continue;
        kvdbField* g = kvdbFieldGet(c.to, m);
        if (g == nullptr)
            return KVDBRET_BADFIELD;
        if ((f->changeFlags & KVDB_FIELD_NEW) != 0) {
            if (g->defaultKind != KVDB_DEFAULT_NONE && c.to->defaultCount != 0)
                code = fill_default(c, g, m);
        } else if (kvdbRecordIsFieldNull(c.source, n) == 0) {
            code = copy_value(c, n, m, g->type);
        }
        ++m;
    }
    if (code != KVDBRET_OK)
        return code;
    const RecordFieldSlot* from = c.source->rowidSlot;
    RecordFieldSlot* to = c.target->rowidSlot;
    if (c.from->hasRowid != 0 && c.to->hasRowid != 0 && from != nullptr && to != nullptr &&
        from->data != nullptr && to->data != nullptr && to->definedLength > 0) {
        const int32_t length = std::min(std::max(from->definedLength, 0), to->definedLength);
        std::memset(to->data, 0, size_t(to->definedLength));
        std::memcpy(to->data, from->data, size_t(length));
    }
    return kvdbRecordSetChanged(c.target, 1);
}

int32_t report(Copy& c, uint32_t percent)
{
    if (percent == c.from->alterProgress)
        return KVDBRET_OK;
    c.from->alterProgress = percent;
    return kvdbTableCallback(c.from, kProgressCallback, KVDBRET_OK);
}

int32_t walk(Copy& c, uint32_t skipDuplicates)
{
    int32_t code = kvdbRecordFirst(c.source);
    for (; code == KVDBRET_OK; code = kvdbRecordNext(c.source)) {
        if ((code = convert(c)) != KVDBRET_OK)
            return code;
        code = kvdbRecordWrite(c.target);
        if (code != KVDBRET_OK && !(code == kDuplicateKey && skipDuplicates != 0))
            return code;
        c.counter += 100;
        if (c.count > 0) {
            const auto percent = uint32_t(std::min<uint64_t>(100, c.counter / c.count));
            if (percent > c.from->alterProgress && (code = report(c, percent)) != KVDBRET_OK)
                return code;
        }
    }
    return code == kEndOfRecords ? KVDBRET_OK : code;
}

} // namespace

int32_t kvdbTableCopyRecords(kvdbTable* from, kvdbTable* to, uint32_t openMode, bool keepSerials,
                             uint32_t skipDuplicates)
{
    if (from == nullptr || to == nullptr)
        return KVDBRET_NOTABLE;
    int32_t code = KVDBRET_OK;
    if (keepSerials && (code = kvdbEngSetFileInfo(to->dataFile, kSettingKeepSerials, 1)) != KVDBRET_OK)
        return code;
    Copy c;
    c.from = from;
    c.to = to;
    c.source = kvdbRecordAlloc(from);
    c.target = kvdbRecordAlloc(to);
    c.bytes = ByteBufferCreate(kFirstWorkBuffer);
    if (c.source == nullptr || c.target == nullptr || c.bytes == nullptr)
        return KVDBRET_NOMEMORY;
    if ((openMode & kDataOnly) == 0 && kvdbRecordCount(c.source, &c.count) != KVDBRET_OK)
        c.count = 0;
    from->alterProgress = 0;
    if ((code = kvdbTableCallback(from, kProgressCallback, KVDBRET_OK)) != KVDBRET_OK)
        return code;
    if ((code = kvdbRecordSetIndex(c.source, KVDB_INDEX_NONE)) != KVDBRET_OK)
        return code;
    if (to->defaultCount != 0) {
        int32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        c.haveNow = kvdbLocalTimeParts(&y, &mo, &d, &h, &mi, &s) == KVDBRET_OK &&
                    kvdbDateTimePack(&c.now, y, mo, d, uint32_t(h), uint32_t(mi), uint32_t(s)) == KVDBRET_OK;
    }
    if ((code = walk(c, skipDuplicates)) != KVDBRET_OK)
        return code;
    if (from->alterProgress < 100 && (code = report(c, 100)) != KVDBRET_OK)
        return code;
    if (keepSerials) {
        uint64_t serial = 0;
        if ((code = kvdbEngSetFileInfo(to->dataFile, kSettingKeepSerials, 0)) != KVDBRET_OK ||
            (code = kvdbTableGetSerial(from, &serial)) != KVDBRET_OK ||
            (code = kvdbEngSetSerial(to, serial)) != KVDBRET_OK)
            return code;
    }
    return KVDBRET_OK;
}
