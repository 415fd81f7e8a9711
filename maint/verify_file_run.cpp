// The run context of a file verification scan and the steps both scans
// share: problem reports, the chkkey checks, the data file's size.
#include "maint/verify_file_run.h"

#include <cstdarg>
#include <cstdio>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "isam/isam.h"

namespace verifyfile {

ScanRun::ScanRun() : run_(kvCur().verify_file_run)
{
    if (run_ == nullptr) {
        run_ = &own_;
        kvCur().verify_file_run = run_;
        installed_ = true;
    }
    // each scan keeps its own first problem and count
    run_->errors = 0;
    run_->code = 0;
    run_->system_code = 0;
}

ScanRun::~ScanRun()
{
    if (installed_) kvCur().verify_file_run = nullptr;
}

RawKeys::RawKeys(bool raw) : saved_(kvCur().user_profile)
{
    if (raw) kvCur().user_profile = static_cast<uint16_t>(saved_ | kRawKeys);
}

RawKeys::~RawKeys()
{
    kvCur().user_profile = saved_;
}

RecordBuffer::RecordBuffer(uint32_t size)
    : data_(static_cast<uint8_t*>(kvHeapCalloc(1, size))), size_(data_ != nullptr ? size : 0)
{
}

RecordBuffer::~RecordBuffer()
{
    kvHeapFree(data_);
}

bool RecordBuffer::grow(uint32_t size)
{
    if (size <= size_) return true;
    auto* bigger = static_cast<uint8_t*>(kvHeapCalloc(1, size));
    if (bigger == nullptr) return false;
    kvHeapFree(data_);
    data_ = bigger;
    size_ = size;
    return true;
}

PhysicalReads::PhysicalReads() : was_set_((kvCur().opflags2 & kRememberPosition) != 0)
{
    kvCur().opflags2 |= kRememberPosition;
}

PhysicalReads::~PhysicalReads()
{
    if (!was_set_) kvCur().opflags2 &= ~kRememberPosition;
}

bool report(VerifyFileParams* params, uint16_t code, const char* format, ...)
{
    char text[kVerifyMessageBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    VerifyErrorInfo info{};
    info.code = code;
    kvVerifyError(params, &info, "%s", text);
    const VerifyFileRun* run = kvCur().verify_file_run;
    return run == nullptr || !run->stopped;
}

const uint16_t* index_list(int16_t datno)
{
    const EngineInstanceState& inst = kvCur();
    if (inst.index_lists == nullptr || datno < 0 || datno >= inst.key_map_slots) return nullptr;
    return inst.index_lists[datno];
}

uint16_t check_chkkey(VerifyFileParams* params, int16_t datno)
{
    const uint32_t chkkey = params->chkkey;
    if (chkkey == 0) return 0;
    if (chkkey > kMaxDatKey) {
        report(params, kBadChkkey,
               "Invalid value specified for chkkey parameter: it must be between 1 and %d (MAX_DAT_KEY)",
               static_cast<int>(kMaxDatKey));
        return kBadChkkey;
    }
    const uint16_t* list = index_list(datno);
    const uint16_t slot = list != nullptr ? list[chkkey - 1] : kIndexListEnd;
    if (slot == kIndexListEnd || slot == kIndexListMember) {
        report(params, kNoIndexThere,
               "Invalid value specified for chkkey parameter: the specified value is not valid for this data file");
        return kNoIndexThere;
    }
    return 0;
}

void progress_stopped(VerifyFileRun& run)
{
    run.stopped = true;
    run.code = VERIFY_STOPPED_ERR;
    run.system_code = 0;
}

int16_t finish(const VerifyFileRun& run)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = run.code;
    inst.sysiocod = run.system_code;
    return static_cast<int16_t>(run.code);
}

FCB* holder(FCB* data)
{
    FCB* f = fcb_physical(data);
    return (hdr_superrole(f) & 0x2) && f->host != nullptr ? f->host : f;
}

uint64_t file_size(FCB* data)
{
    FCB* f = holder(data);
    if (fcb_is_memfile(f)) return hget64(f, hdroff::kPhyrec) + 1;
    uint32_t high = 0;
    const uint32_t low = kvSegmentedFileSize(&high, f, f->oshandle);
    return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace verifyfile
