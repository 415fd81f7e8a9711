// Folding a member's partition number into the record positions a
// partitioned host hands out, and back.
//
// With s the host's position shift, a folded high word is
// (partition number << s) | the member's own high word: the member's high
// word must fit in s bits and the partition number in 32 - s bits. The
// low word is the member's own.
//
// A row's file number is valid only while the row is open (state 2): a row
// closed with the host keeps its old number and a row read from the list
// holds 0, so any other state reaches the member through kvpartmbr.
#include <cstdio>

#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"
#include "isam/partition.h"

namespace {

constexpr int32_t kLogAlone = -199;
constexpr uint16_t kFoldTooWide = 717;
constexpr uint16_t kNoTable = 722;

// The bits n..31 (none for 32).
uint32_t mask_from(uint32_t n)
{
    return n >= 32 ? 0 : ~uint32_t{0} << n;
}

void report(const FCB* f, int location, int64_t slot)
{
    char message[256];
    std::snprintf(message, sizeof message, "PCRP_ERR: kvunfoldpartno(), file %.128s loc %d", f->name, location);
    kvLogStatus(message, kLogAlone);
    if (location == 3) {
        std::snprintf(message, sizeof message, "PCRP_ERR: subno=%lld dnum->ptcur=%d dnum->ptmbr=%p",
                      static_cast<long long>(slot), f->ptcur, static_cast<const void*>(f->ptmbr));
        kvLogStatus(message, kLogAlone);
    }
}

// The member of a row: its file number when open, else what kvpartmbr
// without create gives (negative when it cannot be opened).
int16_t member_of(FCB* host, uint32_t partition, const PartitionMember& row)
{
    if (row.state == kMemberOpen) return static_cast<int16_t>(row.filno);
    const int16_t m = kvpartmbr(host->filno, -1, partition, 0);
    return m >= 0 ? m : int16_t{-1};
}

}  // namespace

int16_t kvfoldpartno(FCB* host, uint32_t* high, uint32_t partition)
{
    const uint32_t s = kvpartshift(host);
    if (s > 31 || (*high & mask_from(s)) != 0 || (partition & mask_from(32 - s)) != 0) {
        kvCur().uerr_cod = kFoldTooWide;
        return static_cast<int16_t>(kFoldTooWide);
    }
    *high |= partition << s;
    return 0;
}

uint32_t kvpartofpos(FCB* host, uint32_t* high)
{
    const uint32_t s = kvpartshift(host);
    if (s > 31) return 0;
    const uint32_t partition = s == 0 ? *high : *high >> s;
    *high &= ~mask_from(s);
    return partition;
}

int16_t kvunfoldpartno(FCB* fcb, uint32_t* high, uint32_t* partition, int32_t report_flag)
{
    if (hdr_filetype(fcb) == 1) {
        if (report_flag) report(fcb, 1, 0);
        return -1;
    }
    const uint32_t number = kvpartofpos(fcb, high);
    if (partition != nullptr) *partition = number;
    if (number == 0) {
        if (report_flag) report(fcb, 2, 0);
        return -3;
    }
    const int64_t slot = int64_t{number} - fcb->pt_base;
    const PartitionMember* row = kvpartrow(fcb, number);
    if (row == nullptr) {
        if (report_flag) report(fcb, 3, slot);
        return -1;
    }
    const int16_t m = member_of(fcb, number, *row);
    if (m < 0 && report_flag) report(fcb, 0, slot);
    return m;
}

int16_t kvpartmbrfile(FCB* host, uint32_t* current, int32_t partition)
{
    if (host->ptmbr == nullptr) {
        kvCur().uerr_cod = kNoTable;
        return -1;
    }
    uint32_t number = static_cast<uint32_t>(partition);
    if (partition == -1) {
        number = host->isam_member;
        if (current != nullptr) *current = number;
    }
    const PartitionMember* row = kvpartrow(host, number);
    if (row == nullptr) return -1;
    return member_of(host, number, *row);
}
