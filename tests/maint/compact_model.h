// The model of a compaction: an ISAM set made by the engine's own create and
// record calls (fixed or variable length, compressed or with the record
// word, 4- or 8-byte positions, resources of several types, an identity
// field with its DAR entry, a serial-number index), then what the files must
// hold after a compaction, worked out from the old file's bytes alone:
//
// - the copy holds the old file's active records in the old physical order,
//   image for image, in a fresh file (so the copy's positions ascend in copy
//   order); renumbered serials are 1, 2, ... in that order and the header's
//   serial number is raised to the last; the record form is read back by an
//   independent decoder (the length word and zlib stream of a compressed
//   record, the record word of a versioned file);
// - every index holds the key of each record as the test-side key encoder
//   builds it from the image and the copy's position; in a unique index the
//   record whose position bytes (little-endian, as the sort appends them)
//   sort first keeps a shared key, the others are rejected, and a purge
//   deletes them from the data file and from every index;
// - the user resources (types 3000 and up) come across with their bodies,
//   the identity field keeps its next value.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/xcreblk.h"
#include "isam/ifilset_fixture.h"
#include "support/damage_injector.h"
#include "support/ifil_build.h"
#include "support/log_capture.h"
#include "support/resource_decoder.h"

#include "compact_seam.h"

namespace cmpmodel {

using Bytes = std::vector<uint8_t>;

// The record: 0 'C', 1..3 'c', 4 u32 id (unique index "id"), 8 u32 serial
// (serial index "ser"), 12 u32 group (duplicates index "grp"), 16 i64
// identity, 24 eight text bytes, 32 zero bytes (so that a compressed copy
// packs every record); a variable-length record goes on with a tail of
// letters and zero runs.
constexpr uint16_t kFixedPart = 64;
constexpr uint16_t kIdAt = 4, kSerialAt = 8, kGroupAt = 12, kIdentityAt = 16;

struct Shape {
    bool variable = false;     // variable-length records
    bool compressed = false;   // created with record compression
    bool recword = false;      // created with the record word (layout versions)
    bool huge = false;         // 8-byte positions
    bool serial = false;       // a unique index over the serial-number field
    bool identity = false;     // an identity field (record layout and DAR entry)
    int records = 48;
    int delete_every = 2;      // every n-th record deleted again (1 all, 0 none)
    int groups = 0;            // group = id % groups (0: group = id)
};

// One stored record as the independent decoder reads it.
struct Stored {
    uint64_t pos = 0;
    Bytes image;                 // the record as the caller sees it
    bool version_word = false;   // a record word in front
    bool length_word = false;    // a compression length word in front
    uint32_t word = 0;           // its value (0: stored as it is)
    bool inflated = false;       // the bytes after the words were a zlib stream
};

// What a data file holds, decoded from its bytes: the header's facts, the
// records in physical order and the resource chain.
struct DataFile {
    bool ok = false;
    std::string error;
    damage::FileLayout layout;
    uint32_t file_features = 0;   // extended offset 100
    uint64_t serial = 0;
    std::vector<Stored> records;
    std::vector<resdec::Resource> resources;
    uint64_t size = 0;
};
DataFile decode_data(const std::string& path);

// A name as the log gives it ("./x" or a full path), made absolute against
// the working directory, for comparing.
std::string absolute_name(const std::string& name);

// "" when the two file images are equal, else where they first differ.
std::string difference(const std::string& now, const std::string& before);

// The user resources (type 3000 and up) by (type, number): their bodies.
std::map<std::pair<uint32_t, uint32_t>, Bytes> user_resources(const DataFile& d);

// An index of the set: its segments (offset, length, mode 1 unsigned or 3
// serial), duplicates or unique, and its file.
struct KeyDef {
    std::string name;
    std::vector<ifilbuild::Seg> segs;
    bool dup = false;
    std::string file;            // path without extension
};

struct KeyEntry {
    Bytes key;
    uint64_t pos = 0;
    bool operator==(const KeyEntry&) const = default;
    bool operator<(const KeyEntry& o) const { return key != o.key ? key < o.key : pos < o.pos; }
};

// The index's entries in key order, built from the records; the positions
// of the records a unique index rejects go to *rejected.
std::vector<KeyEntry> expected_keys(const KeyDef& k, const std::vector<Stored>& records, int pos_width,
                                    std::set<uint64_t>* rejected = nullptr);

// The old file's records as the copy must hold them, in order; serials
// renumbered 1, 2, ... when asked.
std::vector<Bytes> expected_images(const DataFile& old, bool reserial);

class CompactTest : public setfix::IsamSetTest {
protected:
    void SetUp() override;

