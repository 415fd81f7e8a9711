// A model of one ISAM file set of fixed-length records, kept beside the
// engine by the random driver: what every record operation and read must
// answer and what the files must hold afterwards. It shares no code with
// the engine: records are a std::map from position to image, each index a
// std::map from its key (built by the test-side key encoder, the record
// position appended for a duplicates index) to the record position.
//
// What the model knows of the files, written down from their description:
// - a new record takes the top of the delete stack (the record freed last)
//   or, with an empty stack, the slot at the logical end, one record length
//   after the last slot; the first slot is the header size rounded up to a
//   multiple of the record length, past whatever the file holds when the
//   model starts (header, stored definition);
// - a conditional index holds a key for a record exactly when its
//   condition (a C++ predicate mirroring the condition text the engine
//   compiles) holds for the record's image;
// - every record position handed out takes the next serial number (1, 2,
//   ...), also when the add fails later and gives the position back; the
//   serial segment's field receives the number's low bytes, little-endian;
// - an index whose null-key rule is 1 holds no key for a record whose key
//   bytes (as assembled, before any transform) all equal its pad byte;
// - a duplicates index orders equal key values by position; an equal read
//   finds the first of them, greater-or-equal and greater treat them alike.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace isammodel {

using Bytes = std::vector<uint8_t>;

// Key segment modes the model encodes (base mode, plus 0x10 descending).
constexpr int kModeBytes = 0;      // bytes as they are
constexpr int kModeUnsigned = 1;   // little-endian unsigned, keyed most significant first
constexpr int kModeUpper = 2;      // ASCII upper case
constexpr int kModeSerial = 3;     // the serial-number field, keyed as mode 1
constexpr int kModeSigned = 8;     // little-endian signed, top bit flipped
constexpr int kModeDescending = 0x10;

struct Seg {
    uint16_t offset;
    uint16_t length;
    int mode;
};

struct IndexSpec {
    std::string name;
    std::vector<Seg> segs;
    bool dup = false;
    int null_rule = 0;   // 1: an all-pad key is no key
    uint8_t pad = ' ';
    // the index shares the file of the index before it (a further member)
    bool member = false;
    // a conditional index: the record has a key only when this holds
    std::function<bool(const Bytes&)> condition = {};
    uint16_t key_length() const;   // the segments' bytes, without the position
};

struct SetSpec {
    uint16_t reclen = 0;
    std::vector<IndexSpec> indexes;
    int pos_width = 4;          // 4 or 8 bytes of position in duplicate keys
    uint64_t used_bytes = 128;   // the data file's bytes in use when the model starts
    bool resources = false;      // the data file holds resources: no physical last or prev
    bool variable = false;       // variable-length records: images of at least reclen bytes,
                                 // placed where the engine put them (add_placed)
};

// One record a batch selects: its position, image and key in the index
// the batch walks (none for positions lists and physical order).
struct BatchRow {
    uint64_t pos = 0;
    Bytes image;
    Bytes key;
    bool operator==(const BatchRow&) const = default;
};

// The read modes by key.
enum class KeyMode { Equal, GreaterOrEqual, Greater, LessOrEqual, Less };
const char* mode_name(KeyMode m);

constexpr uint16_t kNoRecord = 101;    // no key qualifies, end of file
constexpr uint16_t kNoCurrent = 100;   // no current record
constexpr uint16_t kDeleted = 114;     // the record at the position is deleted
constexpr uint16_t kNoKey = 894;       // the current record has no key in this index
constexpr uint16_t kDupKey = 2;        // a unique index already holds the key
constexpr uint16_t kFileKind = 48;     // no backward physical order in a file with resources

// What an operation must answer: its code, the file the code is reported
// on (index number in spec order, -1 the data file), and for a successful
// one the record it made current.
struct Answer {
    uint16_t code = 0;
    int file = -1;
    uint64_t pos = 0;
    Bytes image;
    bool operator==(const Answer&) const = default;
};

class IsamModel {
public:
    explicit IsamModel(SetSpec spec);

    const SetSpec& spec() const { return spec_; }
    int index_count() const { return static_cast<int>(spec_.indexes.size()); }

