// The re-read of the current ISAM record before a step or an update: the
// record at the data file's current position is read again in the ISAM
// layer's re-read mode, which rebuilds the current key images of its
// indexes (or of one index).
#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/fileinfo.h"
#include "files/keynav.h"
#include "isam/isam.h"

namespace {

constexpr uint32_t kKnownPartitionHost = 0x1000000;
constexpr uint16_t kModeReread = 33;
constexpr int32_t kReadModeReread = 5;

// True when one of the data file's indexes asks for the re-read.
bool an_index_asks(int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    if (inst.index_lists == nullptr || datno < 0 || datno >= inst.file_table_size) return false;
    const uint16_t* list = inst.index_lists[datno];
    if (list == nullptr) return false;
    for (int i = 0; i < kIndexListSlots && list[i] != kIndexListEnd; ++i) {
        if (list[i] == kIndexListMember) continue;
        const auto keyno = static_cast<int16_t>(list[i]);
        if (keyno < 0 || keyno >= inst.file_table_size) continue;
        const FCB* f = inst.fcb_table[keyno];
        if (f != nullptr && f->status != kFcbFree && f->curkey_state == kKeyStateReread) return true;
    }
    return false;
}

struct CurrentWords {
    uint64_t pos;
    uint32_t word;
};

}  // namespace

int16_t kvrereadcur(int16_t datno, int16_t keyno)
{
    EngineInstanceState& inst = kvCur();
    if (keyno == -1 && !an_index_asks(datno)) return 0;
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    // a partition member whose host is known keeps the host's words
    FCB* keeper = ((hdr_xmode(data) & kKnownPartitionHost) && data->pt_host != nullptr) ? data->pt_host : data;

    const uint32_t pos_low = kvGetCurrentPos(datno);
    const uint32_t pos_high = inst.high_word;
    inst.high_word = 0;
    const bool fixed = (hdr_filemode(data) & 0x4) == 0;
    uint32_t length = hget16(data, hdroff::kRecLen);
    if (!fixed) {
        inst.high_word = pos_high;
        length = VARRECLEN(datno, pos_low);
        inst.high_word = 0;
        if (length == 0) return static_cast<int16_t>(inst.uerr_cod);
    }
    if (inst.reread_buffer == nullptr || static_cast<uint32_t>(inst.reread_buffer_len) < length) {
        kvFree(inst.reread_buffer);
        inst.reread_buffer_len = 0;
        inst.reread_buffer = static_cast<uint8_t*>(kvAlloc(length ? length : 1));
        if (inst.reread_buffer == nullptr) {
            inst.uerr_cod = 82;
            return 82;
        }
        inst.reread_buffer_len = static_cast<int32_t>(length);
    }

    const CurrentWords saved{keeper->isam_curpos, keeper->isam_curword};
    const bool switched = (data->rtflags & kRtRereadCurrent) != 0;
    if (switched) kvSetFileInfo(static_cast<uint16_t>(datno), 0, kModeReread);

    const int32_t old_mode = inst.isam_read_mode;
    const int32_t old_len = inst.reread_buffer_len;
    inst.isam_read_mode = kReadModeReread;
    if (keyno != -1) inst.reread_buffer_len = ~static_cast<int32_t>(keyno);
    inst.high_word = pos_high;
    int16_t rc = 0;
    if (fixed) {
        rc = kvReadAt(datno, pos_low, inst.reread_buffer);
    } else {
        uint32_t got = length;
        rc = kvReadVarAt(datno, pos_low, inst.reread_buffer, &got);
    }
    inst.isam_read_mode = old_mode;
    inst.reread_buffer_len = old_len;

    if (switched) {
        kvSetFileInfo(static_cast<uint16_t>(datno), 1, kModeReread);
        if (rc != 0) {
            keeper->isam_curpos = saved.pos;
            keeper->isam_curword = saved.word;
        }
    }
    return rc;
}
