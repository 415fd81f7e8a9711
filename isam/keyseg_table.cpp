// The instance's table of extended key segment definitions: slots, their
// lookup and bindings to index FCBs, the definition calls of the table
// interface and the "QZ!KSEG" resources that carry them with index files.
//
// Invariants:
// - Slot 0 is the placeholder (owner -7) and never matches; a table that
//   exists has it. Real slots start at 1 and live until engine stop.
// - A slot's use count is the number of bindings made to it, 1 when made;
//   a binding that fails leaves the use count as it was.
// - An index FCB's per-segment array (keyseg_table, 16 i32, 0 = none) and
//   its index-wide word (keyseg_count) hold slot numbers below the
//   table's count; the array belongs to the FCB and is freed by its close.
// - Two definitions share a slot only when every word that changes the
//   key bytes is equal: input rule, kind, conversion, sign position,
//   character set and parameter text (the selector when the probe has one).
// - A stored "QZ!KSEG" record is 80 bytes and names a member and segment
//   that the index file has; anything else is refused (446), never bound.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/offset.h"
#include "files/fcb.h"
#include "files/filehelpers.h"
#include "files/header.h"
#include "files/resources.h"
#include "isam/keyseg.h"

namespace {

constexpr uint16_t kNoInstance = 47;
constexpr uint16_t kNullDef = 437;
constexpr uint16_t kNotKind2 = 454;
constexpr uint16_t kBadArg = 446;
constexpr uint16_t kDefined = 705;
constexpr uint16_t kBadSlot = 703;
constexpr uint16_t kNoneBound = 707;
constexpr uint16_t kNoMemory = 10;

constexpr uint32_t kEngineResourceWrite = 0x200;   // opflags2: the engine stores its own resource

int32_t fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return -static_cast<int32_t>(code);
}

KsegSlot* slots() { return static_cast<KsegSlot*>(kvCur().keyseg_table); }

// The texts compared from the probe's shift on (the low 6 bits of its flags).
bool same_text(const KsegDefinition& a, const KsegDefinition& b)
{
    const uint32_t shift = b.flags & 0x3F;
    if (shift >= sizeof a.text) return true;
    return std::strncmp(a.text + shift, b.text + shift, sizeof a.text - shift) == 0;
}

bool same_conversion(const KsegDefinition& slot, const KsegDefinition& probe)
{
    return slot.input_rule == probe.input_rule && slot.kind == probe.kind &&
           slot.conversion == probe.conversion && slot.sign_position == probe.sign_position &&
           (slot.charset & 0xFF) == (probe.charset & 0xFF) &&
           (probe.selector == 0 || slot.selector == probe.selector) && same_text(slot, probe);
}

// Binds slot to segment segno of the FCB: 0, or 10 when the per-segment
// array cannot be made.
uint16_t bind(FCB* f, int32_t segno, int32_t slot, int32_t array_size)
{
    if (segno == kKsegWholeIndex) {
        f->keyseg_count = slot;
        return 0;
    }
    if (segno < 0 || segno >= kKsegFcbSlots) return kBadArg;
    if (f->keyseg_table == nullptr) {
        const int32_t n = array_size < kKsegFcbSlots ? kKsegFcbSlots : array_size;
        f->keyseg_table = kvAlloc(n * static_cast<int32_t>(sizeof(int32_t)));
        if (f->keyseg_table == nullptr) return kNoMemory;
    }
    static_cast<int32_t*>(f->keyseg_table)[segno] = slot;
    return 0;
}

// Finds or adds def with the given owner: the slot, or -10.
int32_t find_or_add(int32_t owner, const KsegDefinition& def, bool by_owner)
{
    EngineInstanceState& inst = kvCur();
    const int32_t found = kvksegtabfind(by_owner ? owner : 0, 0, &def, inst.keyseg_count, slots());
    if (found > 0) {
        ++slots()[found].use_count;
        return found;
    }
    const int32_t slot = kvksegtabslot(&inst.keyseg_count, &inst.keyseg_capacity, &inst.keyseg_table);
    if (slot < 0) return slot;
    KsegSlot& s = slots()[slot];
    s.def = def;
    s.zero = 0;
    s.minus_one = -1;
    s.owner = owner;
    s.one = 1;
    s.use_count = 1;
    return slot;
}