    // The definition of the set (index "ser" with a serial shape, "grpu" a
    // unique index over the group when asked).
    std::vector<KeyDef> keydefs(bool extra_unique) const;
    ifilbuild::Set set_def(const std::vector<KeyDef>& keys) const;
    // Makes the set of this shape, closed; remembers the old data file.
    void make(const Shape& shape);
    Bytes image(uint32_t id) const;

    // A compaction with tfilno = option; xcre: the caller's blocks (null:
    // none); defaults: through kvCompactIfilDefaults. The IFIL after the
    // call is kept in after_.
    int16_t compact(int16_t option, const std::vector<KeyDef>& keys, XCREblk* xcre = nullptr,
                    bool update_names = false, bool defaults = false);

    // The index files of the keys, as named on disk.
    std::string data_path() const;
    std::string index_path(const KeyDef& k) const;

    // Checks each index file with the tree checker and against the model.
    void expect_indexes(const std::vector<KeyDef>& keys, const std::vector<Stored>& records, int pos_width,
                        const std::set<uint64_t>& purged, const std::string& what);

    // Whether the data file's name holds the complete copy of a run without
    // options: the old records in their order, every index sound and
    // holding the model's keys; *why the first difference.
    bool holds_copy(const std::vector<KeyDef>& keys, std::string* why) const;

    // Whether the file holds the old data file: its records at their
    // positions and its resources (the header's open-mode word and update
    // counter aside, which opening the file for the copy rewrites).
    bool holds_original(const std::string& file) const;

    // The files of the directory but the status log (name -> bytes), and
    // the directory made to hold exactly those again.
    std::map<std::string, std::string> snapshot() const;
    void restore(const std::map<std::string, std::string>& files) const;

    // The status log's entries, the log then started afresh.
    std::vector<StatusLogEntry> take_log();
    // A compaction without options, its file calls recorded and its log
    // taken (into *log when given), then the files put back as `before`:
    // the calls, none while compaction answers 'not supported'.
    std::optional<std::vector<cmpseam::Call>> clean_calls(const std::vector<KeyDef>& keys,
                                                          const std::map<std::string, std::string>& before,
                                                          std::vector<StatusLogEntry>* log = nullptr);

    // kvOpenIfil of the set, closed again when it opened: the open's result.
    int16_t open_and_close(const std::vector<KeyDef>& keys) const;
    // The number (1-based) of the last write to file `path` after the last
    // rename of the calls (an index file's keys being loaded), 0 none.
    static int last_write_after_renames(const std::vector<cmpseam::Call>& calls, const std::string& path);
    // Files of the directory other than the set's (data and index files).
    std::vector<std::string> strays(const std::vector<KeyDef>& keys) const;
    // The name logged after the "rejected..." line (the reject file), or "".
    std::string logged_reject_file();

    Shape shape_;
    DataFile old_;                 // the data file before the compaction
    Bytes old_bytes_;
    int64_t identity_next_ = 0;    // the identity field's next value before
    std::string base_;             // the data file's name without extension
    std::unique_ptr<ifilbuild::Built> built_;   // the IFIL handed to the compaction
    IFIL after_{};
    int16_t passed_option_ = 0;
};

}  // namespace cmpmodel
