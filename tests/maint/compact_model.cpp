#include "compact_model.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/status_log.h"
#include "files/dar.h"
#include "files/defblocks.h"
#include "files/resources.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "maint/compact.h"
#include "support/defblock_codec.h"
#include "support/hdr_codec.h"
#include "support/key_encoder.h"
#include "support/record_codec.h"
#include "support/tree_checker.h"

namespace cmpmodel {

namespace {

uint64_t le_value(const Bytes& b, size_t at, size_t width)
{
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = v << 8 | b[at + i];
    return v;
}

// The record after the words of a variable-length unit: a zlib stream when
// the length word is not 0.
bool expand(Stored& s, const reccodec::VarRecord& v, std::string* why)
{
    if (!v.has_length_word || v.uncompressed == 0) {
        s.image = v.bytes;
        return true;
    }
    s.image.assign(v.uncompressed, 0);
    uLongf out = v.uncompressed;
    if (uncompress(s.image.data(), &out, v.bytes.data(), static_cast<uLong>(v.bytes.size())) != Z_OK ||
        out != v.uncompressed) {
        *why = "a compressed record that does not inflate to its length word at " + std::to_string(s.pos);
        return false;
    }
    s.inflated = true;
    return true;
}

}  // namespace

DataFile decode_data(const std::string& path)
{
    DataFile d;
    const damage::FileImage img(path);
    const std::vector<uint8_t>& b = img.bytes();
    d.size = b.size();
    if (b.size() < 128) {
        d.error = "no data file at " + path;
        return d;
    }
    d.layout = img.layout();
    const hdrcodec::Header h = hdrcodec::decode(std::vector<uint8_t>(b.begin(), b.begin() + std::min<size_t>(b.size(), 512)));
    d.file_features = d.layout.extended ? h.file_features : 0;
    d.serial = h.serial;
    const damage::FileLayout& l = d.layout;
    if (!l.variable && l.reclen == 0) {
        // no slot to step by: a header damaged in its record length
        d.error = "a fixed-length file with a record length of 0 at " + path;
        return d;
    }
    if (!l.variable) {
        for (uint64_t pos = l.first; pos + l.reclen <= b.size() && pos <= l.logical_end;) {
            if (b[pos] == 0xFE && b[pos + 1] == 0xFE) {
                const uint32_t space = static_cast<uint32_t>(le_value(b, pos + 2, 4));
                pos += std::max<uint64_t>(1, (space + l.reclen - 1) / l.reclen) * l.reclen;
                continue;
            }
            if (b[pos] != 0xFF) {
                Stored s;
                s.pos = pos;
                s.image.assign(b.begin() + static_cast<std::ptrdiff_t>(pos),
                               b.begin() + static_cast<std::ptrdiff_t>(pos + l.reclen));
                d.records.push_back(std::move(s));
            }
            pos += l.reclen;
        }
    } else {
        const bool versions = (d.file_features & kXcOptLayouts) != 0;
        const bool compressed = (d.file_features & kXcOptCompressed) != 0;
        for (const damage::Unit& u : img.units()) {
            if (u.mark != reccodec::kActive || u.record == 0) continue;
            if (u.pos + l.unit_header + u.record > b.size()) {
                d.error = "a record past the end at " + std::to_string(u.pos);
                return d;
            }
            const reccodec::VarRecord v = reccodec::decode_var_record(b.data() + u.pos + l.unit_header, u.record,
                                                                      versions, compressed);
            if (!v.ok) {
                d.error = "a record too short for its words at " + std::to_string(u.pos);
                return d;
            }
            Stored s;
            s.pos = u.pos;
            s.version_word = v.has_version;
            s.length_word = v.has_length_word;
            s.word = v.has_length_word ? v.uncompressed : v.version;
            if (!expand(s, v, &d.error)) return d;
            d.records.push_back(std::move(s));
        }
    }
    const resdec::Chain c = resdec::check_chain(resdec::file_reader(path), l.anchor, l.huge);
    if (!c.ok) {
        d.error = "resource chain: " + c.error;
        return d;
    }
    d.resources = c.resources;
    d.ok = true;
    return d;
}

std::string difference(const std::string& now, const std::string& before)
{
    if (now == before) return "";
    size_t i = 0;
    while (i < now.size() && i < before.size() && now[i] == before[i]) ++i;
    char line[128];
    std::snprintf(line, sizeof line, "%zu bytes now, %zu before, first difference at %zu", now.size(), before.size(), i);
    std::string out = line;
    for (size_t k = i; k < std::min(now.size(), before.size()) && out.size() < 400; ++k)
        if (now[k] != before[k]) {
            std::snprintf(line, sizeof line, "; %zu: %02x was %02x", k, static_cast<uint8_t>(now[k]),
                          static_cast<uint8_t>(before[k]));
            out += line;
        }
    return out;
}

std::string absolute_name(const std::string& name)
{
    return std::filesystem::absolute(name).lexically_normal().string();
}

std::map<std::pair<uint32_t, uint32_t>, Bytes> user_resources(const DataFile& d)
{
    std::map<std::pair<uint32_t, uint32_t>, Bytes> out;
    for (const resdec::Resource& r : d.resources)
        if (r.type >= 3000) out[{r.type, r.number}] = r.body;
    return out;
}

std::vector<KeyEntry> expected_keys(const KeyDef& k, const std::vector<Stored>& records, int pos_width,
                                    std::set<uint64_t>* rejected)
{
    auto le_pos = [pos_width](uint64_t pos) {
        Bytes b;
        if (pos_width == 8)
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(pos >> (32 + 8 * i)));
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(pos >> (8 * i)));
        return b;
    };
    std::map<Bytes, std::pair<Bytes, uint64_t>> unique;   // key -> (position bytes, position)
    std::vector<KeyEntry> out;
    for (const Stored& s : records) {
        Bytes key;
        for (const ifilbuild::Seg& g : k.segs) {
            const Bytes part = keyenc::unsigned_key(le_value(s.image, static_cast<size_t>(g.offset),
                                                             static_cast<size_t>(g.length)),
                                                    g.length);
            key.insert(key.end(), part.begin(), part.end());
        }
        if (k.dup) {
            const Bytes tail = keyenc::position_suffix(s.pos, pos_width);
            key.insert(key.end(), tail.begin(), tail.end());
            out.push_back({key, s.pos});
            continue;
        }
        const Bytes order = le_pos(s.pos);
        auto it = unique.find(key);
        if (it == unique.end()) {
            unique[key] = {order, s.pos};
        } else if (order < it->second.first) {
            if (rejected) rejected->insert(it->second.second);
            it->second = {order, s.pos};
        } else if (rejected) {
            rejected->insert(s.pos);
        }
    }
    for (const auto& [key, w] : unique) out.push_back({key, w.second});
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Bytes> expected_images(const DataFile& old, bool reserial)
{
    std::vector<Bytes> out;
    uint32_t serial = 0;
    for (const Stored& s : old.records) {
        Bytes r = s.image;
        if (reserial) {
            ++serial;
            std::memcpy(&r[kSerialAt], &serial, 4);
        }
        out.push_back(r);
    }
    return out;
}

