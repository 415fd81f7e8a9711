// The filter text of criteria: one comparison per one-sided item, two
// joined by "&& " for a two-sided one, items joined by "&& ". What a value
// or name may become in the text is checked with the filter language's own
// scanner, so the text holds exactly the literal or name it was given.
#include <cstdio>
#include <cstring>

#include "expr/date.h"
#include "expr/scanner.h"
#include "expr/time.h"
#include "expr/timestamp.h"
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/criteria.h"
#include "tableapi/lists.h"
#include "tableapi/recordfilter.h"

namespace {

// One scanned token with its value released at the end of its scope.
struct Token {
    int code = 0;
    uint32_t start = 0;
    ExprTokenValue value{};
    ~Token() { ExprTokenValueFree(code, &value); }
};

// The tokens of text, at most max + 1 of them (so that "more than max" can
// be seen); false when the scanner cannot be had.
bool scan(const char* text, Token* tokens, int max, int* count)
{
    ExprScanner* scanner = ExprScannerNew(text, uint32_t(std::strlen(text)));
    if (scanner == nullptr)
        return false;
    *count = 0;
    while (*count <= max) {
        Token& t = tokens[*count];
        t.code = ExprScan(scanner, &t.value);
        t.start = scanner->position - uint32_t(scanner->tokenLength);
        if (t.code == 0)
            break;
        ++*count;
    }
    ExprScannerFree(scanner);
    return true;
}

bool is_number_start(char c)
{
    return (c >= '0' && c <= '9') || c == '.';
}

// Exactly one literal of the date, time, number and character-constant
// rules, a number with a leading '-' too; never a string.
bool is_one_literal(const char* value)
{
    Token tokens[3];
    int count = 0;
    if (!scan(value, tokens, 2, &count))
        return false;
    if (count == 2 && tokens[0].code == '-')
        return tokens[1].code == T_CONST && is_number_start(value[tokens[1].start]);
    return count == 1 && tokens[0].code == T_CONST && value[tokens[0].start] != '"';
}

// A date, time or timestamp text in the session's format, written as the
// literal of its kind; false when the text is not exactly that.
bool session_literal(void* handle, uint32_t type, const char* value, std::string* text)
{
    const int32_t dateCode = kvdbGetDefDateType(handle);
    const int32_t timeCode = kvdbGetDefTimeType(handle);
    char back[128];
    char literal[128];
    if (type == KV_DATE) {
        DateValue d = 0;
        int32_t y = 0, m = 0, day = 0;
        if (kvdbStringToDate(value, dateCode, &d) != 0 || kvdbDateToString(d, dateCode, back, sizeof back) != 0 ||
            std::strcmp(back, value) != 0 || kvdbDateUnpack(d, &y, &m, &day) != 0 || y > 9999)
            return false;
        std::snprintf(literal, sizeof literal, "{d '%04d-%02d-%02d'}", int(y), int(m), int(day));
    } else if (type == KV_TIME) {
        TimeValue t = 0;
        uint32_t h = 0, mi = 0, s = 0;
        if (kvdbStringToTime(value, timeCode, &t) != 0 || kvdbTimeToString(t, timeCode, back, sizeof back) != 0 ||
            std::strcmp(back, value) != 0 || kvdbTimeUnpack(t, &h, &mi, &s) != 0)
            return false;
        std::snprintf(literal, sizeof literal, "{t '%02u:%02u:%02u'}", unsigned(h), unsigned(mi), unsigned(s));
    } else if (type == KV_TIMES) {
        TimestampValue v{};
        int32_t y = 0, m = 0, day = 0;
        uint32_t h = 0, mi = 0, s = 0;
        if (kvdbStringToDateTime(value, &v, dateCode, timeCode) != 0 ||
            kvdbDateTimeToString(v, dateCode, timeCode, back, sizeof back) != 0 ||
            std::strcmp(back, value) != 0 || kvdbDateTimeUnpack(v, &y, &m, &day, &h, &mi, &s) != 0 || y > 9999)
            return false;
        std::snprintf(literal, sizeof literal, "{ts '%04d-%02d-%02d %02u:%02u:%02u'}", int(y), int(m), int(day),
                      unsigned(h), unsigned(mi), unsigned(s));
    } else {
        return false;
    }
    text->append(literal);
    return true;
}

bool is_two_sided(uint32_t op)
{
    return op == OP_BETWEEN || op == OP_BETWEEN_INCL_EXCL || op == OP_BETWEEN_EXCL_INCL || op == OP_BETWEEN_EXCL;
}

// The one-sided operators of a two-sided one.
void split(uint32_t op, uint32_t* low, uint32_t* high)
{
    const bool lowIncl = op == OP_BETWEEN || op == OP_BETWEEN_INCL_EXCL;
    const bool highIncl = op == OP_BETWEEN || op == OP_BETWEEN_EXCL_INCL;
    *low = lowIncl ? OP_GREATER_EQUAL : OP_GREATER;
    *high = highIncl ? OP_LESS_EQUAL : OP_LESS;
}

} // namespace

bool kvdbCriteriaIsStringType(uint32_t type)
{
    switch (type) {
    case KV_FSTRING: case KV_STRING: case KV_FPSTRING: case KV_PSTRING:
    case KV_F2STRING: case KV_2STRING: case KV_F4STRING: case KV_4STRING:
        return true;
    default:
        return false;
    }
}

