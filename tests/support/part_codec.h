// An independent reading and writing of a partitioned host's resources,
// written from their stored tables (little-endian):
//   "QZ!PART": 0 u32 type 0, 4 u32 number 9, 8 "QZ!PART\0", 16 the body:
//     "INIT" and zero bytes (32 bytes in all: an empty table, base 1), or
//     NUL-terminated decimal texts: "LIST", base, slot count, row count n,
//     format version ("2"), three empty fields, n times (member number,
//     saved state, name), then for version 2 and later n times (member
//     number, generation); zero bytes may follow.
//     A written list is 128 bytes plus, per row, 7 + name length + digits
//     of the generation + 2 x digits of the member number (a minus sign
//     counting as a digit).
//   "QZ!PRUL": 0 u32 type 0, 4 u32 number 10, 8 "QZ!PRUL\0", 16 the rule
//     text and its NUL ("NONE" for no rule, 32 bytes in all when new).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace partcodec {

struct Row {
    int64_t member = 0;
    uint32_t state = 0;
    std::string name;
    uint32_t generation = 0;
    bool operator==(const Row&) const = default;
};

struct List {
    bool init = false;              // the body "INIT"
    int64_t base = 1;
    int64_t slots = 0;
    int64_t count = 0;              // rows stated
    int64_t version = 2;
    std::vector<Row> rows;          // generations 0 below version 2
};

// Decodes a "QZ!PART" record; nullopt when the head is wrong or a field
// runs past the end.
std::optional<List> decode_list(const std::vector<uint8_t>& bytes);
// Encodes a list (count from rows unless forced by `count`); init writes
// the 32-byte "INIT" record. Reserved fields are written as given (three
// empty ones normally).
std::vector<uint8_t> encode_list(const List& list, std::optional<int64_t> count = std::nullopt,
                                 const std::vector<std::string>& reserved = {"", "", ""});
// The length a written list has by the length formula.
uint32_t list_length(const std::vector<Row>& rows);

// The rule text of a "QZ!PRUL" record; nullopt when the head is wrong or
// the text has no NUL.
std::optional<std::string> decode_rule(const std::vector<uint8_t>& bytes);
// A "QZ!PRUL" record for a text: 16 + the text and its NUL, at least 32.
std::vector<uint8_t> encode_rule(const std::string& text);

}  // namespace partcodec