    // ---- keys ---------------------------------------------------------------
    // The stored key of a record in index i, or none (null key).
    std::optional<Bytes> key_of(int i, const Bytes& image, uint64_t pos) const;
    // The raw target a caller passes for index i: the segment bytes of the
    // image, one after the other, with room for the position behind them.
    Bytes raw_target(int i, const Bytes& image) const;
    // The stored form of a raw target (position all zeros, or all ones).
    Bytes stored_target(int i, const Bytes& raw, bool high) const;

    // ---- record operations: the answer, applied to the model ---------------
    // An add with every call succeeding. *image receives the image as
    // stored (serial number stamped).
    Answer add(Bytes image);
    Answer rewrite(Bytes image);
    Answer del();
    // An add whose position was taken but that failed later: the position
    // goes back (reused by the next add), its serial number is spent.
    void add_backed_out();
    // An add the engine placed at pos: its answer as add's. For a driver
    // whose data file holds resources that take and give back record slots
    // the model does not follow (the free slots are then not predicted).
    Answer add_placed(Bytes image, uint64_t pos);
    // The image add would store (the serial stamped), without adding.
    Bytes stamped(Bytes image) const;
    // The index (spec order) whose unique key the image would collide
    // with, the record at `self` excepted; -1 none.
    int collision(const Bytes& image, uint64_t self_pos) const;

    // ---- reads: the answer; a successful read makes the record current ------
    Answer read_key(int i, KeyMode mode, const Bytes& raw);
    Answer read_first(int i);   // i -1: physical order
    Answer read_last(int i);
    Answer read_next(int i);
    Answer read_prev(int i);
    Answer read_at(uint64_t pos);

    // The set closed and opened again: no current record.
    void reopen() { current_.reset(); }

    // ---- indexes added and dropped while the set is open ------------------------
    // An index appended after the others and filled from every record;
    // false, the model unchanged, when a unique index would hold a key
    // twice. The current record has its key there when it is still stored
    // (the engine builds the image from the record as stored), none when it
    // was deleted. Key sets are not renumbered.
    bool add_index(IndexSpec x);
    // Indexes i .. i + n - 1 removed; the later ones move down n places.
    void drop_indexes(int i, int n);

    // ---- state --------------------------------------------------------------
    const std::map<uint64_t, Bytes>& records() const { return records_; }
    const std::map<Bytes, uint64_t>& keys(int i) const { return keys_[static_cast<size_t>(i)]; }
    bool has_current() const { return current_.has_value(); }
    uint64_t current_pos() const { return current_ ? current_->pos : 0; }
    // The current record's key in index i (none: kNoKey or kNoCurrent in
    // *code).
    std::optional<Bytes> current_key(int i, uint16_t* code) const;
    uint32_t next_serial() const { return serial_ + 1; }
    uint64_t next_position() const;
    // Positions freed and not reused, newest last.
    const std::vector<uint64_t>& free_stack() const { return stack_; }

    // Rebuilds the model from what the files hold (after a double failure
    // left the files and the model apart): every record, serial counter and
    // free slots as given; keys recomputed; no current record.
    void rebuild(const std::map<uint64_t, Bytes>& records, uint32_t last_serial, uint64_t end_pos,
                 const std::vector<uint64_t>& stack);

    // ---- contexts ---------------------------------------------------------------
    struct Current {
        uint64_t pos;
        Bytes image;
        std::vector<std::optional<Bytes>> keys;   // the key images at the time it became current
    };
    // The current record state as a context saves it.
    std::optional<Current> snapshot() const { return current_; }
    // A saved state made current again: all of it (only -1), or the
    // position and index only's key image, the other images kept.
    void restore(const std::optional<Current>& saved, int only);

