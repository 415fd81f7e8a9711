// The random filters of the expression tests: operands (integers, texts,
// ROWID, FIELD, CONCAT, a user function MYLEN, the fields of the damaged
// test record) joined by logical, comparison and arithmetic operators, and
// that record itself with random null bitmaps, length prefixes and cuts.
// With `typed` the operands also take date, decimal and NULL constants;
// with `calls`, calls of built-in functions on random operands (NULL
// among them), nested too.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "record_builder.h"

namespace exprtest {

inline const char* const kRandomFilterNames[] = {"i", "d", "n", "s", "p", "w", "q", "f"};

inline std::string random_operand(std::mt19937_64& rng, bool typed = false, bool calls = false);

inline std::string random_call(std::mt19937_64& rng)
{
    auto operand = [&] { return rng() % 4 == 0 ? std::string("NULL") : random_operand(rng, true, rng() % 3 == 0); };
    static const char* const patterns[] = {"\"*a*\"", "\"?b?\"", "\"x*\"", "\"*\"", "\"*p*p\""};
    switch (rng() % 7) {
    case 0: return "YEAR(" + operand() + ")";
    case 1: return "LOCATE(" + operand() + ", " + operand() + ")";
    case 2: return "LENGTH(" + operand() + ")";
    case 3: return "MATCH(" + operand() + ", " + (rng() % 2 ? patterns[rng() % 5] : operand()) + ")";
    case 4: return "UPPER(" + operand() + ")";
    case 5: return "CONCAT(" + operand() + ", " + operand() + ")";
    default: return "LENGTH(UPPER(CONCAT(" + operand() + ", " + operand() + ")))";
    }
}

inline std::string random_operand(std::mt19937_64& rng, bool typed, bool calls)
{
    const char* const* names = kRandomFilterNames;
    if (calls && rng() % 3 == 0) return random_call(rng);
    if (typed && rng() % 4 == 0) {
        switch (rng() % 4) {
        case 0: return "{d '" + std::to_string(1990 + rng() % 40) + "-0" + std::to_string(1 + rng() % 9) + "-1" +
                       std::to_string(rng() % 10) + "'}";
        case 1: return std::to_string(rng() % 200) + "." + std::to_string(rng() % 100);
        case 2: return "NULL";
        default: return std::to_string(int64_t(rng() % 800000));
        }
    }
    switch (rng() % 10) {
    case 0: return std::to_string(int64_t(rng() % 2000) - 1000);
    case 1: return "\"" + std::string(rng() % 4, char('a' + rng() % 3)) + "\"";
    case 2: return "ROWID";
    case 3: return "FIELD(" + std::to_string(int64_t(rng() % 80) - 4) + ", " + std::to_string(rng() % 20) + ")";
    case 4: return "CONCAT(" + std::string(names[rng() % 8]) + ", " + names[rng() % 8] + ")";
    case 5: return "MYLEN(" + std::string(names[rng() % 8]) + ")";
    default: return names[rng() % 8];
    }
}

inline std::string random_filter(std::mt19937_64& rng, int depth, bool typed = false, bool calls = false)
{
    if (depth == 0 || rng() % 3 == 0) {
        if (rng() % 6 == 0)
            return std::string(kRandomFilterNames[rng() % 8]) + (rng() % 2 ? " IS NULL" : " IS NOT NULL");
        return random_operand(rng, typed, calls);
    }
    static const char* const ops[] = {"AND", "OR", "=", "<", ">=", "+", "-", "*", "/", "%", "!="};
    return "(" + random_filter(rng, depth - 1, typed, calls) + " " + ops[rng() % 11] + " " +
           random_filter(rng, depth - 1, typed, calls) + ")";
}

// The user function MYLEN: the length of its text argument.
inline void random_filter_length(void** args, void* result)
{
    const auto n = static_cast<int32_t>(std::strlen(static_cast<const char*>(args[0])));
    std::memcpy(result, &n, sizeof n);
}

// The record the filters read: $NULFLD$, i, d, n, $ROWID$, f, s, p, w, q.
inline Record random_filter_record(std::mt19937_64& rng)
{
    return Record({Field("$NULFLD$", KV_ARRAY, 2), Field("i", KV_INT4, 4, bytes_of<int32_t>(int32_t(rng() % 100))),
                   Field("d", KV_DATE, 4, bytes_of<uint32_t>(uint32_t(rng() % 800000))),
                   Field("n", KV_DFLOAT, 8, bytes_of<double>(double(rng() % 1000) / 8)),
                   Field("$ROWID$", KV_INT8, 8, bytes_of<int64_t>(int64_t(rng()))),
                   Field("f", KV_FSTRING, 6, text("abc")), Field("s", KV_STRING, 0, text("xyz")),
                   Field("p", KV_PSTRING, 0, text(std::string(rng() % 5, 'p'))),
                   Field("w", KV_2STRING, 0, text("ww")), Field("q", KV_4STRING, 0, text("qqqq"))});
}

// The record's image damaged: random bitmap bytes and prefixes, then a cut
// or a tail.
inline std::vector<uint8_t> random_filter_damage(Record& r, std::mt19937_64& rng)
{
    std::vector<uint8_t> image = r.image();
    image[0] = uint8_t(rng());
    if (rng() % 2 != 0) image[1] = uint8_t(rng());
    for (int k = 0; k < 3; ++k) image[r.offset(7 + rng() % 3) % image.size()] = uint8_t(rng() % 2 ? 0xFF : rng());
    if (rng() % 2 != 0) image.resize(rng() % (image.size() + 1));
    else image.resize(image.size() + rng() % 40, uint8_t(rng()));
    return image;
}

}  // namespace exprtest