// The stored form of a definition handed in: flags 64, selector and the
// reserved word 0, the text cut to 31 characters.
KsegDefinition stored_copy(const KsegDefinition& d)
{
    KsegDefinition c{};
    std::memcpy(&c, &d, 32);
    c.flags = 64;
    c.selector = 0;
    c.reserved = 0;
    std::memcpy(c.text, d.text, sizeof c.text - 1);
    c.text[sizeof c.text - 1] = '\0';
    return c;
}

}  // namespace

int32_t kvksegtabslot(int32_t* count, int32_t* capacity, void** table)
{
    uint32_t n = *count < 0 ? 0u : static_cast<uint32_t>(*count);
    if (n == 0) {
        const int32_t at = kvappendslot(capacity, &n, table, sizeof(KsegSlot), kKsegGrowth);
        if (at < 0) return -10;
        KsegSlot& placeholder = static_cast<KsegSlot*>(*table)[0];
        std::memset(&placeholder, 0, sizeof placeholder);
        placeholder.owner = kKsegPlaceholderOwner;
        *count = 1;
    }
    const int32_t at = kvappendslot(capacity, &n, table, sizeof(KsegSlot), kKsegGrowth);
    if (at < 0) return -10;
    *count = static_cast<int32_t>(n);
    return at;
}

int32_t kvksegtabfind(int32_t keyno, int32_t segno, const KsegDefinition* def, int32_t count,
                      const KsegSlot* table)
{
    (void)segno;
    if (def == nullptr || table == nullptr) return -1;
    for (int32_t i = 1; i < count; ++i) {
        const KsegSlot& s = table[i];
        if (s.owner == kKsegPlaceholderOwner) continue;
        if (keyno < 0 ? s.owner == keyno && s.def.kind == def->kind : same_conversion(s.def, *def))
            return i;
    }
    return -1;
}

int32_t kvksegtabadd(int32_t keyno, int32_t segno, int32_t array_size, int32_t no_bind,
                     const KsegDefinition* def)
{
    const int32_t slot = find_or_add(keyno, *def, keyno < 0);
    if (slot < 0) return -static_cast<int32_t>(kNoMemory);
    if (keyno < 0 || no_bind != 0) return slot;
    FCB* f = kvgetfcb(static_cast<int16_t>(keyno));
    const uint16_t rc = f != nullptr ? bind(f, segno, slot, array_size) : kvCur().uerr_cod;
    if (rc != 0) {
        --slots()[slot].use_count;
        return -static_cast<int32_t>(rc);
    }
    return slot;
}

void KsegFreeTable(int32_t* count, int32_t* capacity, void** table)
{
    if (count != nullptr) *count = 0;
    if (capacity != nullptr) *capacity = 0;
    if (table != nullptr) kvHeapFreeAndNull(table);
}

int16_t kvksegwrite(FCB* fcb, int32_t keyno, int32_t segno, uint32_t type, const KsegDefinition* def)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t member = hget16(fcb, hdroff::kMemberNo);
    uint8_t record[kKsegResBytes] = {};
    const uint32_t number = member | static_cast<uint32_t>(segno + 1) << 16;
    std::memcpy(record, &type, 4);
    std::memcpy(record + 4, &number, 4);
    std::memcpy(record + 8, "QZ!KSEG", 8);
    std::memcpy(record + 16, def, sizeof *def);
    const uint32_t saved = inst.opflags2;
    inst.opflags2 |= kEngineResourceWrite;
    const int16_t rc = kvAddResource(static_cast<int16_t>(keyno - static_cast<int32_t>(member)), record,
                                     kKsegResBytes);
    inst.opflags2 = saved;
    return rc;
}

int32_t KsegPutDef(int32_t keyno, int32_t segno, const KsegDefinition* def)
{
    if (kvGetCurrentInstance() == nullptr) return -static_cast<int32_t>(kNoInstance);
    if (def == nullptr) return fail(kNullDef);
    if (def->kind != kKsegKindNumeric) return fail(kNotKind2);
    if (keyno < 0 || keyno > INT16_MAX) return fail(kBadArg);
    const KsegDefinition copy = stored_copy(*def);
    FCB* f = kvgetfcb(static_cast<int16_t>(keyno));
    if (f == nullptr) return -static_cast<int32_t>(kvCur().uerr_cod);
    if (hdr_filetype(f) != 1) return fail(kBadArg);
    if (segno < 0 || segno >= kvksegsegcount(static_cast<int16_t>(keyno))) return fail(kBadArg);
    if (f->keyseg_table != nullptr && static_cast<const int32_t*>(f->keyseg_table)[segno] > 0)
        return fail(kDefined);
    const int32_t slot = kvksegtabadd(keyno, segno, kKsegFcbSlots, 0, &copy);
    if (slot < 0) return fail(static_cast<uint16_t>(-slot));
    const int16_t rc = kvksegwrite(f, keyno, segno, kKsegResType, &copy);
    kvTakeHighWord();
    if (rc != 0) {
        // nothing stored: the binding goes again
        static_cast<int32_t*>(f->keyseg_table)[segno] = 0;
        --slots()[slot].use_count;
        return fail(static_cast<uint16_t>(rc));
    }
    kvCur().uerr_cod = 0;
    return slot;
}

