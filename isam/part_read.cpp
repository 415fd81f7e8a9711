// Reads of a partitioned host at a position: the position's high word
// carries the partition number above the host's shift, the member reads
// its own position and becomes the host's current member.
//
// A row's file number is trusted only while the row is open (state 2): a
// closed row keeps the number it had, or 0 after a reopen, and such a
// member is reached through kvpartmbr without create, which opens it.
#include "base/instance.h"
#include "files/fcb.h"
#include "isam/isam.h"
#include "isam/partition.h"
#include "isam/reads.h"
#include "isam/records.h"

namespace {

constexpr uint16_t kBadFile = 22;
constexpr uint16_t kNoMember = 724;

// The member's data file number, or -1 with uerr_cod set: `missing` for
// partition 0 or a number outside the table, else kvpartmbr's code (also
// `missing` with `always`).
int16_t member_of(FCB* h, int16_t host, uint32_t partition, uint16_t missing, bool always)
{
    EngineInstanceState& inst = kvCur();
    const PartitionMember* row = partition != 0 ? kvpartrow(h, partition) : nullptr;
    if (row == nullptr) {
        inst.uerr_cod = missing;
        return -1;
    }
    if (row->state == kMemberOpen && row->filno >= 0) return static_cast<int16_t>(row->filno);
    const int16_t member = kvpartmbr(host, -1, partition, 0);
    if (member < 0 && (always || inst.uerr_cod == 0)) inst.uerr_cod = missing;
    return member < 0 ? int16_t{-1} : member;
}

int16_t read_routed(int16_t host, int16_t keyno, uint32_t pos_high, uint32_t pos_low, void* buffer,
                    uint32_t* length, uint16_t missing, bool always)
{
    EngineInstanceState& inst = kvCur();
    FCB* h = kvgetfcb(host);
    if (h == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, host));
    uint32_t high = pos_high;
    const uint32_t partition = kvpartofpos(h, &high);
    const int16_t member = member_of(h, host, partition, missing, always);
    if (member < 0) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, host));

    // the member's files follow the host's in the same order: its index of
    // the same relative key lies as far from it as the host's from the host
    const int32_t shift = member - host;
    const int32_t pending = inst.reread_buffer_len;
    if (pending < 0) inst.reread_buffer_len = ~(~pending + shift);
    int16_t rc = 0;
    if (keyno == host) {
        inst.high_word = high;
        rc = length != nullptr ? kvReadVarAt(member, pos_low, buffer, length) : kvReadAt(member, pos_low, buffer);
    } else {
        rc = kvkeyrecread(static_cast<int16_t>(keyno + shift), high, pos_low, buffer, length);
    }
    if (pending < 0) inst.reread_buffer_len = pending;
    if (rc == 0) kvpartsetcur(host, member);
    return rc;
}

}  // namespace

int16_t kvpartmbrread(int16_t host, int16_t keyno, uint32_t pos_high, uint32_t pos_low, void* buffer,
                      uint32_t* length)
{
    return read_routed(host, keyno, pos_high, pos_low, buffer, length, kBadFile, false);
}

int16_t kvpartreread(int16_t host, uint32_t pos_high, uint32_t pos_low, void* buffer, uint32_t* length)
{
    return read_routed(host, host, pos_high, pos_low, buffer, length, kNoMember, true);
}

int16_t kvpartposmember(FCB* host, uint32_t* high)
{
    EngineInstanceState& inst = kvCur();
    const int16_t member = kvunfoldpartno(host, high, nullptr, 0);
    if (member < 0 && inst.uerr_cod == 0) inst.uerr_cod = kNoMember;
    return member;
}
