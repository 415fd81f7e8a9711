// Line driver for the reference checks: reads one operation per line,
// "name arg...", and answers one line "code result" per operation (the result
// left out when the code is not 0). Arguments are separated by blanks; an
// argument "x:HEX" stands for the bytes the hex digits spell, so texts with
// blanks pass too. Numbers go in as texts read by kvdbStringToNumber and
// come out as the hex of their 20-byte image; timestamps go in and come out
// as hex floating-point texts ("%a"), exact both ways. New operations are
// one more row of the table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

#include <cinttypes>
#include <ctime>

#include "base/instance.h"
#include "base/registry.h"
#include "expr/currency.h"
#include "expr/date.h"
#include "expr/intconv.h"
#include "expr/money.h"
#include "expr/number.h"
#include "expr/rules.h"
#include "expr/value_stack.h"
#include "expr/timestamp.h"
#include "tableapi/codes.h"

namespace {

using Args = std::vector<std::string>;

struct Answer {
    int32_t code = 0;
    std::string result;
};

std::string hexImage(const NumberValue& n)
{
    static const char* hex = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(&n);
    std::string s;
    for (size_t i = 0; i < sizeof n; ++i) {
        s += hex[bytes[i] >> 4];
        s += hex[bytes[i] & 15];
    }
    return s;
}

NumberValue number(const std::string& text)
{
    NumberValue n{};
    if (kvdbStringToNumber(text.c_str(), &n) != 0) {
        std::fprintf(stderr, "driver: bad number operand '%s'\n", text.c_str());
        std::exit(2);
    }
    return n;
}

int64_t i64(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }
double f64(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

Answer numberAnswer(int32_t code, const NumberValue& n) { return {code, code == 0 ? hexImage(n) : ""}; }
Answer intAnswer(int32_t code, long long v) { return {code, code == 0 ? std::to_string(v) : ""}; }
Answer uintAnswer(int32_t code, unsigned long long v) { return {code, code == 0 ? std::to_string(v) : ""}; }
template <typename T>
Answer valueAnswer(int32_t code, T v)
{
    if constexpr (std::is_unsigned_v<T>)
        return uintAnswer(code, v);
    else
        return intAnswer(code, v);
}

template <int32_t (*Op)(const NumberValue*, const NumberValue*, NumberValue*)>
Answer numberBinary(const Args& a)
{
    const NumberValue x = number(a[0]);
    const NumberValue y = number(a[1]);
    NumberValue r{};
    return numberAnswer(Op(&x, &y, &r), r);
}

template <typename T, int32_t (*Op)(const NumberValue*, T*)>
Answer numberTo(const Args& a)
{
    const NumberValue x = number(a[0]);
    T v{};
    const int32_t code = Op(&x, &v);
    return valueAnswer(code, v);
}

template <typename T, int32_t (*Op)(T, T, T*)>
Answer fixedBinary(const Args& a)
{
    T r{};
    const int32_t code = Op(static_cast<T>(i64(a[0])), static_cast<T>(i64(a[1])), &r);
    return intAnswer(code, r);
}

template <typename T, int32_t (*Op)(double, T*)>
Answer fromFloat(const Args& a)
{
    T r{};
    const int32_t code = Op(f64(a[0]), &r);
    return valueAnswer(code, r);
}

template <typename T, int32_t (*Op)(const char*, T*)>
Answer fromText(const Args& a)
{
    T r{};
    const int32_t code = Op(a[0].c_str(), &r);
    return valueAnswer(code, r);
}

// A function rule run on the value stack as the function-call handler runs
// it: the integer arguments pushed in call order (the first as a date when
// asked), one result left, written "i:integer", "d:date", "t:time" or
// "s:timestamp" (as "%a").
Answer ruleAnswer(ExprFunctionRule rule, const Args& a, bool first_is_date)
{
    static const bool ready = [] {
        kvRegisterInstance("kvREF_DRIVER");
        return ExprStackReady() == 0;
    }();
    if (!ready) {
        std::fprintf(stderr, "driver: no value stack\n");
        std::exit(2);
    }
    ExprStackReset();
    for (size_t i = 0; i < a.size(); ++i) {
        if (i == 0 && first_is_date) ExprStackPushDate(static_cast<uint32_t>(i64(a[i])));
        else ExprStackPushInteger(i64(a[i]));
    }
    const uint16_t status = rule(nullptr, static_cast<int32_t>(a.size()));
    const ExprValue* v = ExprStackCount() == 1 ? ExprStackTop() : nullptr;
    char text[64] = "?";
    if (v == nullptr) std::snprintf(text, sizeof text, "stack:%d", static_cast<int>(ExprStackCount()));
    else if (v->valueType == PT_INTEGER) std::snprintf(text, sizeof text, "i:%" PRId64, v->value.integer);
    else if (v->valueType == PT_DATE) std::snprintf(text, sizeof text, "d:%u", v->value.u32);
    else if (v->valueType == PT_TIME) std::snprintf(text, sizeof text, "t:%u", v->value.u32);
    else if (v->valueType == PT_STAMP) std::snprintf(text, sizeof text, "s:%a", v->value.stamp);
    else std::snprintf(text, sizeof text, "type:%d", static_cast<int>(v->valueType));
    ExprStackReset();
    return Answer{status, text};
}

template <ExprFunctionRule Rule>
Answer dateRule(const Args& a)
{
    return ruleAnswer(Rule, a, true);
}

template <ExprFunctionRule Rule>
Answer integerRule(const Args& a)
{
    return ruleAnswer(Rule, a, false);
}

struct Operation {
    const char* name;
    size_t argc;
    Answer (*run)(const Args&);
};

const Operation kOperations[] = {
    {"num.text", 1, [](const Args& a) {
         NumberValue r{};
         const int32_t code = kvdbStringToNumber(a[0].c_str(), &r);
         return numberAnswer(code, r);
     }},
    {"num.add", 2, numberBinary<kvdbNumberAdd>},
    {"num.sub", 2, numberBinary<kvdbNumberSub>},
    {"num.mul", 2, numberBinary<kvdbNumberMul>},
    {"num.div", 2, numberBinary<kvdbNumberDiv>},
    {"num.round", 2, [](const Args& a) {
         NumberValue r = number(a[0]);
         return numberAnswer(kvdbNumberRound(&r, static_cast<int32_t>(i64(a[1]))), r);
     }},
    {"num.cmp", 2, [](const Args& a) {
         const NumberValue x = number(a[0]);
         const NumberValue y = number(a[1]);
         const int bytes = std::memcmp(&x.signExponent, &y.signExponent, 17);
         return Answer{0, std::to_string(kvdbNumberCompare(&x, &y)) + " " +
                              std::to_string(bytes < 0 ? -1 : (bytes > 0 ? 1 : 0))};
     }},
    {"num.str", 2, [](const Args& a) {
         const NumberValue x = number(a[0]);
         std::vector<char> buffer(256, '#');
         const int32_t code = kvdbNumberToString(&x, buffer.data(), static_cast<int32_t>(i64(a[1])));
         return Answer{code, code == 0 ? std::string(buffer.data()) : ""};
     }},
    {"num.float", 1, [](const Args& a) {
         NumberValue r{};
         const int32_t code = kvdbFloatToNumber(f64(a[0]), &r);
         return numberAnswer(code, r);
     }},
    {"num.tofloat", 1, [](const Args& a) {
         const NumberValue x = number(a[0]);
         double v = 0;
         const int32_t code = kvdbNumberToFloat(&x, &v);
         char text[40];
         std::snprintf(text, sizeof text, "%.17g", v);
         return Answer{code, code == 0 ? text : ""};
     }},
    {"num.tolong", 1, numberTo<int32_t, kvdbNumberToLong>},
    {"num.tobigint", 1, numberTo<int64_t, kvdbNumberToBigInt>},
    {"num.toubigint", 1, numberTo<uint64_t, kvdbNumberToUBigInt>},
    {"num.tomoney", 1, numberTo<MoneyValue, kvdbNumberToMoney>},
    {"num.tocurrency", 1, numberTo<CurrencyValue, kvdbNumberToCurrency>},
    {"num.frombigint", 1, [](const Args& a) {
         NumberValue r{};
         const int32_t code = kvdbBigIntToNumber(i64(a[0]), &r);
         return numberAnswer(code, r);
     }},
    {"money.add", 2, fixedBinary<MoneyValue, kvdbMoneyAdd>},
    {"money.sub", 2, fixedBinary<MoneyValue, kvdbMoneySub>},
    {"money.mul", 2, fixedBinary<MoneyValue, kvdbMoneyMul>},
    {"money.div", 2, fixedBinary<MoneyValue, kvdbMoneyDiv>},
    {"money.fromfloat", 1, fromFloat<MoneyValue, kvdbFloatToMoney>},
    {"money.text", 1, fromText<MoneyValue, kvdbStringToMoney>},
    {"cur.add", 2, fixedBinary<CurrencyValue, kvdbCurrencyAdd>},
    {"cur.sub", 2, fixedBinary<CurrencyValue, kvdbCurrencySub>},
    {"cur.mul", 2, fixedBinary<CurrencyValue, kvdbCurrencyMul>},
    {"cur.div", 2, fixedBinary<CurrencyValue, kvdbCurrencyDiv>},
    {"cur.fromfloat", 1, fromFloat<CurrencyValue, kvdbFloatToCurrency>},
    {"cur.text", 1, fromText<CurrencyValue, kvdbStringToCurrency>},
    {"bigint.fromfloat", 1, fromFloat<int64_t, kvdbFloatToBigInt>},
    {"bigint.text", 1, fromText<int64_t, kvdbStringToBigInt>},
    {"ubigint.text", 1, fromText<uint64_t, kvdbStringToUBigInt>},
    {"date.pack", 3, [](const Args& a) {
         DateValue r = 0;
         const int32_t code = kvdbDatePack(&r, static_cast<int32_t>(i64(a[0])), static_cast<int32_t>(i64(a[1])),
                                           static_cast<int32_t>(i64(a[2])));
         return uintAnswer(code, r);
     }},
    {"date.unpack", 1, [](const Args& a) {
         int32_t y = 0, m = 0, d = 0;
         const int32_t code = kvdbDateUnpack(static_cast<DateValue>(i64(a[0])), &y, &m, &d);
         return Answer{code, std::to_string(y) + " " + std::to_string(m) + " " + std::to_string(d)};
     }},
    {"date.str", 2, [](const Args& a) {
         char text[32];
         const int32_t code = kvdbDateToString(static_cast<DateValue>(i64(a[0])),
                                               static_cast<DateFormatCode>(i64(a[1])), text, sizeof text);
         return Answer{code, code == 0 ? text : ""};
     }},
    {"ts.pack", 7, [](const Args& a) {
         TimestampValue r = 0;
         const int32_t code = kvdbDateTimePackMsec(
             &r, static_cast<int32_t>(i64(a[0])), static_cast<int32_t>(i64(a[1])), static_cast<int32_t>(i64(a[2])),
             static_cast<uint32_t>(i64(a[3])), static_cast<uint32_t>(i64(a[4])), static_cast<uint32_t>(i64(a[5])),
             static_cast<uint32_t>(i64(a[6])));
         char text[40];
         std::snprintf(text, sizeof text, "%a", r);
         return Answer{code, code == 0 ? text : ""};
     }},
    {"ts.unpack", 1, [](const Args& a) {
         int32_t y = 0, m = 0, d = 0;
         uint32_t h = 0, mi = 0, s = 0, ms = 0;
         const int32_t code = kvdbDateTimeUnpackMsec(f64(a[0]), &y, &m, &d, &h, &mi, &s, &ms);
         std::string parts;
         for (const long long v : {static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                                   static_cast<long long>(h), static_cast<long long>(mi), static_cast<long long>(s),
                                   static_cast<long long>(ms)})
             parts += (parts.empty() ? "" : " ") + std::to_string(v);
         return Answer{code, parts};
     }},
    {"fn.dayofweek", 1, dateRule<ExprFn_DAYOFWEEK>},
    {"fn.dayofyear", 1, dateRule<ExprFn_DAYOFYEAR>},
    {"fn.lastday", 1, dateRule<ExprFn_LAST_DAY>},
    {"fn.week", 1, dateRule<ExprFn_WEEK>},
    {"fn.addmonths", 2, dateRule<ExprFn_ADD_MONTHS>},
    {"fn.timet2date", 1, integerRule<ExprFn_TIMET2KVDATE>},
    {"fn.timet2time", 1, integerRule<ExprFn_TIMET2KVTIME>},
    {"fn.timet2stamp", 1, integerRule<ExprFn_TIMET2KVTIMES>},
    // The process's time zone from now on: TZ set and read again.
    {"tz", 1, [](const Args& a) {
         setenv("TZ", a[0].c_str(), 1);
         tzset();
         return Answer{0, a[0]};
     }},
};

std::string unescape(const std::string& arg)
{
    if (arg.rfind("x:", 0) != 0)
        return arg;
    std::string bytes;
    for (size_t i = 2; i + 1 < arg.size(); i += 2)
        bytes += static_cast<char>(std::stoi(arg.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace

int main()
{
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        Args words;
        size_t at = 0;
        while (at < line.size()) {
            const size_t start = line.find_first_not_of(' ', at);
            if (start == std::string::npos)
                break;
            const size_t end = std::min(line.find(' ', start), line.size());
            words.push_back(unescape(line.substr(start, end - start)));
            at = end;
        }
        if (words.empty())
            continue;
        const Operation* op = nullptr;
        for (const Operation& candidate : kOperations)
            if (words[0] == candidate.name)
                op = &candidate;
        if (op == nullptr || words.size() != op->argc + 1) {
            std::fprintf(stderr, "driver: bad line '%s'\n", line.c_str());
            return 2;
        }
        const Answer answer = op->run(Args(words.begin() + 1, words.end()));
        std::cout << answer.code;
        if (answer.code == 0)
            std::cout << ' ' << answer.result;
        std::cout << '\n';
    }
    return 0;
}
