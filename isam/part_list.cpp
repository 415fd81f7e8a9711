// The member table of a partitioned host and its two resources.
//
// "QZ!PART" (type 0, number 9): a 16-byte head (type, number, name and
// NUL), then either "INIT" and zero bytes (a new host: empty table, base
// 1) or NUL-terminated decimal texts: "LIST", the base member number, the
// slot count (ptcur), the row count n, the format version "2", three empty
// reserved fields, n times (member number, saved state, data file name)
// and n times (member number, generation). A row is written when its state
// is not 0 or it has a generation. The record is 128 bytes plus, per row,
// 7 + the name's length + the digits of its generation + twice the digits
// of its member number (a minus sign counts as a digit); zero bytes fill
// the rest.
//
// "QZ!PRUL" (type 0, number 10): the same head, then the rule text and its
// NUL; "NONE" stands for the day rule.
//
// The reader trusts nothing in the record: every field must end inside it,
// and a member number outside [base, base + slots), a negative count, more
// rows than slots or more than kMaxListSlots slots refuse the list (722)
// rather than write outside the table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/resources.h"
#include "isam/isam.h"
#include "isam/partition.h"

namespace {

constexpr uint32_t kListNumber = 9;
constexpr uint32_t kRuleNumber = 10;
constexpr char kListName[8] = "QZ!PART";
constexpr char kRuleName[8] = "QZ!PRUL";
constexpr uint32_t kHeadBytes = 16;
constexpr uint32_t kNewRecordBytes = 32;
constexpr uint32_t kListFixedBytes = 128;
constexpr int64_t kListVersion = 2;
constexpr int64_t kMaxListSlots = 65336;
constexpr uint16_t kBadList = 722;
constexpr uint16_t kNewerList = 725;
constexpr uint16_t kNoMemory = 83;
constexpr uint16_t kCannotHold = 454;
constexpr uint32_t kOptEngineResource = 0x20000;   // optflags: the engine's own resource write
constexpr uint16_t kOpenReadOnly = 0x8;

uint16_t fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return code;
}

void put_head(uint8_t* record, uint32_t number, const char (&name)[8])
{
    wr32(record, 0);
    wr32(record + 4, number);
    std::memcpy(record + 8, name, 8);
}

// The resource read's codes for a resource that is not there.
bool is_missing(uint16_t code)
{
    return code == 401 || code == 408 || code == 438;
}

// An engine-internal resource add or update.
int16_t write_resource(int16_t filno, uint8_t* record, uint32_t length, bool update)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t saved = inst.optflags;
    inst.optflags |= kOptEngineResource;
    const int16_t rc = update ? kvUpdateResource(filno, record, length) : kvAddResource(filno, record, length);
    inst.optflags = saved;
    return rc;
}

// The whole stored record of a resource (head included) in a new kvAlloc
// block with one NUL after it, or null with uerr_cod set.
uint8_t* read_resource(int16_t filno, uint32_t number, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    uint8_t key[8];
    wr32(key, 0);
    wr32(key + 4, number);
    uint8_t head[kResHeadBytes] = {};
    inst.uerr_cod = 0;
    const uint32_t pos = kvGetResource(filno, key, head, sizeof head, kResExact | kResHeadOnly);
    const uint32_t high = inst.high_word;
    inst.high_word = 0;
    if (pos == 0 && high == 0) {
        if (inst.uerr_cod == 0) inst.uerr_cod = kBadList;
        return nullptr;
    }
    const uint32_t total = rd32(head + 8);
    if (total < kHeadBytes || total > 0x7FFFFF00u) {
        fail(kBadList);
        return nullptr;
    }
    auto* record = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(total + 1)));
    if (record == nullptr) {
        fail(kNoMemory);
        return nullptr;
    }
    inst.uerr_cod = 0;
    kvGetResource(filno, key, record, total, kResExact);
    inst.high_word = 0;
    if (inst.uerr_cod != 0) {
        kvFree(record);
        return nullptr;
    }
    record[total] = 0;
    *length = total;
    return record;
}

