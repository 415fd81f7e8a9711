// The state of one file verification scan, and the steps both scans share.
//
// A scan keeps its state (VerifyFileRun) on its own stack and names it in
// the instance for the time it runs; kvVerifyError counts each problem
// there and keeps the first one's code and system code, which become the
// scan's result. A callback that asks to stop marks the run stopped: the
// scan ends at once and the file verification starts no further scan.
#pragma once

#include <cstdint>

#include "base/instance.h"
#include "maint/verify.h"

struct FCB;

struct VerifyFileRun {
    uint64_t errors = 0;          // problems reported (the data file, or the current index)
    uint16_t code = 0;            // the result: the first problem's code
    uint16_t system_code = 0;     // and the operating-system code kept with it
    bool stopped = false;         // a callback answered non-zero
};

namespace verifyfile {

constexpr uint16_t kNoMemory = 82;
constexpr uint16_t kBadChkkey = 22;
constexpr uint16_t kNoIndexThere = 46;
constexpr uint16_t kNoRecord = 101;
constexpr uint16_t kMismatch = 160;
constexpr uint16_t kTooShort = 153;
constexpr uint16_t kTailNotFilled = 1133;
constexpr uint16_t kEndNotSize = 1134;
constexpr uint16_t kEndPastFile = 1136;
constexpr uint16_t kDefinitionContradicts = 1138;
constexpr uint16_t kMirrorMissing = 550;
constexpr uint32_t kMaxDatKey = 128;           // MAX_DAT_KEY
constexpr uint32_t kRawKeys = 0x1;             // user_profile: keys are handed in stored form
constexpr uint32_t kRememberPosition = 0x80000;   // opflags2: a failing physical read keeps its position

// Installs a run context for a scan and takes it out again: the one of the
// file verification when one runs, else the scan's own.
class ScanRun {
public:
    ScanRun();
    ~ScanRun();
    ScanRun(const ScanRun&) = delete;
    ScanRun& operator=(const ScanRun&) = delete;
    VerifyFileRun& run() { return *run_; }

private:
    VerifyFileRun own_;
    VerifyFileRun* run_;
    bool installed_ = false;
};

// Saves the instance's user-profile word and, when `raw` is set, sets its
// raw-key bit; the word is put back when the guard goes.
class RawKeys {
public:
    explicit RawKeys(bool raw);
    ~RawKeys();
    RawKeys(const RawKeys&) = delete;
    RawKeys& operator=(const RawKeys&) = delete;

private:
    uint16_t saved_;
};

// A scan's record buffer (a heap block), grown when a longer record is met.
class RecordBuffer {
public:
    explicit RecordBuffer(uint32_t size);
    ~RecordBuffer();
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;
    bool ok() const { return data_ != nullptr; }
    uint8_t* data() { return data_; }
    uint32_t size() const { return size_; }
    // At least `size` bytes (the old contents are not kept): false, the old
    // buffer kept, when memory is short.
    bool grow(uint32_t size);

private:
    uint8_t* data_;
    uint32_t size_;
};

// Sets the instance's physical-read bit for a scan and puts the bit back
// as it was when the guard goes.
class PhysicalReads {
public:
    PhysicalReads();
    ~PhysicalReads();
    PhysicalReads(const PhysicalReads&) = delete;
    PhysicalReads& operator=(const PhysicalReads&) = delete;

private:
    bool was_set_;
};

// Reports one problem with its code (kvVerifyError): true when the scan
// goes on, false when the callback asked to stop.
bool report(VerifyFileParams* params, uint16_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The chkkey checks of both scans: 0 when chkkey is 0 or names a slot of
// the data file's index list that holds an index; else the problem is
// reported and 22 or 46 returned.
uint16_t check_chkkey(VerifyFileParams* params, int16_t datno);

// The index list of data file datno (128 slots), or null.
const uint16_t* index_list(int16_t datno);

// Marks the run stopped by the progress callback: the result becomes 910.
void progress_stopped(VerifyFileRun& run);

// The scan's result: the run's code, left in uerr_cod with its system code
// in sysiocod.
int16_t finish(const VerifyFileRun& run);

// The FCB of the file that holds a data file's records and keeps their
// ends: the data file's physical file, or a superfile member's host (a
// member's own header keeps no end of the file).
FCB* holder(FCB* data);

// The size of the file that holds a data file's records: its physical
// size over all segments (a superfile member's host), or a memory file's
// size; all ones when it cannot be read.
uint64_t file_size(FCB* data);

// The checks of the data file's header against the file itself, before its
// records are read: a logical end past the physical end (1136); a record
// length in the stored definition other than the header's (1138); a header
// of any file of the set saying a mirror is attached when none is (550,
// which the open for writing refuses). Each problem is reported; false
// when a callback asked to stop.
bool check_header(VerifyFileParams* params, int16_t datno, FCB* data, uint64_t size);

}  // namespace verifyfile
