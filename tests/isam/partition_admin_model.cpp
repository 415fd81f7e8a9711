#include "isam/partition_admin_model.h"

#include <cstdio>
#include <cstring>

#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/resources.h"
#include "files/xcreblk.h"
#include "isam/records.h"

namespace partadmin {

uint32_t saved_state(uint32_t state)
{
    switch (state) {
    case kMemberOpen:
    case kMemberRebuild:
    case kMemberAttaching: return kMemberClosed;
    case kMemberFreeing: return kMemberFree;
    case kMemberArchiving: return kMemberArchived;
    case kMemberPurging: return kMemberPurged;
    default: return state;
    }
}

// ---- the model -----------------------------------------------------------------

MemberModel* AdminModel::find(int64_t n)
{
    auto it = members_.find(n);
    return it == members_.end() ? nullptr : &it->second;
}

bool AdminModel::taken(const std::string& code) const
{
    for (const auto& [n, m] : members_)
        if ((m.state == 1 || m.state == 3) && m.codes.count(code) != 0) return true;
    return false;
}

uint16_t AdminModel::add(int64_t n, const std::string& code)
{
    MemberModel& m = members_[n];
    if (m.state == 3) return 721;
    if (m.state == 4) return 720;
    // the member is created before the host's index refuses a taken code
    if (m.state == 0) {
        m.state = 1;
        m.generation = std::max(m.generation, host_generation_);
        m.codes.clear();
    }
    if (taken(code)) return 2;
    m.codes.insert(code);
    return 0;
}

uint16_t AdminModel::purge(int64_t n)
{
    MemberModel* m = find(n);
    if (m == nullptr || m->state == 0 || m->state == 4) return 715;
    m->state = 4;
    return 0;
}

uint16_t AdminModel::archive(int64_t n)
{
    MemberModel* m = find(n);
    if (m == nullptr || m->state == 0 || m->state == 4 || m->state == 3) return 715;
    m->state = 3;
    return 0;
}

uint16_t AdminModel::reactivate(int64_t n)
{
    MemberModel* m = find(n);
    if (m == nullptr || m->state == 0 || m->state == 4) return 715;
    if (m->state != 3) return 718;
    m->state = 1;
    return 0;
}

uint16_t AdminModel::reuse(int64_t n)
{
    MemberModel* m = find(n);
    if (m == nullptr || m->state == 0) return 715;
    if (m->state != 4) return 718;
    if (m->generation >= 255 && !huge_) return 930;
    m->state = 0;
    m->generation = std::max(m->generation + 1, host_generation_);
    m->codes.clear();
    return 0;
}

uint16_t AdminModel::rebase(int64_t new_base, int64_t table_end)
{
    if (new_base == base_) return 0;
    if (new_base > base_) {
        const auto first = members_.lower_bound(base_), last = members_.lower_bound(std::min(new_base, table_end));
        for (auto it = first; it != last; ++it)
            if (it->second.state == 1 || it->second.state == 3) return 718;
        for (auto it = first; it != last; ++it) host_generation_ = std::max(host_generation_, it->second.generation);
        members_.erase(first, last);
    } else {
        if (new_base < 1) return 712;
        if (host_generation_ >= 255 && !huge_) return 930;
        ++host_generation_;
    }
    base_ = new_base;
    return 0;
}

std::map<int64_t, std::pair<uint32_t, uint32_t>> AdminModel::rows() const
{
    std::map<int64_t, std::pair<uint32_t, uint32_t>> out;
    for (const auto& [n, m] : members_)
        if (m.state != 0 || m.generation != 0) out[n] = {m.state, m.generation};
    return out;
}

// ---- the host ---------------------------------------------------------------------

void AdminHost::make(bool global, bool huge, uint32_t generation)
{
    name_ = path("adm" + std::to_string(++made_));
    ifilbuild::Set s;
    s.data = name_;
    s.reclen = kRecLen;
    s.pos_width = huge ? 8 : 4;
    s.indexes.push_back(ifilbuild::index({{2, 4, 12}, {1, 4, 12}}, 0, name_ + "_p"));
    s.indexes.push_back(ifilbuild::index({{3, 8, 12}}, global ? 0 : 1, name_ + "_c"));
    s.indexes.push_back(ifilbuild::index({{4, 4, 12}}, 1, name_ + "_v"));
    built_ = std::make_unique<ifilbuild::Built>(s);
    XCREblk blocks[4] = {};
    for (XCREblk& b : blocks) b.x8mode = 0x02 | (huge ? 0x40u : 0u);
    blocks[0].x8mode |= 0x400000;
    blocks[0].partbits = huge ? 16 : 0;
    blocks[0].partmbr = generation;
    ASSERT_EQ(kvCreateIfilXcre(&built_->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks), 0)
        << kvCur().isamerr_cod << " file " << kvCur().isamerr_fil;
    host_ = built_->ifil.tfilno;
    char tag[] = "tag", id[] = "id", g[] = "g", code[] = "code", v[] = "v";
    DODA doda[5] = {};
    doda[0] = {tag, 0, KV_FSTRING, 4, 0, {}};
    doda[1] = {id, 0, KV_INT4, 0, 0, {}};
    doda[2] = {g, 0, KV_INT4, 0, 0, {}};
    doda[3] = {code, 0, KV_FSTRING, 8, 0, {}};
    doda[4] = {v, 0, KV_INT4, 0, 0, {}};
    ASSERT_EQ(kvPutDoda(host_, doda, 5), 0) << kvCur().uerr_cod;
    std::vector<uint8_t> rule = partcodec::encode_rule("g % 10 + 1");
    ASSERT_EQ(kvUpdateResource(host_, rule.data(), static_cast<uint32_t>(rule.size())), 0) << kvCur().uerr_cod;
    reopen();
}

void AdminHost::close_host()
{
    ASSERT_EQ(kvCloseIsamFile(host_), 0) << kvCur().isamerr_cod;
    host_ = -1;
}

void AdminHost::make_members(bool global, bool huge, bool archive)
{
    make(global, huge);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    int id = 0;
    for (int64_t n : {2, 3, 4, 5})
        for (int k = 0; k < 2; ++k) {
            ++id;
            ASSERT_EQ(add(id, n, code(id)), 0) << kvCur().isamerr_cod;
        }
    if (archive) {
        ASSERT_EQ(admin(kAdminArchive | 4, 5), 0);
    }
    close_host();
}

void AdminHost::reopen()
{
    if (host_ >= 0) close_host();
    host_ = kvOpenFileIfil(-1, (name_ + ".dat").c_str(), 0);
    ASSERT_GE(host_, 0) << kvCur().isamerr_cod << " file " << kvCur().isamerr_fil;
}

Bytes AdminHost::record(int32_t id, int32_t g, const std::string& code)
{
    Bytes b(kRecLen, 0);
    b[0] = 'R';
    std::memcpy(b.data() + kId, &id, 4);
    std::memcpy(b.data() + kG, &g, 4);
    std::memcpy(b.data() + kCode, code.data(), std::min<size_t>(code.size(), 8));
    const int32_t v = id * 7;
    std::memcpy(b.data() + kV, &v, 4);
    return b;
}

std::string AdminHost::code(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "C%07d", n % 10000000);
    return std::string(text, 8);
}

