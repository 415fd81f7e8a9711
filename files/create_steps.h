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
    // The open, counted superfile member kvcreatemember made under this
    // run's number: a failure of this run's later steps deletes it from its
    // host. 0 or the lookup's code.
    int16_t adopt_member();
    // A superfile member instead of an OS file: its host, header position
    // and write-through; and its ends (all ones, no extension step).
    int16_t place_member(FCB* f);
    void member_ends(FCB* f);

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
    FCB* host = nullptr;      // a superfile member's host
    uint64_t member_pos = 0;  // the member's header position in the host
    uint32_t member_id = 0;   // the member's id (1: the directory index)

private:
    void undo(int16_t rc);
    FCB* taken_[129] = {};
    int32_t taken_count_ = 0;
    bool created_ = false;
};

// The physical creates of a data file and of an index file in the run's
// FCB (a superfile member's inside its host when the run names one).
int16_t kvcreatedatacore(CreateRun& r, uint16_t reclen);
int16_t kvcreateindexcore(CreateRun& r, int16_t keylen, uint32_t keyflags, int16_t keykind, int16_t members);
// A host whose extended-mode bits lack the kind a member asks for
// (mode 0x10 needs 0x400, 0x20 needs 0x200).
bool kvmemberkindmissing(const FCB* host, uint16_t mode);
// The node size of a variable-length file's space index: the instance node
// size for a host, less the unit header for a member, else the page size.
uint32_t kvspaceindexnode(const FCB* f, bool member, bool huge);
// The create of a member name (host name, separator, member name): the host
// opened when it is not, then the member created inside it.
int16_t kvcreatemember(CreateRun& r, uint16_t length, uint16_t key_type, int16_t dup, int16_t further);
