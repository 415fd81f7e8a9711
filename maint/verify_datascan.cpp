// The data scan of a file verification: every record in physical order,
// with option 0x4 each record's keys formed and looked up in the indexes;
// then the header's record count against the records read and, for a file
// open for writing, the end check.
//
// A variable-length record longer than the buffer grows the buffer to it
// and is read again; the scan never reads a record twice otherwise, and
// ends at the first read that fails (a damaged file cannot hold it in one
// place).
#include <cinttypes>

#include "base/errors.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/keynav.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/reads.h"
#include "maint/verify.h"
#include "maint/verify_file_run.h"

namespace {

using namespace verifyfile;

constexpr uint32_t kOptDataKeys = 0x4;
constexpr uint32_t kKeyBytes = 1024;
constexpr uint16_t kOpenShared = 0x1;
constexpr uint16_t kOpenReadOnly = 0x8;

struct DataScan {
    VerifyFileParams* params;
    int16_t datno;
    FCB* data;
    RecordBuffer& buffer;
    bool variable;
    uint32_t length = 0;   // the current record's length
    bool stopped = false;  // a report's callback asked to stop

    uint64_t position() const { return data->isam_curpos; }

    // Reads the first (first) or next record; a variable-length record
    // longer than the buffer grows it. 0, or the read's code (also the
    // code of a failed growth, after its report: `stopped` then set).
    uint16_t read(bool first)
    {
        if (!variable) {
            length = buffer.size();
            return static_cast<uint16_t>(first ? kvReadFirst(datno, buffer.data())
                                               : kvReadNext(datno, buffer.data()));
        }
        length = buffer.size();
        uint16_t rc = static_cast<uint16_t>(first ? kvReadFirstVar(datno, buffer.data(), &length)
                                                  : kvReadNextVar(datno, buffer.data(), &length));
        if (rc != kTooShort) return rc;
        // the record does not fit: the same step without data makes it
        // current and tells its length; the buffer grows and it is read again
        uint32_t wanted = 0;
        rc = static_cast<uint16_t>(first ? kvReadFirstVar(datno, buffer.data(), &wanted)
                                         : kvReadNextVar(datno, buffer.data(), &wanted));
        if (rc != 0) return rc;
        if (!buffer.grow(wanted)) {
            report(params, kNoMemory, "Could not allocate %d bytes for record image; record at offset 0x%" PRIx64,
                   static_cast<int>(wanted), position());
            stopped = true;
            return kNoMemory;
        }
        length = wanted;
        return static_cast<uint16_t>(kvRereadVarRecord(datno, buffer.data(), buffer.size()));
    }

    // The record's key in every index to check, looked up: false when a
    // report's callback asked to stop.
    bool check_keys()
    {
        EngineInstanceState& inst = kvCur();
        const uint16_t* list = index_list(datno);
        if (list == nullptr) return true;
        const uint64_t pos = position();
        const uint32_t chkkey = params->chkkey;
        const int first = chkkey != 0 ? static_cast<int>(chkkey) - 1 : 0;
        const int last = chkkey != 0 ? first + 1 : kIndexListSlots;
        uint8_t key[kKeyBytes];
        for (int slot = first; slot < last; ++slot) {
            const uint16_t keyno = list[slot];
            if (keyno == kIndexListEnd) break;
            if (keyno == kIndexListMember) continue;
            const int index = slot + 1;
            inst.isamerr_cod = 0;
            inst.high_word = static_cast<uint32_t>(pos >> 32);
            const int32_t made = kvkeyfromrec(static_cast<int16_t>(keyno), buffer.data(), key,
                                              static_cast<uint32_t>(pos), static_cast<int32_t>(length));
            inst.high_word = 0;
            if (made <= 0) {
                // no key: a suppressed key is none of the index's business
                if (inst.isamerr_cod != 0 &&
                    !report(params, inst.isamerr_cod, "Could not form key; record at offset 0x%" PRIx64 "; index %d",
                            pos, index))
                    return false;
                continue;
            }
            inst.uerr_cod = 0;
            const uint32_t low = EQLKEY(static_cast<int16_t>(keyno), key);
            const uint64_t found = (static_cast<uint64_t>(kvTakeHighWord()) << 32) | low;
            bool go_on = true;
            if (found == 0) {
                const uint16_t code = inst.uerr_cod != 0 ? inst.uerr_cod : kNoRecord;
                go_on = report(params, code, "Could not find record by key; record at offset 0x%" PRIx64 "; index %d",
                               pos, index);
            } else if (found != pos) {
                go_on = report(params, kMismatch,
                               "Mismatched record offset of 0x%" PRIx64 " in index; record at offset 0x%" PRIx64
                               "; index %d",
                               found, pos, index);
            }
            if (!go_on) return false;
        }
        return true;
    }
};

}  // namespace

