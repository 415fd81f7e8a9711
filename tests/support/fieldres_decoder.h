// An independent decoder of the table layer's resources in a data file,
// written from their on-disk tables (not from the writer):
//   "QZ!DFLD" (type 1, number 1): 0 u32 type, 4 u32 number, 8 the name in
//     8 bytes, 16 u32 version, then 32-byte entries: 0 u16 status,
//     2 u16 precision, 4 u16 scale, 6 u16 option, 8 u32 default length,
//     12 u16 default kind, 14 18 zero bytes.
//   "QZ!DFL2" (type 1, number 4): the same head with a zero word at 16,
//     then the literal defaults back to back.
//   "QZ!DPAD" (type 1, number 2), 256 bytes: the head with version 2 at
//     16, 20 u32 high and 24 u32 low word of the record's position as read,
//     28 u32 pad byte, 32 u32 delimiter byte, 220 zero bytes.
// Little-endian throughout. The resources are found on the file's chain by
// tests/support/resource_decoder; the builders make images of any version
// for the cases the layer's writer never produces.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/resource_decoder.h"

namespace fieldres {

struct Entry {
    uint16_t status = 0, precision = 0, scale = 0, option = 0;
    uint32_t defaultLength = 0;
    uint16_t defaultKind = 0;
    bool operator==(const Entry&) const = default;
};

struct Head {
    uint32_t type = 0, number = 0;
    std::string name;      // up to its terminator inside the 8 bytes
    uint32_t word16 = 0;   // version, or part 2's zero word
};

struct Defaults {
    Head head;
    std::vector<Entry> entries;
    bool tailsZero = true;   // every entry's bytes 14..31 are zero
};

struct Literals {
    Head head;
    std::vector<uint8_t> values;
};

struct Pad {
    Head head;
    uint64_t position = 0;   // high word at 20, low word at 24
    uint32_t pad = 0, delimiter = 0;
    bool restZero = true;    // bytes 36..255 are zero
};

// Each decoder checks the length its table gives: false, with why, when
// the body does not have it.
bool decode_defaults(const std::vector<uint8_t>& body, Defaults* out, std::string* why);
bool decode_literals(const std::vector<uint8_t>& body, Literals* out, std::string* why);
bool decode_pad(const std::vector<uint8_t>& body, Pad* out, std::string* why);

// The literal default of each entry that owns bytes in part 2, cut from
// part 2 in entry order (kind 1 from version 6; before, any non-zero
// length): entry number -> bytes. False when part 2 ends too soon.
bool split_literals(const Defaults& defaults, const Literals& literals,
                    std::map<size_t, std::string>* out, std::string* why);

// The resources of a data file on disk, by (type, number), read from its
// chain (anchor: header offset 12, high word at 140). ok false with error
// when the chain is not sound.
struct FileResources {
    bool ok = false;
    std::string error;
    std::map<std::pair<uint32_t, uint32_t>, resdec::Resource> byKey;
    const resdec::Resource* find(uint32_t type, uint32_t number) const;
};
FileResources read_file(const std::string& path, bool long_form = false);

// Images for kvAddResource: a head (type, number, name, word at 16), then
// entries, or the raw bytes that follow the head.
std::vector<uint8_t> defaults_image(uint32_t type, uint32_t version, const std::vector<Entry>& entries);
std::vector<uint8_t> literals_image(const std::string& values);

}  // namespace fieldres