int16_t AdminHost::add(int32_t id, int64_t n, const std::string& c)
{
    Bytes r = record(id, static_cast<int32_t>(n - 1), c);
    return kvAddRecord(host_, r.data());
}

Bytes AdminHost::list_bytes() const
{
    uint8_t key[8] = {};
    key[4] = 9;
    uint8_t head[kResHeadBytes] = {};
    kvGetResource(host_, key, head, sizeof head, kResExact | kResHeadOnly);
    Bytes b(rd32(head + 8));
    if (!b.empty()) kvGetResource(host_, key, b.data(), static_cast<uint32_t>(b.size()), kResExact);
    kvCur().high_word = 0;
    kvCur().uerr_cod = 0;
    return b;
}

partcodec::List AdminHost::list() const
{
    const auto decoded = partcodec::decode_list(list_bytes());
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(partcodec::List{});
}

partcodec::Row AdminHost::listed(int64_t n) const
{
    for (const partcodec::Row& r : list().rows)
        if (r.member == n) return r;
    return partcodec::Row{n, 0, "", 0};
}

std::set<std::string> AdminHost::member_files(int64_t n) const
{
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03lld", static_cast<long long>(n));
    const std::string s = suffix;
    const std::string base = name_.substr(name_.find_last_of('/') + 1);
    std::set<std::string> out;
    for (const std::string& f : files_on_disk()) {
        if (f.compare(0, base.size(), base) != 0 || f.size() <= base.size()) continue;
        if (f[base.size()] != '.' && f[base.size()] != '_') continue;
        const size_t at = f.find(s, base.size());
        if (at != std::string::npos && (at + s.size() == f.size() || f[at + s.size()] == '.')) out.insert(f);
    }
    return out;
}

namespace {
uint64_t count_at(const FCB* f, int at)
{
    return (static_cast<uint64_t>(xget32(f, at + 4)) << 32) | xget32(f, at);
}
}  // namespace

uint64_t AdminHost::archived_count() const { return count_at(index(kCodeSlot), 288); }
uint64_t AdminHost::purged_count() const { return count_at(index(kCodeSlot), 296); }
uint64_t AdminHost::walked_live(bool huge)
{
    EngineInstanceState& inst = kvCur();
    uint64_t live = 0;
    uint8_t key[1024] = {};
    // the host's own index, not the members' through it
    FCB* f = index(kCodeSlot);
    const uint32_t flags = f->rtflags2;
    f->rtflags2 |= kRt2PartitionHost;
    for (uint32_t low = FRSKEY(index_file(kCodeSlot), key);; low = NXTKEY(index_file(kCodeSlot), key)) {
        const uint32_t high = inst.high_word;
        inst.high_word = 0;
        if (low == 0 && high == 0) break;
        const uint32_t number = huge ? low : low & 0xFFFFFF;
        const uint32_t generation = huge ? high : low >> 24;
        const PartitionMember* r = row(static_cast<int64_t>(number) - 1);
        if (r == nullptr || (r->state != kMemberClosed && r->state != kMemberOpen)) continue;
        if (generation == (huge ? r->generation : r->generation & 0xFF)) ++live;
    }
    f->rtflags2 = flags;
    EXPECT_EQ(inst.uerr_cod, 0);
    inst.uerr_cod = 0;
    return live;
}

uint64_t AdminHost::reported()
{
    const uint32_t low = kvpartnument(index(kCodeSlot), index_file(kCodeSlot));
    const uint64_t v = (static_cast<uint64_t>(kvCur().high_word) << 32) | low;
    kvCur().high_word = 0;
    EXPECT_EQ(kvCur().uerr_cod, 0);
    return v;
}

bool AdminHost::counting() const { return (hget32(index(kCodeSlot), hdroff::kFeatures) & 0x20000u) != 0; }

}  // namespace partadmin
