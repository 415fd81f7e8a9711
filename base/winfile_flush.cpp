// Flushing files, their mirrors and segments to disk.
#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/mirrors.h"
#include "isam/isam.h"
#include "platform/seam.h"

namespace {

bool is_member_or_directory(const FCB* fcb)
{
    return (hget16(fcb, hdroff::kSuperRole) & 0x2) != 0;
}

// One counted flush of a handle: 0 or the OS error. A single-file flush
// counts by the file's kind, its mirror and segments included.
uint32_t flush_counted(const FCB* fcb, OsHandle handle, int counter = -1)
{
    EngineInstanceState& inst = kvCur();
    if (counter < 0)
        counter = fcb->status == kFcbStandAlone ? kFlushCountStandAlone : kFlushCountOther;
    ++inst.flush_counts[counter];
    return plat().file.flush(handle);
}

} // namespace

bool kvFileMaintenanceActive()
{
    const EngineInstanceState& inst = kvCur();
    return inst.rebuild_in_progress != 0 || inst.partition_override != 0;
}

int16_t kvsave(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    if (kvFileMaintenanceActive())
        return 0;
    if (is_member_or_directory(fcb) && fcb->host != nullptr && fcb->host != fcb)
        return kvsave(fcb->host);
    inst.uerr_cod = 0;
    const bool flush_all = (inst.io_mode & 0x2000) != 0;
    if (fcb->status == kFcbVirtClosed || (fcb->rtflags3 & kRt3NeverFlush) ||
        (!flush_all && ((hget32(fcb, hdroff::kFeatures) & 0x2000) ||
                        (fcb->rtflags4 & kRt4FlushOnlyAll))) ||
        ((fcb->rtflags2 & kRt2FlushWriteThrough) && !(fcb->rtflags2 & kRt2FlushControl)))
        return 0;

    const bool mirror_fatal = (inst.opflags & 0x1000) != 0;
    const bool mirror_active = fcb->mirrorstate == 1;
    uint32_t mirror_err = 0;
    if (mirror_active) {
        mirror_err = flush_counted(fcb, fcb->mirrorhandle);
        if (mirror_err != 0 && mirror_fatal) {
            inst.sysiocod = static_cast<uint16_t>(-static_cast<int32_t>(mirror_err));
            kvLogFileError(fcb->name, fcb->mirrorname, 547);
            kvReportSaveError(fcb, static_cast<int32_t>(mirror_err), 25);
            return 547;
        }
    }

    uint32_t os_err = 0;
    int location = 0;
    if (uint32_t err = flush_counted(fcb, fcb->oshandle)) {
        os_err = err;
        location = 31;
        inst.uerr_cod = 49;
    }
    if (inst.uerr_cod == 0 && (hget16(fcb, hdroff::kXModeBits) & kXbSegmented) &&
        fcb->seg_handles != nullptr) {
        uint32_t segments = xget32(fcb, xhdroff::kSegsInUse);
        for (uint32_t i = 1; i < segments; ++i) {
            if (fcb->seg_handles[i] == kInvalidOsHandle)
                continue;  // not open
            if (uint32_t err = flush_counted(fcb, fcb->seg_handles[i])) {
                os_err = err;
                location = 34;
                inst.uerr_cod = 49;
                break;
            }
        }
    }

    if (mirror_active && !mirror_fatal) {
        if (inst.uerr_cod != 0 && mirror_err == 0) {
            // The primary failed, its mirror holds: run on the mirror.
            inst.uerr_cod = static_cast<uint16_t>(kvmirswap(fcb, 558));
            kvwritehdr(fcb);
        } else if (inst.uerr_cod == 0 && mirror_err != 0) {
            fcb->mirrorstate = 3;
            (void)kvclosehandles(fcb, kCloseModeAll, kCloseQuiet);
            inst.opflags |= 0x4000;
            kvLogFileError(fcb->name, fcb->mirrorname, 559);
            kvwritehdr(fcb);
        }
    }

    if (inst.uerr_cod != 0) {
        kvReportSaveError(fcb, static_cast<int32_t>(os_err), location);
        inst.sysiocod = static_cast<uint16_t>(os_err);
        return static_cast<int16_t>(inst.uerr_cod);
    }
    return 0;
}

void kvFlushDataAndIndexes(int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    if (inst.fcb_table == nullptr || datno < 0 || datno >= inst.file_table_size)
        return;
    auto open_fcb = [&](int n) -> FCB* {
        if (n < 0 || n >= inst.file_table_size)
            return nullptr;
        FCB* f = inst.fcb_table[n];
        if (f == nullptr || f->status == kFcbFree || f->status == kFcbVirtClosed ||
            f->oshandle == kFcbNoHandle || f->oshandle == kFcbMemoryFile)
            return nullptr;
        return f;
    };
    FCB* data = open_fcb(datno);
    if (data != nullptr && !is_member_or_directory(data))
        (void)flush_counted(data, data->oshandle, kFlushCountDataAndIndexes);
    if (inst.index_lists == nullptr || inst.index_lists[datno] == nullptr)
        return;
    const uint16_t* list = inst.index_lists[datno];
    for (int i = 0; i < kIndexListSlots; ++i) {
        uint16_t n = list[i];
        if (n == kIndexListEnd)
            break;
        if (n == kIndexListMember)
            continue;
        FCB* index = open_fcb(static_cast<int16_t>(n));
        if (index == nullptr || is_member_or_directory(index) ||
            hget16(index, hdroff::kMemberNo) != 0)
            continue;
        (void)flush_counted(index, index->oshandle, kFlushCountDataAndIndexes);
    }
}
