// File verification: a data file and its indexes, opened by name through
// the definition stored in the data file, checked against each other by a
// data scan (records in physical order, their keys looked up) and an index
// scan (keys in order, their records read back).
//
// The callbacks are the run's: installed for it and the instance's earlier
// ones put back at its end, also when a callback started a verification of
// its own. Nothing is written to the files; option 0x1 opens the set for
// writing only because the end check reads the file's tail as the writer
// sees it. The node layer marks a file whose nodes it finds damaged for
// rebuilding ('R' in the header's update flag), and the close of a set
// open for writing stores such a mark: the verifier reports the damage to
// its caller instead, and takes out every mark its scans added before the
// set is closed.
#include "maint/verify.h"

#include <utility>
#include <vector>

#include "base/errors.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "maint/member_host.h"
#include "maint/verify_file_run.h"
#include "maint/verify_marks.h"

namespace {

constexpr uint32_t kOptWrite = 0x1;
constexpr uint32_t kOptData = 0x2;
constexpr uint32_t kOptDataKeys = 0x4;
constexpr uint32_t kOptIndex = 0x8;
constexpr uint32_t kOptIndexRecords = 0x10;
constexpr uint16_t kOpenMode = 0x1000;
constexpr uint16_t kOpenReadOnly = 0x8;
constexpr uint16_t kNotFound = 12;

// The instance's report channel and file run, put back when it goes.
class Channel {
public:
    Channel(VerifyFileParams* p, VerifyFileRun* run)
    {
        EngineInstanceState& inst = kvCur();
        output_ = inst.verify_output;
        progress_ = inst.verify_progress;
        error_ = inst.verify_error;
        run_ = inst.verify_file_run;
        inst.verify_output = p->output;
        inst.verify_progress = p->progress;
        inst.verify_error = p->error;
        inst.verify_file_run = run;
    }
    ~Channel()
    {
        EngineInstanceState& inst = kvCur();
        inst.verify_output = output_;
        inst.verify_progress = progress_;
        inst.verify_error = error_;
        inst.verify_file_run = run_;
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

private:
    VerifyOutputFn output_;
    VerifyProgressFn progress_;
    VerifyErrorFn error_;
    VerifyFileRun* run_;
};

// Keeps the update flags of the set's files as the open left them.
void keep_marks(VerifyUpdateMarks& marks, int16_t datno)
{
    marks.keep(kvgetfcb(datno));
    const uint16_t* list = verifyfile::index_list(datno);
    for (int slot = 0; list != nullptr && slot < kIndexListSlots && list[slot] != kIndexListEnd; ++slot)
        if (list[slot] != kIndexListMember) marks.keep(kvgetfcb(static_cast<int16_t>(list[slot])));
}

}  // namespace

int16_t kvVerifyFile(VerifyFileParams* params)
{
    if (params == nullptr) return static_cast<int16_t>(kvSetUserError(VERIFY_NULL_BLOCK_ERR));
    EngineInstanceState& inst = kvCur();
    VerifyFileRun run;
    uint16_t result = 0;
    uint16_t system_code = 0;
    // a member set's host that the open brought in goes at the end
    const MemberHost host = kvmbrhostnote(params->file_name);
    {
        Channel channel(params, &run);
        const uint16_t mode = (params->options & kOptWrite) != 0 ? kOpenMode : kOpenMode | kOpenReadOnly;
        const int16_t datno = kvOpenFileIfil(-1, params->file_name, mode);
        if (datno < 0) {
            VerifyErrorInfo info{};
            // an open that failed without saying why is still a failure
            info.code = inst.isamerr_cod != 0 ? inst.isamerr_cod : (inst.uerr_cod != 0 ? inst.uerr_cod : kNotFound);
            const char* name = params->file_name != nullptr ? params->file_name : "";
            kvVerifyError(params, &info, "Unable to open file %s: system error code %d", name,
                          static_cast<int>(inst.sysiocod));
            result = static_cast<uint16_t>(info.code);
            system_code = static_cast<uint16_t>(info.system_code);
        } else {
            VerifyUpdateMarks marks;
            keep_marks(marks, datno);
            if ((params->options & (kOptData | kOptDataKeys)) != 0) {
                result = static_cast<uint16_t>(kvVerifyDataScan(params, datno));
                system_code = inst.sysiocod;
            }
            if (result != VERIFY_STOPPED_ERR && !run.stopped &&
                (params->options & (kOptIndex | kOptIndexRecords)) != 0) {
                const uint16_t index_result = static_cast<uint16_t>(kvVerifyIndexScan(params, datno));
                if (result == 0) {
                    result = index_result;
                    system_code = inst.sysiocod;
                }
            }
            marks.restore();
            kvCloseIsamFile(datno);
        }
    }
    kvmbrhostclose(host, 0);
    inst.uerr_cod = result;
    inst.sysiocod = system_code;
    return static_cast<int16_t>(result);
}
