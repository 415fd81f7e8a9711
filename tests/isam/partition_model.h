// The partition model: which member a record belongs to, worked out
// without the engine, and the records each member should hold.
//
// p(record) is either a C++ mirror of a host's rule over the fields of its
// partition key, or, for a host with the rule "NONE", the day of the
// record's timestamp field (days since 1970-01-01; 1 for zero bytes and
// days up to the first, 65536 for all 0xFF). The engine takes the day of
// the local date: tests install a local-time conversion that is UTC
// (UtcLocalTime) so that the two agree.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "isam/isam_model.h"
#include "platform/seam.h"

namespace partmodel {

using isammodel::Bytes;

// ---- calendar: an independent calculator -------------------------------------

struct Civil {
    int64_t year;
    unsigned month, day;
    bool operator==(const Civil&) const = default;
};
// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
int64_t days_from_civil(Civil c);
Civil civil_from_days(int64_t days);
// A timestamp of 100-ns units since 1601-01-01 00:00 UTC.
int64_t ticks_of(Civil c, unsigned hour = 0, unsigned minute = 0, unsigned second = 0);
// The "NONE" rule's partition number of an 8-byte stored timestamp (its
// bytes as they lie in the key, little-endian), local time being UTC.
int64_t day_number(const uint8_t stamp[8]);

// The suffix of a member's file names: ".%03d" of the number for a host
// with a rule, ".YYYYMMDD.%06d" of its date and number for the rule "NONE".
std::string member_suffix(bool dated, int64_t partition);

// Makes the platform's local time UTC while it lives.
class UtcLocalTime {
public:
    UtcLocalTime();

private:
    SeamGuard guard_;
};

// ---- hosts ---------------------------------------------------------------------

// Stores a rule text as the open host's rule resource: the update's code.
int16_t store_rule(int16_t host, const std::string& text);
// Closes a host's set and opens it again by its data file name (name
// without the extension): the new file number, or -1 with the ISAM error
// pair set (the close's error when the close fails).
int16_t reopen_set(int16_t host, const std::string& name);

// ---- rules -------------------------------------------------------------------

// A rule as the host stores it and its mirror over a record image.
struct Rule {
    std::string text;                                   // "NONE" for the day rule
    std::function<int64_t(const Bytes& record)> p;      // the partition number
};

// The day rule over an 8-byte timestamp at `offset` of a record.
Rule day_rule(size_t offset);

// ---- the model ---------------------------------------------------------------

// The records each member should hold, keyed by partition number.
class PartitionModel {
public:
    explicit PartitionModel(Rule rule) : rule_(std::move(rule)) {}
    const Rule& rule() const { return rule_; }
    int64_t partition_of(const Bytes& record) const { return rule_.p(record); }

    // Adds a record to its member: its partition number.
    int64_t add(const Bytes& record);
    // Removes one copy of a record from its member: false when none is there.
    bool remove(const Bytes& record);
    // Replaces old by record (moving members when p changes): the new number.
    int64_t rewrite(const Bytes& old, const Bytes& record);

    const std::map<int64_t, std::multiset<Bytes>>& members() const { return members_; }
    // Members that hold at least one record, in ascending order.
    std::set<int64_t> partitions() const;
    size_t size() const;

private:
    Rule rule_;
    std::map<int64_t, std::multiset<Bytes>> members_;
};

// ---- the orders of a host's indexes ------------------------------------------

// Across members a host index is read in one of two orders: an index that
// begins with the partition key (class 32) and the partition index by
// partition, then key; any other index by the members' whole keys (a
// duplicates index's keys end with the member's own record position),
// equal keys by partition.
enum class Order { ByPartition, ByKey };

// One entry of a host index: the member that holds it, its whole key and
// the caller's tag of its record.
struct Entry {
    int64_t partition;
    Bytes key;
    uint64_t tag;
};

// The entries in the index's order.
std::vector<Entry> ordered(Order order, std::vector<Entry> entries);

// The key searches, as the ISAM reads name them.
enum class Search { Equal, GreaterOrEqual, Greater, LessOrEqual, Less };

// The answer of a search for target in ordered entries: its index, or
// npos when no entry qualifies. In the order by partition the target
// stands where the member its partition key names (partition) holds it.
// In the order by key it stands before the entries of its key, but for
// the strict searches from a key found in member search_member (the
// host's search member, 0 none): greater then takes the entries of that
// key in later members, less those in earlier members.
constexpr size_t npos = static_cast<size_t>(-1);
size_t search(Order order, const std::vector<Entry>& sorted, Search op, int64_t partition, const Bytes& target,
              int64_t search_member = 0);

}  // namespace partmodel
