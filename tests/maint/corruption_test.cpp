// Damage to sets the engine made, one kind at a time at seeded places, then
// the file verification, a rebuild with default options, and the
// verification again. Kinds: bit flips in a leaf, an inner node, header
// fields and records; truncation; a zeroed page; two nodes swapped; a
// planted duplicate; a removed key; a key left pointing at a deleted record.
// Damage to bytes is written with the damage injector from the file tables;
// damage that takes an engine call (a record freed or added behind the
// indexes' back, a key deleted from one index) uses the file layer alone.
//
// What must hold for every kind: verification reports damage that makes
// the set serve wrong data; the rebuild brings back every record the damage
// did not touch; verification is clean afterwards and the set opens. The
// table of kind against result is printed. CI runs three seeds; set
// KV_CORRUPTION_SEEDS for more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/close.h"
#include "files/keydelete.h"
#include "files/open.h"
#include "files/records.h"
#include "files/varrec.h"
#include "isam/ifilset.h"
#include "maint/rebuild.h"
#include "support/damage_injector.h"
#include "support/instance_guard.h"
#include "support/tree_checker.h"
#include "support/verify_clean.h"

#include "compact_model.h"

namespace {

using namespace cmpmodel;

constexpr int16_t kLoneFile = 30;   // the file number a damage opens a file of the set on
constexpr uint32_t kNodeHeaderBytes = 18;

// Which part of the set a damage touches, and what it did.
struct Touched {
    bool applied = false;
    std::set<uint64_t> records;   // positions of records the damage changed or took
    uint64_t cut = 0;             // data file cut here: the records from it on are gone (0 none)
};

struct Place {
    std::mt19937 rng;
    uint32_t pick(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng() % n); }
};

struct Kind {
    const char* name;
    // verification must report it (a damage to index file `index` is judged
    // by the tree checker instead: a fault, or keys other than before)
    bool serves_wrong_data;
    int index;
    // a known fault of verify or rebuild that this kind still meets (the
    // case then only reports), or null
    const char* known_fault;
    std::function<Touched(class Corruption&, Place&)> damage;
};

class Corruption : public CompactTest {
public:
    using CompactTest::data_path;
    using CompactTest::index_path;
    using CompactTest::old_;
    using CompactTest::shape_;
    std::vector<KeyDef> keys;
    uint32_t node = 0;

    const Stored& some_record(Place& p) const { return old_.records[p.pick(static_cast<uint32_t>(old_.records.size()))]; }

    treecheck::Result tree(size_t k) const { return treecheck::check_index(read_file(index_path(keys[k]))); }

    // A flipped bit at a seeded byte of the entries of node `pos` of index k.
    Touched flip_in_node(size_t k, uint64_t pos, Place& p)
    {
        const std::string file = index_path(keys[k]);
        damage::FileImage img(file);
        const auto& b = img.bytes();
        if (pos + node > b.size()) return {};
        const uint32_t used = b[pos + 10] | (b[pos + 11] << 8);
        const uint64_t at = pos + kNodeHeaderBytes + p.pick(std::max<uint32_t>(used, 1));
        return {damage::flip(at, static_cast<uint8_t>(1u << p.pick(8))).apply(file), {}, 0};
    }

    // The data file opened alone on kLoneFile, f run on it, closed.
    bool with_data(const std::function<bool(int16_t)>& f)
    {
        if (OPENFILE(kLoneFile, data_path().c_str(), shape_.variable ? 0x4 : 0) != 0) return false;
        const bool ok = f(kLoneFile);
        return CLOSEFILE(kLoneFile, 0) == 0 && ok;
    }
};