void CompactTest::SetUp()
{
    IsamSetTest::SetUp();
    base_ = path("set");
}

std::vector<KeyDef> CompactTest::keydefs(bool extra_unique) const
{
    std::vector<KeyDef> k;
    k.push_back({"id", {{kIdAt, 4, 1}}, false, base_ + "_i"});
    k.push_back({"grp", {{kGroupAt, 4, 1}}, true, base_ + "_g"});
    if (shape_.serial) k.push_back({"ser", {{kSerialAt, 4, 3}}, false, base_ + "_s"});
    if (extra_unique) k.push_back({"grpu", {{kGroupAt, 4, 1}}, false, base_ + "_u"});
    return k;
}

ifilbuild::Set CompactTest::set_def(const std::vector<KeyDef>& keys) const
{
    ifilbuild::Set s;
    s.data = base_;
    s.reclen = kFixedPart;
    s.dmode = shape_.variable ? 0x4 : 0;
    s.pos_width = shape_.huge ? 8 : 4;
    for (const KeyDef& k : keys) {
        s.indexes.push_back(ifilbuild::index(k.segs, k.dup ? 1 : 0, k.file));
        s.indexes.back().name = k.name;
    }
    return s;
}

std::string CompactTest::data_path() const { return base_ + ".dat"; }
std::string CompactTest::index_path(const KeyDef& k) const { return k.file; }