// NUL-terminated fields of a record, never read past its end.
class FieldReader {
public:
    FieldReader(const uint8_t* record, uint32_t length, uint32_t at) : p_(record), end_(length), at_(at) {}
    // The next field, or false when it does not end inside the record.
    bool text(std::string_view* out)
    {
        const void* nul = at_ < end_ ? std::memchr(p_ + at_, 0, end_ - at_) : nullptr;
        if (nul == nullptr) return false;
        const auto stop = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - p_);
        *out = std::string_view(reinterpret_cast<const char*>(p_ + at_), stop - at_);
        at_ = stop + 1;
        return true;
    }
    // The next field by the decimal conversion of the runtime library.
    bool number(int64_t* out)
    {
        std::string_view s;
        if (!text(&s)) return false;
        *out = std::strtoll(s.data(), nullptr, 10);
        return true;
    }

private:
    const uint8_t* p_;
    uint32_t end_;
    uint32_t at_;
};

void free_rows(FCB* f)
{
    if (f->ptmbr != nullptr) {
        for (int32_t i = 0; i < f->pt_capacity; ++i) kvFree(f->ptmbr[i].name);
        kvFree(f->ptmbr);
    }
    f->ptmbr = nullptr;
    f->ptcur = 0;
    f->pt_capacity = 0;
}

// The state a row is saved as.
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

bool written(const PartitionMember& r)
{
    return r.state != kMemberFree || r.generation >= 1;
}

uint32_t digits(int64_t v)
{
    char text[24];
    return static_cast<uint32_t>(std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v)));
}

// Appends a decimal or a text field; the length computed beforehand leaves
// room for every field.
struct ListWriter {
    uint8_t* p;
    uint32_t at;
    uint32_t size;
    void text(const char* s)
    {
        const size_t n = std::strlen(s);
        if (at + n + 1 > size) return;
        std::memcpy(p + at, s, n + 1);
        at += static_cast<uint32_t>(n + 1);
    }
    void number(int64_t v)
    {
        char t[24];
        std::snprintf(t, sizeof t, "%lld", static_cast<long long>(v));
        text(t);
    }
};

// Parses the "LIST" form into the table: 0 or an error with the table freed.
uint16_t parse_list(FCB* f, const uint8_t* record, uint32_t length)
{
    FieldReader in(record, length, kHeadBytes);
    std::string_view tag;
    int64_t base = 0, slots = 0, count = 0, version = 0;
    if (!in.text(&tag) || tag != "LIST") return kBadList;
    if (!in.number(&base) || !in.number(&slots) || !in.number(&count) || !in.number(&version)) return kBadList;
    if (version > kListVersion && (hdr_filemode(f) & kOpenReadOnly) == 0) return kNewerList;
    if (count < 0 || slots < 0 || slots > kMaxListSlots || count > slots) return kBadList;
    if (base < INT32_MIN || base + slots > INT32_MAX) return kBadList;
    for (int i = 0; i < 3; ++i)
        if (std::string_view skip; !in.text(&skip)) return kBadList;
    if (slots > f->pt_capacity) {
        auto* rows = static_cast<PartitionMember*>(kvAlloc(static_cast<int32_t>(slots * sizeof(PartitionMember))));
        if (rows == nullptr) return kNoMemory;
        if (f->ptmbr != nullptr) {
            std::memcpy(rows, f->ptmbr, static_cast<size_t>(f->pt_capacity) * sizeof(PartitionMember));
            kvFree(f->ptmbr);
        }
        f->ptmbr = rows;
        f->pt_capacity = static_cast<int32_t>(slots);
    }
    f->ptcur = static_cast<int32_t>(slots);
    f->pt_first = f->pt_last = -1;
    auto row_of = [&](int64_t member) -> PartitionMember* {
        return member >= base && member < base + slots ? &f->ptmbr[member - base] : nullptr;
    };
    for (int64_t i = 0; i < count; ++i) {
        int64_t member = 0, state = 0;
        std::string_view name;
        if (!in.number(&member) || !in.number(&state) || !in.text(&name)) return kBadList;
        PartitionMember* r = row_of(member);
        if (r == nullptr) return kBadList;
        kvFree(r->name);
        r->name = static_cast<char*>(kvAlloc(static_cast<int32_t>(name.size() + 1)));
        if (r->name == nullptr) return kNoMemory;
        std::memcpy(r->name, name.data(), name.size());
        // an open member's file number is never saved: a row read as open
        // would name whatever file holds that number now
        r->state = static_cast<PartitionMemberState>(state == kMemberOpen ? kMemberClosed : static_cast<uint32_t>(state));
        r->generation = 0;
        r->filno = 0;
        if (r->state == kMemberClosed) {
            const auto number = static_cast<int32_t>(member);
            if (f->pt_first == -1 || number < f->pt_first) f->pt_first = number;
            if (f->pt_last == -1 || number > f->pt_last) f->pt_last = number;
        }
    }
    if (version >= 2) {
        for (int64_t i = 0; i < count; ++i) {
            int64_t member = 0, generation = 0;
            if (!in.number(&member) || !in.number(&generation)) return kBadList;
            PartitionMember* r = row_of(member);
            if (r == nullptr) return kBadList;
            r->generation = static_cast<uint32_t>(generation);
        }
    }
    f->pt_base = static_cast<int32_t>(base);
    return 0;
}

}  // namespace

