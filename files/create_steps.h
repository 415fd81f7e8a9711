// The steps the data-file and index-file creates share, kept by one run.
//
// A run remembers every FCB it took and every OS file it made, so that a
// create failing at any step leaves no trace: the FCBs go back to 'n',
// unchained, the counters are untouched (they are counted only once the
// header is written; after that the file is removed by kvDeleteOpenFile,
// which counts them down again) and the files it made are removed, unless
// the failure is 18/19 (the file existed and is not ours).
#pragma once

#include <cstdint>

#include "files/fcb.h"
#include "files/xcreblk.h"

// The answers of the parts a create block may ask for that are not built:
// segmented files, superfile hosts and members, and the features that need
// encryption, record compression, layout versions or partitions (454).
int16_t kvCreateSegmentsInterim();
int16_t kvCreateSuperfileInterim();
int16_t kvCreateFeatureInterim();

class CreateRun {
public:
    CreateRun(int16_t filno, const char* name, uint16_t mode, uint32_t extsize);
    ~CreateRun();
    CreateRun(const CreateRun&) = delete;
    CreateRun& operator=(const CreateRun&) = delete;

    // Name check (130), the table grown, the working block from the
    // caller's block or marker with the call options cleared on entry.
    int16_t begin(XCREblk* caller);
    // A memory file by the name's setting of type 9, where the block allows.
    int16_t memory_by_name();
    // The prepared block (kvxcreprep): 0, 669 or 10.
    int16_t prepare();
    // Takes the number's FCB: it must be in range (22) and free (46).
    FCB* take_fcb(int16_t filno);
    // The FCB words every new file starts with, its name and mirror part.
    void init_fcb_words(FCB* f, uint16_t mode);
    // The OS file, its file-system compression and its mirror.
    int16_t create_files(FCB* f, int32_t kind, uint16_t mode, uint32_t options);
    void set_logical_end(FCB* f, uint64_t end);
    void set_step(FCB* f, uint32_t unit);
    // File id, the 0xFF filler, the header write and the counters.
    int16_t finish_header(FCB* f, int32_t numbers = 1);
    // The resource anchor: skipped for bare files.
    int16_t after_create();
    bool encrypt_wanted() const;
    // The empty segment-definition resource of an extended file.
    int16_t add_segment_resource();
    // Success: the file stays open; failure: every trace is removed.
    int16_t end(int16_t rc);

    int16_t filno;
    uint16_t mode;
    uint32_t extsize;
    char name[kFcbNameBytes] = {};
    bool name_too_long = false;  // the caller's name does not fit the FCB
    bool mirror = false;      // the name has an active mirror part
    bool member = false;      // the name is a superfile member name
    XCREblk local{};          // the working block before kvxcreprep
    XCREblk* arg = nullptr;   // what kvxcreprep copies: &local or a marker
    XCREblk* block = &local;  // the block in force
    XCREblk* prepared = nullptr;
    uint32_t buckets = 0;     // memory files: the bucket array
    void* bucket_array = nullptr;
    FCB* fcb = nullptr;       // the file's own FCB once taken
    bool counted = false;     // the file is open and counted

private:
    void undo(int16_t rc);
    FCB* taken_[129] = {};
    int32_t taken_count_ = 0;
    bool created_ = false;
};