std::vector<Kind> kinds()
{
    using damage::FileImage;
    return {
        {"none (a healthy set)", false, -1, nullptr, [](Corruption&, Place&) { return Touched{true, {}, 0}; }},
        {"leaf bit flip", true, 0, nullptr,
         [](Corruption& c, Place& p) {
             const treecheck::Result r = c.tree(0);
             if (r.leaves.empty()) return Touched{};
             return c.flip_in_node(0, r.leaves[p.pick(static_cast<uint32_t>(r.leaves.size()))], p);
         }},
        {"inner node bit flip", true, 0,
         "the link check compares no separator of a non-leaf node with its neighbours or its child's keys",
         [](Corruption& c, Place& p) {
             const treecheck::Result r = c.tree(0);
             if (r.levels < 2) return Touched{};
             FileImage img(c.index_path(c.keys[0]));
             return c.flip_in_node(0, img.get(damage::kRoot), p);
         }},
        {"index header key count", true, 0, nullptr,
         [](Corruption& c, Place& p) {
             FileImage img(c.index_path(c.keys[0]));
             img.set(damage::kCount, img.get(damage::kCount) ^ (1u << p.pick(8)));
             return Touched{img.save(), {}, 0};
         }},
        {"data header logical end past the physical end", true, -1, "logical end past physical end",
         [](Corruption& c, Place& p) {
             FileImage img(c.data_path());
             img.set(damage::kLogicalEnd, img.get(damage::kLogicalEnd) | (1u << (20 + p.pick(7))));
             return Touched{img.save(), {}, 0};
         }},
        {"record bit flip in the key field", true, -1, nullptr,
         [](Corruption& c, Place& p) {
             const Stored& s = c.some_record(p);
             const uint64_t at = s.pos + (c.old_.layout.variable ? c.old_.layout.unit_header : 0) + kIdAt +
                                 (s.version_word ? 4 : 0);
             return Touched{damage::flip(at, static_cast<uint8_t>(1u << p.pick(8))).apply(c.data_path()), {s.pos}, 0};
         }},
        {"record bit flip outside the keys", false, -1, nullptr,
         [](Corruption& c, Place& p) {
             const Stored& s = c.some_record(p);
             const uint64_t at = s.pos + (c.old_.layout.variable ? c.old_.layout.unit_header : 0) + 24 + p.pick(8) +
                                 (s.version_word ? 4 : 0);
             return Touched{damage::flip(at, 0x01).apply(c.data_path()), {s.pos}, 0};
         }},
        {"data file truncated", true, -1,
         "truncated fixed files; a variable-length file's logical end then lies past the physical end",
         [](Corruption& c, Place& p) {
             const Stored& s = c.some_record(p);
             const uint64_t at = s.pos + 1;
             std::set<uint64_t> gone;
             for (const Stored& r : c.old_.records)
                 if (r.pos >= s.pos) gone.insert(r.pos);
             return Touched{damage::cut_at(at).apply(c.data_path()), gone, at};
         }},
        {"index file truncated", true, 1, "index damage",
         [](Corruption& c, Place& p) {
             FileImage img(c.index_path(c.keys[1]));
             const uint64_t nodes = img.bytes().size() / c.node;
             return Touched{damage::cut_at(c.node * (1 + p.pick(static_cast<uint32_t>(std::max<uint64_t>(nodes - 1, 1)))))
                                .apply(img.path()),
                            {}, 0};
         }},
        {"index leaf zeroed", true, 1, nullptr,
         [](Corruption& c, Place& p) {
             const treecheck::Result r = c.tree(1);
             if (r.leaves.empty()) return Touched{};
             const uint64_t at = r.leaves[p.pick(static_cast<uint32_t>(r.leaves.size()))];
             return Touched{damage::bytes_at(at, std::vector<uint8_t>(c.node, 0)).apply(c.index_path(c.keys[1])), {}, 0};
         }},
        {"data page zeroed", true, -1, nullptr,
         [](Corruption& c, Place& p) {
             const Stored& s = c.some_record(p);
             const uint64_t page = s.pos / c.node * c.node;
             const uint64_t at = std::max<uint64_t>(page, c.old_.layout.first);
             const uint64_t end = page + c.node;
             std::set<uint64_t> hit;
             const uint64_t span = c.old_.layout.variable ? 0 : c.old_.layout.reclen;
             for (const Stored& r : c.old_.records)
                 if (r.pos + std::max<uint64_t>(span, r.image.size() + 16) > at && r.pos < end) hit.insert(r.pos);
             return Touched{damage::bytes_at(at, std::vector<uint8_t>(end - at, 0)).apply(c.data_path()), hit, 0};
         }},
        {"two leaves swapped", true, 0, nullptr,
         [](Corruption& c, Place& p) {
             const treecheck::Result r = c.tree(0);
             if (r.leaves.size() < 2) return Touched{};
             const uint32_t i = p.pick(static_cast<uint32_t>(r.leaves.size() - 1));
             FileImage img(c.index_path(c.keys[0]));
             auto& b = img.bytes();
             std::swap_ranges(b.begin() + static_cast<long>(r.leaves[i]), b.begin() + static_cast<long>(r.leaves[i] + c.node),
                              b.begin() + static_cast<long>(r.leaves[i + 1]));
             return Touched{img.save(), {}, 0};
         }},
        {"planted duplicate record", true, -1, nullptr,
         [](Corruption& c, Place& p) {
             const Stored& s = c.some_record(p);
             const bool ok = c.with_data([&](int16_t d) {
                 const uint32_t pos = c.old_.layout.variable ? NEWVARREC(d, static_cast<uint32_t>(s.image.size())) : NEWREC(d);
                 if (pos == 0) return false;
                 return (c.old_.layout.variable ? WRITEVARREC(d, pos, s.image.data(), static_cast<uint32_t>(s.image.size()))
                                                : WRITEREC(d, pos, s.image.data())) == 0;
             });
             return Touched{ok, {}, 0};
         }},
        {"key removed from an index", true, 1, nullptr,
         [](Corruption& c, Place& p) {
             const treecheck::Result r = c.tree(1);
             if (r.keys.empty()) return Touched{};
             const treecheck::KeyRec& k = r.keys[p.pick(static_cast<uint32_t>(r.keys.size()))];
             if (OPENFILE(kLoneFile, c.index_path(c.keys[1]).c_str(), 0) != 0) return Touched{};
             const int16_t rc = DELKEYPOS(kLoneFile, k.key.data(), static_cast<uint32_t>(k.pos));
             return Touched{CLOSEFILE(kLoneFile, 0) == 0 && rc == 0, {}, 0};
         }},
        {"keys pointing at a deleted record", true, -1, nullptr,
         [](Corruption& c, Place& p) {
             const Stored& s = c.some_record(p);
             const bool ok = c.with_data([&](int16_t d) {
                 const auto pos = static_cast<uint32_t>(s.pos);
                 return (c.old_.layout.variable ? FREEVARREC(d, pos) : FREEREC(d, pos)) == 0;
             });
             return Touched{ok, {s.pos}, 0};
         }},
    };
}