    // ---- key sets (isam_model_kset.cpp) ----------------------------------------
    // The keys of index i whose first L bytes equal the prefix's, L the
    // caller's length cut to the key length. The active set stands on the
    // key it read last and steps to the neighbouring key of the set as the
    // index holds it now; a step that finds none answers 101 and leaves the
    // set where it was, so that the step back reads that key again. Sets
    // are parked by number; the active one before the first selection is
    // nobody's.
    constexpr static uint16_t kNotPositioned = 118;
    constexpr static uint16_t kNegativeLength = 634;
    // raw: the caller's prefix in record form (as raw_target), length its
    // significant length as the caller gives it.
    Answer kset_first(int i, const Bytes& raw, int32_t length);
    Answer kset_last(int i, const Bytes& raw, int32_t length);
    Answer kset_next(int i);
    Answer kset_prev(int i);
    // Re-formed around the current record's key in index i.
    Answer kset_change(int i, uint16_t length);
    void kset_select(uint16_t number);
    void kset_free(uint16_t number);
    void kset_free_all();
    // The index the active set stands on, -1 none.
    int kset_index() const { return kset_.index; }

    // ---- batches (isam_model_batch.cpp): the records a retrieval selects -----
    // The keys of index i that start with the first `length` bytes of the
    // raw prefix in key form (the bytes behind them zero before the
    // transform), in key order.
    std::vector<BatchRow> batch_prefix(int i, const Bytes& raw, size_t length) const;
    // Every key from the raw key upward (a zero position), or downward (an
    // all-ones position) in descending order.
    std::vector<BatchRow> batch_from(int i, const Bytes& raw, bool down) const;
    // The records of the listed raw keys, in list order, keys that exist
    // only; on a duplicates index a key stands for its value's first record.
    std::vector<BatchRow> batch_keys(int i, const std::vector<Bytes>& raw_keys) const;
    // The records at the listed positions, up to the first 0, those stored.
    std::vector<BatchRow> batch_positions(const std::vector<uint64_t>& positions) const;
    // Every record from the position on, in position order.
    std::vector<BatchRow> batch_physical(uint64_t from) const;
    // The keys of index i whose record satisfies `in`, in key order or
    // reversed.
    std::vector<BatchRow> batch_where(int i, const std::function<bool(const Bytes& image)>& in, bool reverse) const;

private:
    BatchRow batch_row(int i, uint64_t pos, const Bytes& key) const;

    struct KeySetState {
        int index = -1;      // the index it stands on; -1 not positioned
        size_t length = 0;   // significant length
        Bytes key;           // the prefix, then the key read last
        int ran_off = 0;     // the last step found no key: 1 forward, 2 backward
    };
    Answer kset_read(int i, const Bytes& raw, int32_t length, bool last);
    Answer kset_define(int i, Bytes prefix, size_t length, bool last);
    Answer kset_step(int i, bool back);
    size_t key_length(int i) const;

    KeySetState kset_;
    std::map<uint16_t, KeySetState> parked_;
    std::optional<uint16_t> kset_current_;

    Answer take(uint64_t pos);   // make the record at pos current
    Answer add_at(Bytes image, std::optional<uint64_t> placed);
    Answer none(uint16_t code, int file) const;
    uint64_t take_position();
    void insert_keys(uint64_t pos, const Bytes& image);
    void erase_keys(uint64_t pos, const Bytes& image);
    Bytes assembled(int i, const Bytes& image) const;
    Bytes finish(int i, const Bytes& assembled, uint64_t pos) const;
    std::optional<Seg> serial_seg() const;

    SetSpec spec_;
    std::map<uint64_t, Bytes> records_;
    std::vector<std::map<Bytes, uint64_t>> keys_;
    std::optional<Current> current_;
    uint32_t serial_ = 0;
    uint64_t end_ = 0;   // the last slot handed out at the end (0: none yet)
    std::vector<uint64_t> stack_;
};

// A printable form of bytes ("00 1f 41 ...").
std::string hex(const Bytes& b);

// The op log of a random driver: each line numbered by its step and
// printed at once when KV_MODEL_LOG is set; a failure reports its last
// lines with the configuration, seed and step.
class OpLog {
public:
    void add(uint32_t step, const std::string& line);
    // "<config> seed <seed> step <step>: <what>" and the last `lines` lines.
    std::string report(const std::string& config, uint32_t seed, uint32_t step, const std::string& what,
                       size_t lines) const;

private:
    std::vector<std::string> lines_;
};

// A positive whole number from the environment (the drivers' KV_MODEL_*
// settings), else `fallback`.
uint32_t env_or(const char* name, uint32_t fallback);

}  // namespace isammodel