Bytes CompactTest::image(uint32_t id) const
{
    const size_t tail = shape_.variable ? (id * 37) % 150 : 0;
    Bytes r(kFixedPart + tail, 0);
    r[0] = 'C';
    r[1] = r[2] = r[3] = 'c';
    const uint32_t group = shape_.groups > 0 ? id % static_cast<uint32_t>(shape_.groups) : id;
    std::memcpy(&r[kIdAt], &id, 4);
    std::memcpy(&r[kGroupAt], &group, 4);
    for (size_t i = 24; i < 32; ++i) r[i] = static_cast<uint8_t>('a' + (id + i) % 26);
    for (size_t i = 0; i < tail; ++i)
        r[kFixedPart + i] = (i / 12) % 2 == 0 ? 0 : static_cast<uint8_t>('A' + (id * 3 + i) % 26);
    return r;
}

void CompactTest::make(const Shape& shape)
{
    shape_ = shape;
    const std::vector<KeyDef> keys = keydefs(false);
    ifilbuild::Built b(set_def(keys));
    std::vector<XCREblk> x(1 + keys.size());
    for (XCREblk& e : x) e.x8mode = shape.huge ? 0x40u : 0u;
    if (shape.compressed) x[0].callopts |= kXcOptCompressed;
    if (shape.recword) x[0].callopts |= kXcOptLayouts;
    ASSERT_EQ(kvCreateIfilXcre(&b.ifil, nullptr, nullptr, 0, nullptr, nullptr, x.data()), 0)
        << setfix::inst().isamerr_cod;
    const int16_t d = b.ifil.tfilno;
    if (shape.identity) {
        std::vector<uint8_t> layout = defcodec::wide_layout({{4, KV_FSTRING, 0},
                                                             {4, KV_INT4, 0},
                                                             {4, KV_INT4, 0},
                                                             {4, KV_INT4, 0},
                                                             {8, KV_INT8, 0},
                                                             {8, KV_FSTRING, 0},
                                                             {32, KV_FSTRING, 0}});
        DefBlockDescriptor def{layout.data(), static_cast<uint32_t>(layout.size()), 0, 1, 1};
        ASSERT_EQ(kvsetdef(d, &def), 0) << setfix::inst().uerr_cod;
        ASSERT_EQ(kvAddIdentityField(d, 1000, 7, 4), 0) << setfix::inst().uerr_cod;
    }
    auto resource = [d](uint32_t type, uint32_t number, uint32_t bytes) {
        Bytes r(16 + bytes);
        std::memcpy(r.data(), &type, 4);
        std::memcpy(r.data() + 4, &number, 4);
        std::memcpy(r.data() + 8, "CMPTEST", 8);
        for (uint32_t i = 0; i < bytes; ++i) r[16 + i] = static_cast<uint8_t>('0' + (i * number + type) % 61);
        return kvAddResource(d, r.data(), static_cast<uint32_t>(r.size()));
    };
    ASSERT_EQ(resource(3000, 1, 40), 0);
    ASSERT_EQ(resource(3000, 2, 300), 0);
    ASSERT_EQ(resource(3001, 5, 1500), 0);
    for (int id = 1; id <= shape.records; ++id) {
        Bytes r = image(static_cast<uint32_t>(id));
        const int16_t rc = shape.variable ? kvAddVarRecord(d, r.data(), static_cast<uint32_t>(r.size()))
                                          : kvAddRecord(d, r.data());
        ASSERT_EQ(rc, 0) << "add " << id << ": " << setfix::inst().isamerr_cod;
        if (id == shape.records / 2) {
            ASSERT_EQ(resource(3002, 9, 90), 0);
        }
    }
    for (int id = 1; shape.delete_every > 0 && id <= shape.records; id += shape.delete_every) {
        // the instance takes stored keys (user profile bit 0x1)
        Bytes target = keyenc::unsigned_key(static_cast<uint64_t>(id), 4);
        target.resize(16, 0);
        Bytes buf(4096);
        uint32_t length = static_cast<uint32_t>(buf.size());
        const int16_t keyno = static_cast<int16_t>(d + 1);
        if (shape.variable) {
            ASSERT_EQ(kvReadEqualVar(keyno, target.data(), buf.data(), &length), 0) << id;
            ASSERT_EQ(kvDeleteVarRecord(d), 0) << id;
        } else {
            ASSERT_EQ(kvReadEqual(keyno, target.data(), buf.data()), 0) << id;
            ASSERT_EQ(kvDeleteRecord(d), 0) << id;
        }
    }
    if (shape.identity) {
        ASSERT_EQ(kvGetIdentityValue(d, 2, &identity_next_), 0);
    }
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
    old_bytes_ = read_file_bytes(data_path());
    old_ = decode_data(data_path());
    ASSERT_TRUE(old_.ok) << old_.error;
    // the decoder agrees with what was added: the images but for the
    // fields the engine stamps (serial, identity)
    std::vector<Bytes> added;
    for (int id = 1; id <= shape.records; ++id)
        if (shape.delete_every == 0 || (id - 1) % shape.delete_every != 0) added.push_back(image(static_cast<uint32_t>(id)));
    ASSERT_EQ(old_.records.size(), added.size());
    for (size_t i = 0; i < added.size(); ++i) {
        Bytes got = old_.records[i].image;
        ASSERT_EQ(got.size(), added[i].size()) << i;
        std::memset(&got[kSerialAt], 0, 4);
        std::memset(&got[kIdentityAt], 0, 8);
        ASSERT_EQ(got, added[i]) << "record " << i << " of the old file";
    }
}

