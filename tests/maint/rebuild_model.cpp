#include "maint/rebuild_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/instance.h"
#include "base/offset.h"
#include "crypto/encoder.h"
#include "crypto/file_keys.h"
#include "crypto/masterkey.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "maint/rebuild.h"
#include "support/master_password.h"
#include "support/record_codec.h"
#include "support/tree_checker.h"
#include "support/tree_walk.h"

namespace rblmodel {

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put32(Bytes& r, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) r[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

const char* const kTags[] = {"TAGALPHA", "TAGBRAVO", "TAGDELTA", "TAGECHO_"};

}  // namespace

std::string describe(const Shape& s)
{
    std::string d = s.name;
    d += s.variable ? " variable" : " fixed";
    d += s.huge ? " 8-byte" : " 4-byte";
    d += " " + std::to_string(s.indexes) + " index(es)";
    if (s.two_member) d += " two-member file";
    if (s.encrypted) d += " encrypted";
    return d;
}

Bytes le_position(uint64_t pos, bool huge)
{
    Bytes b;
    if (huge)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(pos >> (32 + 8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(pos >> (8 * i)));
    return b;
}

void RebuildModelTest::TearDown()
{
    if (encryption_on_) {
        kvFreeEncryptWorkBuffer(&kvCur().encode_work_buffer);
        kvReleaseNewFileKey(&kvCur());
        kvSetAdvancedEncryption(false);
    }
    IsamSetTest::TearDown();
}

Bytes RebuildModelTest::record(uint32_t id)
{
    const size_t length = shape_.variable ? kRecLen + rng_() % 157 : kRecLen;
    Bytes r(length);
    for (size_t k = 0; k < length; ++k) r[k] = static_cast<uint8_t>('a' + (id * 3 + k + rng_() % 2) % 26);
    r[0] = 'R';
    put32(r, kIdAt, id);
    char name[9];
    std::snprintf(name, sizeof name, "N%07u", id % 10000000u);
    std::memcpy(r.data() + kNameAt, name, 8);
    put32(r, kGroupAt, static_cast<uint32_t>(static_cast<int32_t>(rng_() % 9) - 4));
    std::memcpy(r.data() + kTagAt, kTags[rng_() % 4], 8);
    put32(r, kId2At, id * 2654435761u);   // an odd factor: distinct ids stay distinct
    return r;
}

void RebuildModelTest::make(const Shape& shape, uint32_t seed, int steps)
{
    shape_ = shape;
    rng_.seed(seed);
    records_.clear();
    next_id_ = 1;
    set_ = ifilbuild::Set{};
    set_.data = path("rm");
    set_.reclen = kRecLen;
    set_.dmode = shape.variable ? 0x4 : 0;
    set_.pos_width = shape.huge ? 8 : 4;
    isammodel::SetSpec spec;
    spec.reclen = kRecLen;
    spec.pos_width = set_.pos_width;
    spec.variable = shape.variable;
    const struct {
        ifilbuild::Seg seg;
        int16_t dup;
        const char* file;
    } all[] = {
        {{static_cast<int16_t>(kIdAt), 4, isammodel::kModeUnsigned}, 0, "rm_a"},
        {{static_cast<int16_t>(kGroupAt), 4, isammodel::kModeSigned}, 1, "rm_b"},
        {{static_cast<int16_t>(kNameAt), 8, isammodel::kModeUpper}, 0, "rm_c"},
        {{static_cast<int16_t>(kTagAt), 8, isammodel::kModeBytes}, 1, "rm_d"},
        {{static_cast<int16_t>(kId2At), 4, isammodel::kModeBytes}, 0, "rm_e"},
    };
    for (int i = 0; i < shape.indexes; ++i) {
        const auto& a = all[i];
        const bool member = i == 1 && shape.two_member;
        set_.indexes.push_back(ifilbuild::index({a.seg}, a.dup, member ? std::nullopt : std::optional(path(a.file))));
        isammodel::IndexSpec x;
        x.name = a.file;
        x.segs = {{static_cast<uint16_t>(a.seg.offset), static_cast<uint16_t>(a.seg.length), a.seg.mode}};
        x.dup = a.dup != 0;
        x.member = member;
        spec.indexes.push_back(x);
    }
    keys_ = std::make_unique<isammodel::IsamModel>(spec);
    built_ = std::make_unique<ifilbuild::Built>(set_);

    if (shape.encrypted && !encryption_on_) {
        kvSetEncodeHooks();
        kvBuildSubstitution();
        kvCur().page_encode_hook = kvEncodeHookSlot();
        ASSERT_TRUE(use_master_password("rebuild model"));
        encryption_on_ = true;
    }
    if (shape.encrypted) { ASSERT_EQ(kvSetEncryptionMode("62", nullptr, 1), 0); }
    std::vector<XCREblk> blocks(1 + static_cast<size_t>(shape.indexes));
    for (XCREblk& b : blocks) b.x8mode = shape.huge ? 0x40u : 0u;
    const int16_t created = kvCreateIfilXcre(&built_->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks.data());
    if (shape.encrypted) { ASSERT_EQ(kvSetEncryptionMode(nullptr, nullptr, 0), 0); }
    ASSERT_EQ(created, 0) << kvCur().isamerr_cod;
    const int16_t d = built_->ifil.tfilno;
    operate(d, steps);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(kvCloseIsamFile(d), 0);
    locate_files();
}

void RebuildModelTest::more(int steps)
{
    int16_t d = -1;
    ASSERT_TRUE(open_set(&d));
    operate(d, steps);
    ASSERT_EQ(kvCloseIsamFile(d), 0);
}

void RebuildModelTest::operate(int16_t d, int steps)
{
    Bytes buf(1024);
    auto position = [&] {
        const uint32_t low = kvGetCurrentPos(d);
        return static_cast<uint64_t>(kvTakeHighWord()) << 32 | low;
    };
    auto make_current = [&](uint64_t pos) {
        kvCur().high_word = static_cast<uint32_t>(pos >> 32);
        uint32_t length = static_cast<uint32_t>(buf.size());
        return shape_.variable ? kvReadVarAt(d, static_cast<uint32_t>(pos), buf.data(), &length)
                               : kvReadAt(d, static_cast<uint32_t>(pos), buf.data());
    };
    for (int step = 0; step < steps; ++step) {
        const uint32_t pick = rng_() % 10;
        if (records_.size() < 8 || pick < 6) {
            Bytes r = record(next_id_++);
            const int16_t rc = shape_.variable ? kvAddVarRecord(d, r.data(), static_cast<uint32_t>(r.size()))
                                               : kvAddRecord(d, r.data());
            ASSERT_EQ(rc, 0) << "add, step " << step << " isamerr " << kvCur().isamerr_cod;
            records_[position()] = r;
            continue;
        }
        auto it = records_.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(rng_() % records_.size()));
        const uint64_t pos = it->first;
        ASSERT_EQ(make_current(pos), 0) << "read at " << pos << " step " << step;
        if (pick < 8) {
            // a rewrite: a new id now and then, always new group, tag and payload
            Bytes r = record(pick == 6 ? next_id_++ : le32(it->second.data() + kIdAt));
            const int16_t rc = shape_.variable ? kvRewriteVarRecord(d, r.data(), static_cast<uint32_t>(r.size()))
                                               : kvRewriteRecord(d, r.data());
            ASSERT_EQ(rc, 0) << "rewrite, step " << step << " isamerr " << kvCur().isamerr_cod;
            records_.erase(it);
            records_[position()] = r;
        } else {
            const int16_t rc = shape_.variable ? kvDeleteVarRecord(d) : kvDeleteRecord(d);
            ASSERT_EQ(rc, 0) << "delete, step " << step << " isamerr " << kvCur().isamerr_cod;
            records_.erase(it);
        }
    }
}

bool RebuildModelTest::open_set(int16_t* datno)
{
    built_->ifil.tfilno = -1;
    const int16_t rc = kvOpenIfil(&built_->ifil);
    *datno = built_->ifil.tfilno;
    built_->ifil.tfilno = -1;
    EXPECT_EQ(rc, 0) << "the set opens: isamerr " << kvCur().isamerr_cod << " file " << kvCur().isamerr_fil;
    return rc == 0;
}

void RebuildModelTest::locate_files()
{
    int16_t d = -1;
    ASSERT_TRUE(open_set(&d));
    data_path_ = fcb_physical(kvgetfcb(d))->name;
    index_files_.clear();
    for (int i = 0; i < shape_.indexes; ++i) {
        FCB* f = kvgetfcb(static_cast<int16_t>(d + 1 + i));
        ASSERT_NE(f, nullptr);
        IndexFile x;
        x.path = fcb_physical(f)->name;
        x.member = static_cast<uint8_t>(hget16(f, hdroff::kMemberNo));
        x.first = x.member == 0;
        x.header = x.first ? 0 : hdr_position(f);
        index_files_.push_back(x);
    }
    ASSERT_EQ(kvCloseIsamFile(d), 0);
}

std::vector<std::string> RebuildModelTest::index_paths() const
{
    std::vector<std::string> out;
    for (const IndexFile& x : index_files_)
        if (x.first) out.push_back(x.path);
    return out;
}

std::set<std::string> RebuildModelTest::set_files() const
{
    std::set<std::string> out{std::filesystem::path(data_path_).filename().string()};
    for (const std::string& p : index_paths()) out.insert(std::filesystem::path(p).filename().string());
    return out;
}

Bytes RebuildModelTest::plain_data()
{
    const std::string raw = read_file(data_path_);
    Bytes out(raw.begin(), raw.end());
    if (!shape_.encrypted) return out;
    int16_t d = -1;
    if (!open_set(&d)) return {};
    uint32_t done = 0;
    const int16_t rc = kviocount(0, kvgetfcb(d), 0, 0, out.data(), static_cast<int32_t>(out.size()), &done);
    EXPECT_EQ(rc, 0) << "the data file read whole";
    EXPECT_EQ(done, out.size());
    EXPECT_EQ(kvCloseIsamFile(d), 0);
    return out;
}

void RebuildModelTest::write_plain(uint64_t pos, const Bytes& bytes)
{
    if (!shape_.encrypted) {
        damage::FileImage img(data_path_);
        ASSERT_TRUE(damage::bytes_at(pos, bytes).apply(img));
        ASSERT_TRUE(img.save());
        return;
    }
    int16_t d = -1;
    ASSERT_TRUE(open_set(&d));
    Bytes b = bytes;
    EXPECT_EQ(ikvio81x(kIoModeWrite, kvgetfcb(d), static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos),
                       b.data(), static_cast<int32_t>(b.size()), nullptr, 0),
              0);
    ASSERT_EQ(kvCloseIsamFile(d), 0);
}