struct SetShape {
    const char* name;
    bool variable;
    uint16_t sector_factor;
    const char* known_fault;   // a known fault every kind of this set meets, or null
};

// The generator's seed of one kind at one seed: the kind's name mixed in,
// so that kinds pick their places independently.
uint32_t place_seed(int seed, const char* name)
{
    uint32_t h = 2166136261u ^ static_cast<uint32_t>(seed);
    for (const char* c = name; *c != '\0'; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
    return h;
}

int seed_count()
{
    const char* v = std::getenv("KV_CORRUPTION_SEEDS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 3;
}

constexpr int16_t kDamagedSpace = 1107;
constexpr int16_t kRejectsListed = 652;
constexpr int16_t kFreeDamagedSpace = -(0x4000 | 0x200);

bool same_keys(const std::vector<treecheck::KeyRec>& a, const std::vector<treecheck::KeyRec>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key || a[i].pos != b[i].pos) return false;
    return true;
}

// Whether every finding of a verification is a record without its key (160).
bool only_unmatched_records(const std::string& findings)
{
    std::istringstream in(findings);
    std::string line;
    std::getline(in, line);   // "file verification answered ..."
    if (line.find("answered 160") == std::string::npos) return false;
    while (std::getline(in, line))
        if (line.rfind("  [160] ", 0) != 0) return false;
    return true;
}

class CorruptionTest : public Corruption {
protected:
    // A rebuild of the set with the options in tfilno (0: the defaults).
    int16_t rebuild(int16_t options)
    {
        ifilbuild::Built b(set_def(keys));
        b.ifil.tfilno = options;
        return kvRebuildIfil(&b.ifil, nullptr, nullptr, 0, nullptr, nullptr);
    }

    // Every kind at each seed on one shape of set; `known` selects the
    // kinds that meet a known fault (true) or those that must hold (false).
    void run_shape(const SetShape& shape, bool known)
    {
        SCOPED_TRACE(shape.name);
        kvIsamShutdown();
        drop_all_instances();
        ASSERT_EQ(kvIsamStart(8, 40, shape.sector_factor, 8, 33), 0);
        node = 128u * shape.sector_factor;
        restore({});
        Shape s;
        s.variable = shape.variable;
        s.records = 600;
        s.delete_every = 3;
        ASSERT_NO_FATAL_FAILURE(make(s));
        keys = keydefs(false);
        const auto before = snapshot();
        std::ostringstream table;
        table << "\n" << shape.name << ":\n";
        for (int seed = 1; seed <= seed_count(); ++seed) {
            for (const Kind& k : kinds()) {
                const char* fault = k.known_fault != nullptr ? k.known_fault : shape.known_fault;
                if ((fault != nullptr) != known) continue;
                SCOPED_TRACE(std::string(k.name) + ", seed " + std::to_string(seed) +
                             (fault != nullptr ? std::string(" (known fault: ") + fault + ")" : ""));
                restore(before);
                Place place{std::mt19937(place_seed(seed, k.name))};
                const std::vector<treecheck::KeyRec> keys_before = k.index >= 0 ? tree(static_cast<size_t>(k.index)).keys
                                                                                 : std::vector<treecheck::KeyRec>{};
                const Touched t = k.damage(*this, place);
                if (!t.applied) {
                    table << "  " << k.name << ": not applicable to this set\n";
                    continue;
                }
                bool wrong = k.serves_wrong_data;
                std::string checker;   // what the tree checker says of a damaged index
                if (k.index >= 0) {
                    const treecheck::Result damaged = tree(static_cast<size_t>(k.index));
                    wrong = !damaged.ok() || !same_keys(damaged.keys, keys_before);
                    checker = damaged.ok() ? (wrong ? "keys differ" : "") : damaged.faults.front();
                }
                const std::string found = verify_file_findings(data_path());
                int16_t rc = rebuild(0);
                table << "  " << k.name << " (seed " << seed << "): verification " << (found.empty() ? "clean" : "reports")
                      << (checker.empty() ? "" : " (tree checker: " + checker + ")")
                      << (wrong || k.index < 0 ? "" : " (serves what it did)") << ", rebuild " << rc;
                const bool healthy = k.index < 0 && !k.serves_wrong_data && t.records.empty();
                if (healthy) {
                    EXPECT_EQ(rc, 0) << "a plain rebuild of a healthy set";
                }
                if (rc == kDamagedSpace && shape.variable && k.index < 0 && !healthy) {
                    // damaged space of a variable-length data file stops a
                    // plain rebuild; the free-damaged-space option goes on
                    rc = rebuild(kFreeDamagedSpace);
                    table << ", with damaged space freed " << rc;
                }
                const std::string after = verify_file_findings(data_path());
                const int16_t opened = open_and_close(keys);
                const DataFile now = decode_data(data_path());
                std::set<Bytes> images;
                for (const Stored& r : now.records) images.insert(r.image);
                size_t intact = 0, restored = 0;
                for (const Stored& r : old_.records) {
                    if (t.records.count(r.pos) != 0) continue;
                    ++intact;
                    restored += images.count(r.image);
                }
                table << ", " << restored << "/" << intact << " intact records restored, after "
                      << (after.empty() ? "clean" : "NOT clean") << ", open " << opened << "\n";
                if (wrong) {
                    EXPECT_FALSE(found.empty()) << "verification passed the damage";
                }
                EXPECT_EQ(restored, intact) << "intact records lost";
                // records kept with listed rejects (652), and the all-zero
                // records a zeroed fixed-length slot turns into, are what
                // verification then reports as unmatched (160)
                const bool kept = rc == kRejectsListed;
                EXPECT_TRUE(after.empty() || (kept && only_unmatched_records(after)))
                    << "rebuild answered " << rc << ": " << after;
                EXPECT_EQ(opened, 0) << "rebuild answered " << rc;
            }
        }
        std::cout << table.str();
    }
};

const SetShape kShapes[] = {
    {"fixed-length, sector factor 4", false, 4, nullptr},
    {"variable-length, sector factor 4", true, 4, nullptr},
    {"fixed-length, sector factor 16", false, 16, nullptr},
    {"variable-length, sector factor 2", true, 2, "sector factor 2 variable sets"},
};

// The kinds no known fault stands in the way of: everything must hold.
TEST_F(CorruptionTest, EveryKindOnEverySet)
{
    for (const SetShape& s : kShapes) run_shape(s, false);
}

// The kinds that meet one of the faults of verify and rebuild still being
// mended (a logical end past the physical end, a truncated data file, index
// damage the rebuild fails on, variable-length sets of sector factor 2, the
// separators of non-leaf nodes that verification does not compare): a case
// fails here until its fault is mended, and each names its fault.
TEST_F(CorruptionTest, KindsThatMeetFaultsBeingMended)
{
    for (const SetShape& s : kShapes) run_shape(s, true);
}

}  // namespace