int16_t CompactTest::compact(int16_t option, const std::vector<KeyDef>& keys, XCREblk* xcre, bool update_names,
                             bool defaults)
{
    ifilbuild::Set s = set_def(keys);
    if (update_names) s.indexes[0].name = "byid2";
    built_ = std::make_unique<ifilbuild::Built>(s);
    IFIL& f = built_->ifil;
    f.tfilno = option;
    passed_option_ = option;
    const int16_t rc = defaults           ? kvCompactIfilDefaults(&f)
                       : xcre != nullptr ? kvCompactIfilXcre(&f, nullptr, nullptr, 0, nullptr, nullptr, xcre)
                                         : kvCompactIfil(&f, nullptr, nullptr, 0, nullptr, nullptr);
    after_ = f;
    return rc;
}

void CompactTest::expect_indexes(const std::vector<KeyDef>& keys, const std::vector<Stored>& records,
                                 int pos_width, const std::set<uint64_t>& purged, const std::string& what)
{
    std::vector<Stored> kept;
    for (const Stored& s : records)
        if (purged.count(s.pos) == 0) kept.push_back(s);
    for (const KeyDef& k : keys) {
        const treecheck::Result r = treecheck::check_index(read_file(index_path(k)));
        EXPECT_TRUE(r.ok()) << what << " " << k.name << ": " << (r.faults.empty() ? "" : r.faults.front());
        std::vector<KeyEntry> got;
        for (const treecheck::KeyRec& e : r.keys) got.push_back({e.key, e.pos});
        EXPECT_EQ(got, expected_keys(k, kept, pos_width)) << what << ": the keys of " << k.name;
    }
}