void kvpartinitfcb(FCB* f)
{
    f->ptmbr = nullptr;
    f->ptcur = 0;
    f->pt_capacity = 0;
    f->pt_base = 1;
    f->pt_srchmbr = 0;
    f->pt_srchidx = 0;
    f->pt_first = -1;
    f->pt_last = -1;
    f->pt_flags = 0;
    f->pt_keymaps = 0;
    f->pt_keymap = nullptr;
}

PartitionMember* kvpartrow(FCB* host, int64_t partition)
{
    if (host == nullptr || host->ptmbr == nullptr) return nullptr;
    const int64_t slot = partition - host->pt_base;
    if (slot < 0 || slot >= host->ptcur) return nullptr;
    return &host->ptmbr[slot];
}

int16_t kvpartaddres(FCB* fcb, int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    if (inst.uerr_cod != 0) return static_cast<int16_t>(inst.uerr_cod);
    if (hget32(fcb, hdroff::kResAnchor) == 0 || (hdr_superrole(fcb) & 0x2) != 0 ||
        (hdr_xmodebits(fcb) & (kXbExtended | kXbSegmented | kXbHuge)) == 0)
        return static_cast<int16_t>(fail(kCannotHold));
    uint8_t record[kNewRecordBytes] = {};
    put_head(record, kListNumber, kListName);
    std::memcpy(record + kHeadBytes, "INIT", 4);
    int16_t rc = write_resource(filno, record, sizeof record, false);
    if (rc == 0) {
        std::memset(record, 0, sizeof record);
        put_head(record, kRuleNumber, kRuleName);
        std::memcpy(record + kHeadBytes, "NONE", 4);
        rc = write_resource(filno, record, sizeof record, false);
    }
    if (rc != 0) return static_cast<int16_t>(fail(static_cast<uint16_t>(rc)));
    // the new host is used as it stands, without a reopen: its partition
    // state is a new one (the FCB may carry a closed host's base, active
    // members and key-map marker), its table the one "INIT" gives
    free_rows(fcb);
    kvFree(fcb->pt_keymap);
    kvpartinitfcb(fcb);
    inst.uerr_cod = 0;
    return 0;
}

int16_t kvpartgetrule(FCB* fcb, int16_t filno)
{
    uint32_t length = 0;
    uint8_t* record = read_resource(filno, kRuleNumber, &length);
    if (record == nullptr) {
        // a file without its rule has no rule holder: its records go by
        // the day of their timestamp
        EngineInstanceState& inst = kvCur();
        if (!is_missing(inst.uerr_cod)) return static_cast<int16_t>(inst.uerr_cod);
        kvpartfreerule(&fcb->pt_rule);
        inst.uerr_cod = 0;
        return 0;
    }
    // the text ends at its NUL, or at the record's end
    const char* text = reinterpret_cast<const char*>(record + kHeadBytes);
    kvpartfreerule(&fcb->pt_rule);
    uint16_t rc = 0;
    if (std::strcmp(text, "NONE") != 0) {
        auto* holder = static_cast<PartitionRule*>(kvAlloc(sizeof(PartitionRule)));
        char* copy = holder != nullptr ? strdup(text) : nullptr;
        if (copy == nullptr) {
            kvFree(holder);
            rc = kNoMemory;
        } else {
            holder->kind = kRuleText;
            holder->rule = copy;
            holder->layout = nullptr;
            fcb->pt_rule = holder;
        }
    }
    kvFree(record);
    if (rc != 0) return static_cast<int16_t>(fail(rc));
    return 0;
}

