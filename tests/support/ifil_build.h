// A file-set definition (IFIL with its IIDX and ISEG arrays) built from a
// compact description, owning all the storage the IFIL points to.
//
//   ifilbuild::Set s{"/tmp/x/cust", 32};
//   s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, "/tmp/x/cidx"));  // unique, key 4
//   s.indexes.push_back(ifilbuild::index({{4, 8, 0}}, 1));  // member, key 8 + 4
//   ifilbuild::Built b(s);
//   kvCreateIfil(&b.ifil);
//
// An index's key length of -1 is computed: the segment lengths, plus the
// set's position width for an odd duplicate rule. An index's file name
// given as std::nullopt makes index 0 take the data file's name with the
// index extension and any later index a further member of the file before.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "isam/isam.h"

namespace ifilbuild {

struct Seg {
    int16_t offset = 0;
    int16_t length = 0;
    int16_t mode = 0;
};

struct Index {
    int16_t keylen = -1;                      // -1: computed
    int16_t keytype = 0;
    int16_t dup = 0;
    int16_t nullkey = 0;
    int16_t empty = ' ';
    std::vector<Seg> segs;
    std::optional<std::string> file;          // aidxnam
    std::optional<std::string> name;          // ridxnam
    std::optional<std::vector<uint8_t>> collate;   // 512 bytes
    std::optional<uint8_t> pad;
};

struct Set {
    std::string data;                         // pfilnam
    uint16_t reclen = 0;
    int16_t filno = -1;
    int16_t dmode = 0;
    int16_t imode = 0;
    uint16_t dxtd = 4096;
    uint16_t ixtd = 4096;
    int pos_width = 4;                        // for computed key lengths
    std::vector<Index> indexes;
    std::optional<std::string> first;         // rfstfld
    std::optional<std::string> last;          // tlstfld
};

// An index of these segments and duplicate rule in the file named (none:
// the data file's name, or a further member of the file before).
Index index(std::vector<Seg> segs, int16_t dup = 0, std::optional<std::string> file = std::nullopt);

// The key length an index description gives.
int16_t key_length(const Set& s, const Index& x);

class Built {
public:
    explicit Built(const Set& s);
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;

    IFIL ifil{};

private:
    char* text(const std::optional<std::string>& s);
    std::deque<std::string> texts_;
    std::vector<IIDX> idx_;
    std::deque<std::vector<ISEG>> segs_;
    std::deque<std::vector<uint8_t>> tables_;
    std::deque<uint8_t> pads_;
};

}  // namespace ifilbuild
