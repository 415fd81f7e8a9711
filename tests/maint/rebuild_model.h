// The rebuild model: an ISAM file set made by random adds, rewrites and
// deletes through the ISAM layer, a std::map from position to image kept
// beside it, and named damage done to its closed files. After a rebuild
// the files must hold what the model says, read back without the engine:
// the data file's records decoded from its bytes, every index's keys
// walked by the test-side tree reader and checked by the tree checker,
// the rejected records decoded from the reject file.
//
// What the model knows of a rebuild:
// - every record the damage missed stays at its position with its bytes;
// - a unique index keeps, of records sharing a key, the one whose position
//   bytes (little-endian, as the sort appends them) sort first; the others
//   are rejected from it, once per index that rejects them;
// - with autopurgeIFIL a rejected record is gone from the data file and
//   every index and its image is in the reject file; without it the record
//   stays in the data file and in every index that did not reject it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "isam/ifilset_fixture.h"
#include "isam/isam_model.h"
#include "support/damage_injector.h"
#include "support/ifil_build.h"

namespace rblmodel {

using Bytes = std::vector<uint8_t>;

// The record: a lead byte, a unique u32 id at 4, a unique upper-case name
// at 8, a signed group at 16 (duplicates), a tag at 20 (duplicates), a
// unique u32 at 28 made from the id, then printable payload. A
// variable-length record is 64 to 220 bytes long.
constexpr uint16_t kRecLen = 64;
constexpr size_t kIdAt = 4, kNameAt = 8, kGroupAt = 16, kTagAt = 20, kId2At = 28;

struct Shape {
    const char* name = "";
    bool variable = false;
    bool huge = false;          // 8-byte positions
    int indexes = 2;            // 1 to 5, in the order id, group, name, tag, id2
    bool two_member = false;    // the group index a further member of the id index's file
    bool encrypted = false;
};
std::string describe(const Shape& s);
inline void PrintTo(const Shape& s, std::ostream* os) { *os << describe(s); }

// One index of the set as its files hold it: its file, the position of its
// header (0 for the first index of a file), its member number in the file.
struct IndexFile {
    std::string path;
    uint64_t header = 0;
    uint8_t member = 0;         // its member number in the file
    bool first = true;
};

class RebuildModelTest : public setfix::IsamSetTest {
protected:
    void TearDown() override;

    // Creates the set and runs `steps` random operations on it (about half
    // adds), then closes it.
    void make(const Shape& shape, uint32_t seed, int steps);
    // More random operations on the closed set (opened and closed here).
    void more(int steps);

    // ---- the files -----------------------------------------------------------
    const std::string& data_path() const { return data_path_; }
    // The index files in definition order (a member shares its file).
    const std::vector<IndexFile>& index_files() const { return index_files_; }
    // Distinct index file paths.
    std::vector<std::string> index_paths() const;
    // The set's files as the engine names them.
    std::set<std::string> set_files() const;

    // ---- damage ---------------------------------------------------------------
    // Record `victim` takes record `donor`'s bytes of the unique fields
    // named (id; name; id2) on disk: the model's image of it changes.
    void share_unique_key(uint64_t victim, uint64_t donor, bool all_unique);
    // The data file's bytes from 0 to its end as the engine reads them
    // (an encrypted set's records deciphered), and bytes written there the
    // same way (an encrypted set's through its cipher): damage that names
    // bytes of a record or a slot must not hit the cipher text.
    Bytes plain_data();
    void write_plain(uint64_t pos, const Bytes& bytes);
    // Two records of a fixed-length set deleted through the ISAM layer,
    // from the middle by position: its delete stack has two slots.
    void delete_two();
    // Two records, the first and the last by position (to tell the
    // survivor by its position bytes).
    std::pair<uint64_t, uint64_t> pair_for_sharing() const;

    // ---- the run ------------------------------------------------------------------
    // kvRebuildIfil with the options in tfilno; tfilno is checked to come
    // back as passed.
    int16_t rebuild(int16_t options);

    // ---- what must hold -----------------------------------------------------------
    // The records the rebuilt files must hold, and for each unique index
    // the positions it rejects (purge: those records are gone).
    struct Expected {
        std::map<uint64_t, Bytes> records;                 // in the data file
        std::vector<std::map<Bytes, uint64_t>> keys;       // per index: key -> position
        std::vector<std::pair<uint64_t, Bytes>> rejects;   // entries, in index order
    };
    Expected expected(bool purge) const;
    // The records of the data file, decoded from its bytes (an encrypted
    // set: read through the engine at the model's positions).
    std::map<uint64_t, Bytes> data_records();
    // Every index's keys, walked from its file (an encrypted set: through
    // the engine), and the faults the tree checker finds.
    std::vector<std::map<Bytes, uint64_t>> index_keys(std::vector<std::string>* faults);
    // Checks the files against the model; every gtest failure names `what`.
    void expect_model(const Expected& e, const std::string& what);
    // The reject file the last run logged, or "" (none logged).
    std::string logged_reject_file() const;
    // The files of the working directory that are neither the set's, the
    // status log, nor named in a status-log entry.
    std::vector<std::string> unexplained_files() const;
    bool logged_name(const std::string& file) const;
    // The last n status-log entries, one a line, for a failure's message.
    std::string log_tail(size_t n) const;
    // The working directory's files (the status log aside) by name, and
    // the directory put back to exactly those files.
    std::map<std::string, std::string> snapshot() const;
    void restore(const std::map<std::string, std::string>& files) const;

    Shape shape_;
    ifilbuild::Set set_;
    std::unique_ptr<ifilbuild::Built> built_;
    std::unique_ptr<isammodel::IsamModel> keys_;   // the key encoder of each index
    std::map<uint64_t, Bytes> records_;
    std::string data_path_;
    std::vector<IndexFile> index_files_;

    // Finds the set's files (and its members' headers) from the open set.
    void locate_files();

private:
    Bytes record(uint32_t id);
    void operate(int16_t datno, int steps);
    bool open_set(int16_t* datno);
    std::mt19937 rng_;
    uint32_t next_id_ = 1;
    bool encryption_on_ = false;
};

// Little-endian position bytes as the sort appends them to a unique key.
Bytes le_position(uint64_t pos, bool huge);

}  // namespace rblmodel