int16_t kvVerifyDataScan(VerifyFileParams* params, int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    ScanRun scan;
    VerifyFileRun& run = scan.run();
    const bool with_keys = (params->options & kOptDataKeys) != 0;
    RawKeys raw(with_keys);
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    PhysicalReads physical;
    const uint64_t size = file_size(data);
    inst.high_word = 0;
    kvSetFileInfo(static_cast<uint16_t>(datno), 1, kInfoReread);
    RecordBuffer buffer(hget16(data, hdroff::kRecLen));
    if (!buffer.ok()) return static_cast<int16_t>(kvSetUserError(kNoMemory));
    if (check_chkkey(params, datno) != 0) return finish(run);

    if (kvVerifyProgress(kPhaseDataStart, 0, 1) != 0) {
        progress_stopped(run);
        return finish(run);
    }
    kvVerifyPrint("Scanning data file...");
    if (!check_header(params, datno, data, size)) return finish(run);

    DataScan s{params, datno, data, buffer, hdr_filetype(data) == 2};
    bool progress_stop = false;
    uint64_t records = 0;
    uint16_t rc = s.read(true);
    while (rc == 0) {
        if (with_keys && !s.check_keys()) break;
        ++records;
        if (records % 100 == 0 && kvVerifyProgress(kPhaseDataStep, s.position(), static_cast<int64_t>(size)) != 0) {
            progress_stop = true;
            break;
        }
        rc = s.read(false);
    }
    if (rc == kNoRecord) {
        progress_stop = kvVerifyProgress(kPhaseDataStep, 100, 100) != 0 ||
                        kvVerifyProgress(kPhaseDataDone, 100, 100) != 0;
    } else if (rc != 0 && !s.stopped) {
        report(params, rc, "Error reading record #%d offset 0x%" PRIx64, static_cast<int>(records + 1), s.position());
    }
    if (progress_stop) progress_stopped(run);

    kvVerifyPrint("Number of errors detected             : %12" PRId64, static_cast<int64_t>(run.errors));
    kvVerifyPrint("Number of records read from data file : %12" PRId64, static_cast<int64_t>(records));
    if (run.stopped || s.stopped) return finish(run);

    if (hdr_filetype(data) == 0) {
        const uint64_t counted = hget64(data, hdroff::kEntries);
        kvVerifyPrint("Record count in data file header      : %12" PRId64, static_cast<int64_t>(counted));
        if (counted != records &&
            !report(params, VERIFY_PROBLEMS_ERR,
                    "Record count in data file header does not match actual number of records in data file."))
            return finish(run);
    }
    const uint16_t mode = hdr_filemode(data);
    if ((mode & (kOpenShared | kOpenReadOnly)) == 0 && !fcb_is_memfile(fcb_physical(data))) {
        const int16_t end = kvVerifyEofFill(data, size);
        if (end != 0) report(params, static_cast<uint16_t>(end), "End Of File discrepancy");
    }
    return finish(run);
}