const char* kvdbCriteriaModeWord(int32_t mode)
{
    static constexpr const char* kWords[4] = {"strcmp( ", "stricmp( ", "strncmp( ", "strnicmp( "};
    return mode >= 0 && mode <= 3 ? kWords[mode] : nullptr;
}

int32_t kvdbCriteriaNameText(const char* name, std::string* text)
{
    if (name == nullptr || name[0] == 0)
        return KVDBRET_INVALIDVALUE;
    Token tokens[2];
    int count = 0;
    if (!scan(name, tokens, 1, &count))
        return KVDBRET_NOMEMORY;
    if (count == 1 && tokens[0].code == T_IDENT && tokens[0].start == 0) {
        text->append(name);
        return KVDBRET_OK;
    }
    // the bracketed form holds any bytes but blanks and ']'
    for (const char* p = name; *p != 0; ++p)
        if (*p == ']' || *p == ' ' || (*p >= '\t' && *p <= '\r'))
            return KVDBRET_INVALIDVALUE;
    text->append("[").append(name).append("]");
    return KVDBRET_OK;
}

int32_t kvdbCriteriaValueText(void* handle, uint32_t type, const char* value, std::string* text)
{
    if (value == nullptr)
        return KVDBRET_INVALIDVALUE;
    if (kvdbCriteriaIsStringType(type)) {
        text->push_back('"');
        for (const char* p = value; *p != 0; ++p) {
            if (*p == '"' || *p == '\\')
                text->push_back('\\');
            text->push_back(*p);
        }
        text->push_back('"');
        return KVDBRET_OK;
    }
    if (is_one_literal(value)) {
        text->append(value);
        return KVDBRET_OK;
    }
    return session_literal(handle, type, value, text) ? KVDBRET_OK : KVDBRET_INVALIDVALUE;
}

int32_t kvdbCriteriaOperatorText(uint32_t op, std::string* text)
{
    const char* word = op == OP_EQUAL ? "== "
                       : op == OP_NOT_EQUAL ? "!= "
                       : op == OP_GREATER ? "> "
                       : op == OP_GREATER_EQUAL ? ">= "
                       : op == OP_LESS_EQUAL ? "<= "
                       : op == OP_LESS ? "< "
                                       : nullptr;
    if (word == nullptr)
        return KVDBRET_BADARG;
    text->append(word);
    return KVDBRET_OK;
}

int32_t kvdbCriteriaComparisonText(kvdbField* field, const char* value, uint32_t op, int32_t mode,
                                   std::string* text)
{
    std::string part;
    const bool isString = kvdbCriteriaIsStringType(field->type);
    const char* word = kvdbCriteriaModeWord(mode);
    if (isString && word == nullptr)
        return KVDBRET_BADARG;
    if (isString)
        part.append(word);
    if (int32_t code = kvdbCriteriaNameText(field->name, &part); code != KVDBRET_OK)
        return code;
    if (isString) {
        part.append(", ");
        if (int32_t code = kvdbCriteriaValueText(field, field->type, value, &part); code != KVDBRET_OK)
            return code;
        if (mode >= 2)
            part.append(", ").append(std::to_string(std::strlen(value))).append(" ) ");
        else
            part.append(" ) ");
        if (int32_t code = kvdbCriteriaOperatorText(op, &part); code != KVDBRET_OK)
            return code;
        part.append("0 ");
    } else {
        if (int32_t code = kvdbCriteriaOperatorText(op, &part); code != KVDBRET_OK)
            return code;
        if (int32_t code = kvdbCriteriaValueText(field, field->type, value, &part); code != KVDBRET_OK)
            return code;
    }
    text->append(part);
    return KVDBRET_OK;
}

int32_t kvdbCriteriaFilterText(kvdbCriteriaSet* set, kvdbRecord* record, int32_t mode)
{
    std::string text;
    for (int32_t i = 0; i < PtrArrayCount(set->items); ++i) {
        const auto* item = static_cast<const kvdbCriteriaItem*>(PtrArrayGet(set->items, i));
        if (i > 0)
            text.append("&& ");
        int32_t code = KVDBRET_OK;
        if (is_two_sided(item->op)) {
            if (item->secondValue == nullptr)
                return KVDBRET_BADARG;
            uint32_t low = 0, high = 0;
            split(item->op, &low, &high);
            code = kvdbCriteriaComparisonText(item->field, item->value, low, mode, &text);
            if (code == KVDBRET_OK) {
                text.append("&& ");
                code = kvdbCriteriaComparisonText(item->field, item->secondValue, high, mode, &text);
            }
        } else {
            code = kvdbCriteriaComparisonText(item->field, item->value, item->op, mode, &text);
        }
        if (code != KVDBRET_OK)
            return code;
        if (text.size() + 1 > KVDB_FILTER_AREA)
            return KVDBRET_NAMELONG;
    }
    if (record->savedFilterText == nullptr || record->savedFilterText[0] != 0) {
        char* empty = kvdbStrDup("");
        if (empty == nullptr)
            return KVDBRET_NOMEMORY;
        kvdbFree(record->savedFilterText);
        record->savedFilterText = empty;
    }
    return kvdbRecordSetFilterText(record, text.c_str());
}