bool CompactTest::holds_copy(const std::vector<KeyDef>& keys, std::string* why) const
{
    const DataFile now = decode_data(data_path());
    if (!now.ok) {
        *why = now.error;
        return false;
    }
    std::vector<Bytes> got;
    for (const Stored& s : now.records) got.push_back(s.image);
    if (got != expected_images(old_, false)) {
        *why = "the data file's records are not the old file's";
        return false;
    }
    const int width = shape_.huge ? 8 : 4;
    for (const KeyDef& k : keys) {
        const treecheck::Result r = treecheck::check_index(read_file(index_path(k)));
        if (!r.ok()) {
            *why = k.name + ": " + r.faults.front();
            return false;
        }
        std::vector<KeyEntry> walk;
        for (const treecheck::KeyRec& e : r.keys) walk.push_back({e.key, e.pos});
        if (walk != expected_keys(k, now.records, width)) {
            *why = k.name + ": keys differ from the model";
            return false;
        }
    }
    return true;
}

bool CompactTest::holds_original(const std::string& file) const
{
    const DataFile d = decode_data(file);
    if (!d.ok || d.records.size() != old_.records.size() || d.layout.variable != old_.layout.variable) return false;
    for (size_t i = 0; i < d.records.size(); ++i)
        if (d.records[i].pos != old_.records[i].pos || d.records[i].image != old_.records[i].image) return false;
    return user_resources(d) == user_resources(old_);
}

std::map<std::string, std::string> CompactTest::snapshot() const
{
    std::map<std::string, std::string> out;
    for (const std::string& n : files_on_disk()) out[n] = read_file(path(n));
    return out;
}

void CompactTest::restore(const std::map<std::string, std::string>& files) const
{
    for (const std::string& n : files_on_disk())
        if (files.count(n) == 0) std::filesystem::remove(path(n));
    for (const auto& [n, bytes] : files) write_file(path(n), bytes);
}

std::vector<StatusLogEntry> CompactTest::take_log()
{
    kvCloseStatusLog();
    std::vector<StatusLogEntry> e = log_.entries();
    std::filesystem::remove(log_.log_path());
    return e;
}

std::optional<std::vector<cmpseam::Call>> CompactTest::clean_calls(const std::vector<KeyDef>& keys,
                                                                   const std::map<std::string, std::string>& before,
                                                                   std::vector<StatusLogEntry>* log)
{
    std::vector<cmpseam::Call> calls;
    int16_t rc = 0;
    {
        SeamGuard guard;
        cmpseam::install();
        rc = compact(-1, keys);
        calls = cmpseam::state().calls;
    }
    std::vector<StatusLogEntry> entries = take_log();
    if (log != nullptr) *log = std::move(entries);
    restore(before);
    if (rc == 454) return std::nullopt;
    EXPECT_EQ(rc, 0);
    return calls;
}

int16_t CompactTest::open_and_close(const std::vector<KeyDef>& keys) const
{
    ifilbuild::Built b(set_def(keys));
    const int16_t rc = kvOpenIfil(&b.ifil);
    if (rc == 0) kvCloseIfil(&b.ifil);
    return rc;
}

int CompactTest::last_write_after_renames(const std::vector<cmpseam::Call>& calls, const std::string& path)
{
    int k = 0;
    for (size_t i = static_cast<size_t>(cmpseam::last_of(calls, "rename") + 1); i < calls.size(); ++i)
        if (calls[i].kind == "write" && calls[i].path == path) k = static_cast<int>(i) + 1;
    return k;
}

std::vector<std::string> CompactTest::strays(const std::vector<KeyDef>& keys) const
{
    std::set<std::string> ours{std::filesystem::path(data_path()).filename().string()};
    for (const KeyDef& k : keys) ours.insert(std::filesystem::path(index_path(k)).filename().string());
    std::vector<std::string> out;
    for (const std::string& n : files_on_disk())
        if (ours.count(n) == 0) out.push_back(n);
    return out;
}

std::string CompactTest::logged_reject_file()
{
    kvCloseStatusLog();
    const std::vector<StatusLogEntry> e = log_.entries();
    for (size_t i = 0; i + 2 < e.size(); ++i)
        if (e[i].message.find("rejected...") != std::string::npos) return absolute_name(e[i + 2].message);
    return "";
}

}  // namespace cmpmodel