int32_t KsegGetDef(int32_t filno, int32_t x, KsegDefinition* buffer)
{
    if (kvGetCurrentInstance() == nullptr) return -static_cast<int32_t>(kNoInstance);
    if (buffer == nullptr) return fail(kNullDef);
    if (buffer->kind != kKsegKindNumeric) return fail(kNotKind2);
    EngineInstanceState& inst = kvCur();
    int32_t slot = -1;
    if (filno == kKsegSlotFile) {
        if (x < 1 || x >= inst.keyseg_count) return fail(kBadSlot);
        slot = x;
    } else if (filno < 0) {
        slot = kvksegtabfind(filno, x, buffer, inst.keyseg_count, slots());
        if (slot < 1) return fail(kNoneBound);
    } else {
        FCB* f = filno <= INT16_MAX ? kvgetfcb(static_cast<int16_t>(filno)) : nullptr;
        if (f == nullptr || hdr_filetype(f) != 1) return fail(kNoneBound);
        if (x < 0 || x >= kKsegFcbSlots) return fail(kBadArg);
        if (f->keyseg_table != nullptr) slot = static_cast<const int32_t*>(f->keyseg_table)[x];
        if (slot < 1 || slot >= inst.keyseg_count) return fail(kNoneBound);
    }
    std::memcpy(buffer, &slots()[slot].def, sizeof *buffer);
    inst.uerr_cod = 0;
    return slot;
}

int16_t KsegLoadFile(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    const int16_t filno = fcb->filno;
    const uint32_t members = hdr_filetype(fcb) == 1 ? hget16(fcb, hdroff::kMembers) : 0;
    uint8_t key[16] = {};
    uint32_t type = kKsegResFirstType - 1;
    uint32_t number = 0xFFFFFFFFu;
    uint16_t code = 0;
    for (;;) {
        std::memcpy(key, &type, 4);
        std::memcpy(key + 4, &number, 4);
        uint32_t head[3] = {};
        const uint32_t pos = kvGetResource(filno, key, head, sizeof head, kResNext | kResHeadOnly);
        const uint32_t high = kvTakeHighWord();
        if (pos == 0 && high == 0) {
            code = inst.uerr_cod;
            break;
        }
        type = head[0];
        number = head[1];
        if (type >= kKsegResEndType) break;
        std::memcpy(key, &type, 4);
        std::memcpy(key + 4, &number, 4);
        uint8_t record[kKsegResBytes];
        if (head[2] < kKsegResBytes) {
            code = kBadArg;
            break;
        }
        const uint32_t at = kvGetResource(filno, key, record, sizeof record, kResExact);
        const uint32_t at_high = kvTakeHighWord();
        if ((at == 0 && at_high == 0) || inst.uerr_cod != 0) {
            code = inst.uerr_cod != 0 ? inst.uerr_cod : uint16_t{408};
            break;
        }
        // the member and segment the record names must be the file's own
        const uint32_t member = number & 0xFFFF;
        const uint32_t upper = number >> 16;
        FCB* m = fcb;
        for (uint32_t k = 0; m != nullptr && k < member; ++k) m = m->nextmbr;
        if (member > members || m == nullptr || upper > kKsegFcbSlots) {
            code = kBadArg;
            break;
        }
        const int32_t segno = upper == 0 ? kKsegWholeIndex : static_cast<int32_t>(upper) - 1;
        KsegDefinition def;
        std::memcpy(&def, record + 16, sizeof def);
        const int32_t slot = find_or_add(kKsegLoadedOwner, def, false);
        if (slot < 0) {
            code = kNoMemory;
            break;
        }
        const uint16_t rc = bind(m, segno, slot, kKsegFcbSlots);
        if (rc != 0) {
            --slots()[slot].use_count;
            code = rc;
            break;
        }
    }
    if (code == 401 || code == 408 || inst.recovery_active != 0) code = 0;
    inst.uerr_cod = code;
    return static_cast<int16_t>(code);
}