int16_t kvpartgetlist(int16_t filno)
{
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(kvCur().uerr_cod);
    uint32_t length = 0;
    uint8_t* record = read_resource(filno, kListNumber, &length);
    if (record == nullptr) return static_cast<int16_t>(kvCur().uerr_cod);
    uint16_t rc = 0;
    if (length >= kHeadBytes + 4 && std::memcmp(record + kHeadBytes, "INIT", 4) == 0) {
        free_rows(f);
        f->pt_base = 1;
        f->pt_first = f->pt_last = -1;
    } else {
        rc = parse_list(f, record, length);
        if (rc != 0) {
            free_rows(f);
            if (rc == kNoMemory) kvpartfreerule(&f->pt_rule);
            f->pt_first = f->pt_last = -1;
        }
    }
    kvFree(record);
    if (rc != 0) return static_cast<int16_t>(fail(rc));
    kvCur().uerr_cod = 0;
    return 0;
}

uint8_t* kvpartmklist(FCB* host, uint32_t* length)
{
    uint64_t size = kListFixedBytes;
    for (int32_t i = 0; i < host->ptcur; ++i) {
        const PartitionMember& r = host->ptmbr[i];
        if (!written(r)) continue;
        const int64_t member = int64_t{host->pt_base} + i;
        size += 7 + (r.name != nullptr ? std::strlen(r.name) : 0) + digits(r.generation) + 2 * digits(member);
        // a state of more than two digits is saved unchanged: room for it
        const uint32_t d = digits(saved_state(r.state));
        if (d > 2) size += d - 2;
    }
    if (size > 0x7FFFFF00u) {
        fail(kNoMemory);
        return nullptr;
    }
    auto* record = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(size)));
    if (record == nullptr) {
        fail(kNoMemory);
        return nullptr;
    }
    std::memset(record, 0, size);
    put_head(record, kListNumber, kListName);
    ListWriter out{record, kHeadBytes, static_cast<uint32_t>(size)};
    int64_t rows = 0;
    for (int32_t i = 0; i < host->ptcur; ++i) rows += written(host->ptmbr[i]) ? 1 : 0;
    out.text("LIST");
    out.number(host->pt_base);
    out.number(host->ptcur);
    out.number(rows);
    out.number(kListVersion);
    for (int i = 0; i < 3; ++i) out.text("");
    for (int32_t i = 0; i < host->ptcur; ++i) {
        const PartitionMember& r = host->ptmbr[i];
        if (!written(r)) continue;
        out.number(int64_t{host->pt_base} + i);
        out.number(saved_state(r.state));
        out.text(r.name != nullptr ? r.name : "");
    }
    for (int32_t i = 0; i < host->ptcur; ++i) {
        const PartitionMember& r = host->ptmbr[i];
        if (!written(r)) continue;
        out.number(int64_t{host->pt_base} + i);
        out.number(r.generation);
    }
    *length = static_cast<uint32_t>(size);
    return record;
}

int16_t kvpartputlist(FCB* host, int16_t filno)
{
    uint32_t length = 0;
    uint8_t* record = kvpartmklist(host, &length);
    if (record == nullptr) return static_cast<int16_t>(kvCur().uerr_cod);
    const int16_t rc = write_resource(filno, record, length, true);
    kvFree(record);
    if (rc != 0) return static_cast<int16_t>(fail(static_cast<uint16_t>(rc)));
    return 0;
}

int16_t kvpartfreelist(FCB* fcb)
{
    if (fcb == nullptr) return 0;
    free_rows(fcb);
    kvpartfreerule(&fcb->pt_rule);
    return 0;
}
