// The update flags of the files a verification reads, as they were before
// it. The node layer marks a file whose nodes it finds damaged for
// rebuilding ('R' in the header's update flag), and the close of a file
// open for writing would store that mark (and while it is set, the update
// mark of a later real change is taken as written already). A verification
// reports the damage to its caller instead: restore() takes out every
// rebuild mark the run added; a file marked before the run keeps its mark.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "files/close.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"

class VerifyUpdateMarks {
public:
    // Keeps the flags of every FCB of fcb's physical file and of its
    // superfile host (null: nothing).
    void keep(FCB* fcb)
    {
        if (fcb == nullptr) return;
        FCB* phys = fcb_physical(fcb);
        for (FCB* f : {phys, phys->host}) {
            if (f != nullptr) kvforeachfcb(f, [&](FCB* m) { add(m); });
        }
    }
    // Puts back the flags of the kept files that the run turned into the
    // rebuild mark. Call it before the files are closed.
    void restore() const
    {
        for (const auto& [f, flag] : kept_)
            if (f->hdr[hdroff::kUpdFlag] == kRebuild) f->hdr[hdroff::kUpdFlag] = flag;
    }

private:
    static constexpr uint8_t kRebuild = 'R';
    void add(FCB* m)
    {
        if (m->hdr[hdroff::kUpdFlag] == kRebuild) return;   // marked before: stays
        for (const auto& kept : kept_)
            if (kept.first == m) return;
        kept_.emplace_back(m, m->hdr[hdroff::kUpdFlag]);
    }
    std::vector<std::pair<FCB*, uint8_t>> kept_;
};