void RebuildModelTest::delete_two()
{
    ASSERT_GE(records_.size(), 4u);
    int16_t d = -1;
    ASSERT_TRUE(open_set(&d));
    Bytes buf(kRecLen);
    for (int i = 0; i < 2; ++i) {
        auto it = records_.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(records_.size() / 2));
        kvCur().high_word = static_cast<uint32_t>(it->first >> 32);
        ASSERT_EQ(kvReadAt(d, static_cast<uint32_t>(it->first), buf.data()), 0);
        ASSERT_EQ(kvDeleteRecord(d), 0) << "isamerr " << kvCur().isamerr_cod;
        records_.erase(it);
    }
    ASSERT_EQ(kvCloseIsamFile(d), 0);
}

std::pair<uint64_t, uint64_t> RebuildModelTest::pair_for_sharing() const
{
    return {records_.begin()->first, records_.rbegin()->first};
}

void RebuildModelTest::share_unique_key(uint64_t victim, uint64_t donor, bool all_unique)
{
    const damage::FileImage img(data_path_);
    const damage::FileLayout l = img.layout();
    const uint64_t at = victim + (shape_.variable ? l.unit_header : 0);
    Bytes& image = records_.at(victim);
    const Bytes& from = records_.at(donor);
    std::vector<std::pair<size_t, size_t>> fields{{kIdAt, 4}};
    if (all_unique) {
        fields.push_back({kNameAt, 8});
        fields.push_back({kId2At, 4});
    }
    damage::FileImage edit(data_path_);
    for (const auto& [offset, length] : fields) {
        std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), length,
                    image.begin() + static_cast<std::ptrdiff_t>(offset));
        std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), length,
                    edit.bytes().begin() + static_cast<std::ptrdiff_t>(at + offset));
    }
    ASSERT_TRUE(edit.save());
}

