// One directory's listing as the walks see it: "." and ".." left out, the
// engine's own system files screened, every entry classed.
//
// Names of the form "????????.QZ?" are the engine's own files: "SYSLOG??.QZS"
// is accepted; "FREOPEN?.QZS", "KVSTATUS.QZS" and the names beginning with
// 'D', 'I' or 'T' and ending in 'S', with 'L' and ending in 'A', 'Q', 'S' or
// 'T', or with 'S' and ending in 'S' or 'A' are screened out. An accepted
// entry carries its directory in front; a screened one is the bare name.
// Walks never descend into a screened directory.
//
// On Linux a '\' may sit inside an entry's name, but the engine's names read
// it as a separator ("tree/..\x" would name a file beside the tree): such
// an entry is marked unnamable, classed nothing further, and is neither
// walked nor removed.
#pragma once

#include <cstdint>
#include <string>

enum class DirEntryClass { File, Directory, Hidden, System, Link };

struct DirEntry {
    std::string name;        // full name, or the bare name when screened
    std::string full;        // always the full name (directory, '/', name)
    DirEntryClass kind;
    bool screened;
    bool unnamable;          // the name holds a '\': no engine name reaches it
};

class DirListing {
public:
    DirListing() = default;
    ~DirListing();
    DirListing(const DirListing&) = delete;
    DirListing& operator=(const DirListing&) = delete;

    // 0, or the OS error of opening the listing.
    uint32_t open(const std::string& directory);
    // 0 with *done false and the entry, 0 with *done true at the end, or the
    // OS error of a failed step.
    uint32_t next(DirEntry* entry, bool* done);

private:
    void* listing_ = nullptr;
    std::string directory_;
};

// Whether a bare entry name is one of the engine's screened system files.
bool kvDirNameScreened(const char* name);