int16_t RebuildModelTest::rebuild(int16_t options)
{
    IFIL& f = built_->ifil;
    f.tfilno = options;
    f.dfilno = -1;
    const IFIL before = f;
    const int16_t rc = kvRebuildIfil(&f, nullptr, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(f.tfilno, options) << "tfilno as passed";
    EXPECT_EQ(f.dfilno, before.dfilno);
    EXPECT_EQ(f.dfilmod, before.dfilmod);
    EXPECT_EQ(f.ifilmod, before.ifilmod);
    f.tfilno = -1;
    return rc;
}

RebuildModelTest::Expected RebuildModelTest::expected(bool purge) const
{
    Expected e;
    e.records = records_;
    const bool huge = shape_.huge;
    std::set<uint64_t> rejected;
    std::vector<std::set<uint64_t>> rejected_by(static_cast<size_t>(shape_.indexes));
    for (int i = 0; i < shape_.indexes; ++i) {
        if (keys_->spec().indexes[static_cast<size_t>(i)].dup) continue;
        std::map<Bytes, std::vector<uint64_t>> groups;
        for (const auto& [pos, image] : records_)
            if (auto k = keys_->key_of(i, image, pos)) groups[*k].push_back(pos);
        for (auto& [key, positions] : groups) {
            std::sort(positions.begin(), positions.end(),
                      [&](uint64_t a, uint64_t b) { return le_position(a, huge) < le_position(b, huge); });
            for (size_t j = 1; j < positions.size(); ++j) {
                rejected.insert(positions[j]);
                rejected_by[static_cast<size_t>(i)].insert(positions[j]);
                e.rejects.push_back({positions[j], records_.at(positions[j])});
            }
        }
    }
    if (purge)
        for (uint64_t pos : rejected) e.records.erase(pos);
    e.keys.resize(static_cast<size_t>(shape_.indexes));
    for (int i = 0; i < shape_.indexes; ++i)
        for (const auto& [pos, image] : e.records) {
            if (rejected_by[static_cast<size_t>(i)].count(pos)) continue;
            if (auto k = keys_->key_of(i, image, pos)) e.keys[static_cast<size_t>(i)][*k] = pos;
        }
    return e;
}

std::map<uint64_t, Bytes> RebuildModelTest::data_records()
{
    std::map<uint64_t, Bytes> out;
    if (shape_.encrypted) {
        int16_t d = -1;
        if (!open_set(&d)) return out;
        Bytes buf(1024);
        for (int16_t rc = 0;;) {
            uint32_t length = static_cast<uint32_t>(buf.size());
            const bool first = out.empty() && rc == 0;
            if (shape_.variable) {
                rc = first ? kvReadFirstVar(d, buf.data(), &length) : kvReadNextVar(d, buf.data(), &length);
            } else {
                rc = first ? kvReadFirst(d, buf.data()) : kvReadNext(d, buf.data());
                length = kRecLen;
            }
            if (rc != 0) {
                EXPECT_EQ(rc, 101) << "physical read";
                break;
            }
            const uint32_t low = kvGetCurrentPos(d);
            out[static_cast<uint64_t>(kvTakeHighWord()) << 32 | low] = Bytes(buf.begin(), buf.begin() + length);
        }
        kvCloseIsamFile(d);
        return out;
    }
    const damage::FileImage img(data_path_);
    const damage::FileLayout l = img.layout();
    const std::vector<uint8_t>& b = img.bytes();
    if (l.variable) {
        for (const damage::Unit& u : img.units()) {
            if (u.mark != reccodec::kActive || u.record == 0 || u.pos + l.unit_header + u.record > b.size()) continue;
            const auto at = static_cast<std::ptrdiff_t>(u.pos + l.unit_header);
            out[u.pos] = Bytes(b.begin() + at, b.begin() + at + u.record);
        }
        return out;
    }
    for (uint64_t pos = l.first; pos + l.reclen <= b.size() && pos <= l.logical_end;) {
        if (b[pos] == 0xFE && b[pos + 1] == 0xFE) {
            // a resource spans whole slots of its space length
            const uint32_t space = le32(b.data() + pos + 2);
            pos += std::max<uint64_t>(1, (space + l.reclen - 1) / l.reclen) * l.reclen;
            continue;
        }
        if (b[pos] != 0xFF)
            out[pos] = Bytes(b.begin() + static_cast<std::ptrdiff_t>(pos),
                             b.begin() + static_cast<std::ptrdiff_t>(pos + l.reclen));
        pos += l.reclen;
    }
    return out;
}

std::vector<std::map<Bytes, uint64_t>> RebuildModelTest::index_keys(std::vector<std::string>* faults)
{
    std::vector<std::map<Bytes, uint64_t>> out(static_cast<size_t>(shape_.indexes));
    const size_t width = shape_.huge ? 8 : 4;
    if (shape_.encrypted) {
        int16_t d = -1;
        if (!open_set(&d)) return out;
        for (int i = 0; i < shape_.indexes; ++i) {
            const auto keyno = static_cast<int16_t>(d + 1 + i);
            const int16_t length = ifilbuild::key_length(set_, set_.indexes[static_cast<size_t>(i)]);
            Bytes key(1040);
            kvCur().high_word = 0;
            for (uint32_t low = FRSKEY(keyno, key.data());; low = NXTKEY(keyno, key.data())) {
                const uint64_t pos = static_cast<uint64_t>(kvTakeHighWord()) << 32 | low;
                if (pos == 0) break;
                out[static_cast<size_t>(i)][Bytes(key.begin(), key.begin() + length)] = pos;
            }
        }
        kvCloseIsamFile(d);
        return out;
    }
    for (int i = 0; i < shape_.indexes; ++i) {
        const IndexFile& x = index_files_[static_cast<size_t>(i)];
        const std::string bytes = read_file(x.path);
        if (x.first) {
            const treecheck::Result c = treecheck::check_index(bytes);
            for (const std::string& f : c.faults) faults->push_back(x.path + ": " + f);
        }
        treewalk::Where w;
        w.header = x.header;
        w.member_no = x.member;
        const treewalk::Result r = treewalk::walk(bytes, w);
        for (const std::string& f : r.faults) faults->push_back(x.path + " index " + std::to_string(i) + ": " + f);
        const bool dup = keys_->spec().indexes[static_cast<size_t>(i)].dup;
        for (const treewalk::KeyRec& k : r.keys) {
            uint64_t pos = k.pos;
            if (dup) {
                pos = 0;
                for (size_t j = k.key.size() - width; j < k.key.size(); ++j) pos = pos << 8 | k.key[j];
            }
            out[static_cast<size_t>(i)][k.key] = pos;
        }
    }
    return out;
}

void RebuildModelTest::expect_model(const Expected& e, const std::string& what)
{
    SCOPED_TRACE(what);
    locate_files();   // a rebuilt file may place its members elsewhere
    const std::map<uint64_t, Bytes> now = data_records();
    EXPECT_EQ(now.size(), e.records.size()) << "records in the data file";
    for (const auto& [pos, image] : e.records) {
        const auto it = now.find(pos);
        if (it == now.end()) {
            ADD_FAILURE() << "record at " << pos << " lost";
            continue;
        }
        EXPECT_EQ(it->second, image) << "record at " << pos;
    }
    for (const auto& [pos, image] : now)
        EXPECT_TRUE(e.records.count(pos)) << "a record at " << pos << " the model does not hold";
    std::vector<std::string> faults;
    const auto keys = index_keys(&faults);
    EXPECT_EQ(faults, std::vector<std::string>{}) << "tree checker";
    for (int i = 0; i < shape_.indexes; ++i) {
        const auto& got = keys[static_cast<size_t>(i)];
        const auto& want = e.keys[static_cast<size_t>(i)];
        EXPECT_EQ(got.size(), want.size()) << "keys of index " << i;
        size_t wrong = 0;
        for (const auto& [k, pos] : want) {
            const auto it = got.find(k);
            if (it == got.end() || it->second != pos) {
                if (++wrong <= 3)
                    ADD_FAILURE() << "index " << i << ": key " << isammodel::hex(k) << " at " << pos
                                  << (it == got.end() ? " missing" : " at another position");
            }
        }
        EXPECT_EQ(wrong, 0u) << "index " << i;
    }
}

std::string RebuildModelTest::logged_reject_file() const
{
    const std::vector<StatusLogEntry> entries = log_.entries();
    for (size_t i = entries.size(); i-- > 0;)
        if (entries[i].message.find("duplicate key(s) and/or bad serial number(s) rejected") != std::string::npos)
            return i + 2 < entries.size() ? entries[i + 2].message : "";
    return "";
}

bool RebuildModelTest::logged_name(const std::string& file) const
{
    for (const StatusLogEntry& e : log_.entries())
        if (e.message.find(file) != std::string::npos) return true;
    return false;
}

std::vector<std::string> RebuildModelTest::unexplained_files() const
{
    const std::set<std::string> mine = set_files();
    std::vector<std::string> out;
    for (const std::string& n : files_on_disk())
        if (!mine.count(n) && !logged_name(n)) out.push_back(n);
    return out;
}

std::string RebuildModelTest::log_tail(size_t n) const
{
    const std::vector<StatusLogEntry> entries = log_.entries();
    std::string out;
    for (size_t i = entries.size() > n ? entries.size() - n : 0; i < entries.size(); ++i)
        out += "\n  " + entries[i].line;
    return out;
}

std::map<std::string, std::string> RebuildModelTest::snapshot() const
{
    std::map<std::string, std::string> out;
    for (const std::string& n : files_on_disk()) out[n] = read_file(path(n));
    return out;
}

void RebuildModelTest::restore(const std::map<std::string, std::string>& files) const
{
    for (const std::string& n : files_on_disk()) std::filesystem::remove(path(n));
    for (const auto& [n, bytes] : files) {
        std::ofstream out(path(n), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

}  // namespace rblmodel
