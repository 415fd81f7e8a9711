// Closing a file number: CLOSEFILE's checks and the core kvclosefcb, which
// writes back what is dirty, releases what the open loaded, closes the
// handles and frees every FCB of the file.
//
// A close that meets an error goes on in best-effort mode: the remaining
// node writes are tried, every node buffer and data-cache page of the
// file's numbers is dropped, what was loaded is released, the handles are
// closed and the file is marked 'R' on disk where its header can still be
// written. The first error is returned (OS close failures only when nothing
// else failed), and the numbers are free again: a file opened under them
// next never meets the old file's pages.
//
// Invariant: a header whose update flag is clear goes to disk only after
// every node and data page of the file (a member: of its host) was written
// and the file synced; a close cut short leaves the flag set (open: 14).
#include <cstring>

#include "base/alloc.h"
#include "base/helpers_time.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "crypto/cmprec.h"
#include "crypto/file_keys.h"
#include "files/close.h"
#include "files/dar.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/filerings.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keysearch.h"
#include "files/memfile.h"
#include "files/mirrors.h"
#include "files/nodepool.h"
#include "files/pagecache.h"
#include "files/segments.h"
#include "isam/isam.h"

namespace {

constexpr uint32_t kSysCloseError = 0x10000000u;
constexpr uint32_t kRunMemberClose = 0x10000u;

bool read_only(const FCB* f)
{
    return (hdr_filemode(f) & 0x8) != 0 || (f->rtflags2 & kRt2ReadOnlyInstance) != 0;
}

bool restricted_close()
{
    const EngineInstanceState& inst = kvCur();
    return (inst.runflags & 0x4000u) != 0 || (inst.sysflags & 0x10000u) != 0;
}

// The close of one file: its first error and what failure mode it is in.
struct CloseRun {
    FCB* f;
    int16_t filno;
    uint32_t last;          // the highest file number of the file (members)
    int16_t first_error = 0;
    bool failed = false;    // best-effort mode: the file is left 'R'

    void record(int16_t rc)
    {
        if (rc == 0) return;
        if (first_error == 0) first_error = rc;
        failed = true;
        kvCur().sysflags |= kSysCloseError;
    }
};

void log_close_error(FCB* f, int32_t locale, uint16_t code)
{
    char line[96];
    std::snprintf(line, sizeof line, "Error on close file. locale:%d  sysiocod:%d  uerr_cod", locale,
                  static_cast<int16_t>(kvCur().sysiocod));
    kvLogStatus(line, kLogOneAttempt - code);
    kvLogStatus(f->name, kLogOneAttempt);
}

// Marks every FCB of a failed close 'R' and writes the headers it can.
void mark_rebuild(CloseRun& r)
{
    kvforeachfcb(r.f, [&](FCB* m) {
        m->hdr[hdroff::kUpdFlag] = 'R';
        if (!read_only(r.f) && m->status != kFcbMemberNew) kvwritehdr(m);
    });
}

// Step 4: a superfile host closes its open members and its directory
// index first; a member's error is kept for the host's result.
void close_super_members(CloseRun& r, uint16_t close_mode)
{
    EngineInstanceState& inst = kvCur();
    for (int32_t n = 0; n < inst.file_table_high_water && n < inst.file_table_size; ++n) {
        FCB* c = inst.fcb_table[n];
        if (c == nullptr || c == r.f || c->host != r.f || c->status == kFcbFree) continue;
        if (hget16(c, hdroff::kMemberNo) != 0 || hget32(c, hdroff::kMemberId) == 0) continue;
        inst.runflags |= kRunMemberClose;
        const bool skipped = restricted_close() && (c->rtflags3 & kRt3RestrictedClose) == 0 &&
                             hdr_superrole(c) != 1;
        if (!skipped) {
            if (hdr_filetype(c) != 1 && (hdr_xmode(c) & 0x400000u)) kvpartclsmbrs(c);
            if (hdr_filetype(c) == 1) {
                const uint16_t isam = inst.isamerr_cod;
                kvrangeFreeFile(static_cast<int16_t>(n), 0);
                inst.isamerr_cod = isam;
            }
            r.record(kvclosefcb(static_cast<int16_t>(n), close_mode, kCloseKeepSegments));
        }
        inst.runflags &= ~kRunMemberClose;
    }
}

// Step 5: dirty nodes of the file's numbers are written, then every node
// buffer of those numbers leaves the pool.
void write_back_nodes(CloseRun& r)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = r.f;
    f->rtflags2 |= kRt2Closing;
    bool inconsistency_reported = false;
    // the file's buffers in the order of the chain of all buffers
    auto write_back = [&](NodeBuffer* b) {
        if (b->filno < r.filno || b->filno > static_cast<int32_t>(r.last)) return;
        if (b->dirty == kNodeDirty) {
            FCB* owner = b->fcb != nullptr ? b->fcb : f;
            if (hdr_updflag(owner) != 0 || (hdr_filemode(f) & 0x10)) {
                r.record(wrtnod(b));
            } else if (!inconsistency_reported) {
                // a changed node of a file never marked updated
                inconsistency_reported = true;
                const bool first = !r.failed;
                r.record(527);
                if (first) {
                    f->hdr[hdroff::kUpdFlag] = 'R';
                    if (!read_only(f)) kvwritehdr(f);
                    inst.uerr_cod = 0;
                    log_close_error(f, 13, 527);
                }
            }
        }
        kvreleasenode(b);
    };
    if (!kvforeachfilebuf<NodeBuffer>(inst.node_rings, r.filno, static_cast<int32_t>(r.last), write_back)) {
        for (NodeBuffer* b = inst.node_buffer_chain; b != nullptr; b = b->next) write_back(b);
    }
    f->rtflags2 &= ~kRt2Closing;
}

// Step 7 for one FCB: what the open loaded goes, the header is written when
// the file was updated.
void release_fcb(CloseRun& r, FCB* m, bool updated)
{
    const uint16_t type = hdr_filetype(r.f);
    if (type == 1 || type == 2) kvfreekeybufs(m);
    kvclearisampos(m);
    kvclearcurpos(m);
    m->curkey_state = 0;
    m->altkey_state = 0;
    if (m->savedmark_low != 0) {
        hset32(m, hdroff::kSavedWord, m->savedmark_low);
        xset32(m, hdroff::kSavedWord, m->savedmark_high);
    }
    m->savedmark_low = 0;
    m->savedmark_high = 0;
    if (updated && !read_only(r.f) && m->status != kFcbMemberNew) r.record(kvwritehdr(m));
    if (m->spacelink != nullptr) {
        if (m->spacelink->spacelink == m) m->spacelink->spacelink = nullptr;
        m->spacelink = nullptr;
    }
    kvFreeAndNull(&m->pt_range);
    kvFreeAndNull(&m->pt_keymap);
    kvFreeAndNull(&m->range_list);
    kvFreeAndNull(&m->defblock);
    kvcondfree(m->condlist, static_cast<int32_t>(m->condlist_kind));
    m->condlist = nullptr;
    m->condlist_kind = 0;
    kvFreeAndNull(&m->layout);
    m->layoutlen = 0;
    kvFreeAndNull(&m->keyseg_table);
    m->keyseg_count = 0;
}

// Step 11: compression streams and binding, layout versions, the key.
void release_bindings(FCB* f, int16_t filno)
{
    if (xget32(f, xhdroff::kFileFeatures) & 0x200) {
        auto* module = static_cast<CMPREC*>(f->cmpr_module);
        if (module != nullptr) {
            if (f->cmpr_stream != nullptr && module->CmpExit) module->CmpExit(f->cmpr_stream);
            if (f->expn_stream != nullptr && module->ExpExit) module->ExpExit(f->expn_stream);
        }
        f->cmpr_stream = nullptr;
        f->expn_stream = nullptr;
    }
    retCMPRECres(f);
    kvflxrfree(filno, f);
    kvFreeFileEncryptionKey(f);
}

// Whatever of the file's numbers is still in the pools is dropped: only
// then are its FCBs free again.
void drop_leftovers(const CloseRun& r)
{
    EngineInstanceState& inst = kvCur();
    const auto last = static_cast<int32_t>(r.last);
    auto drop_node = [&](NodeBuffer* b) {
        if (b->filno >= r.filno && b->filno <= last) kvreleasenode(b);
    };
    auto drop_page = [&](DataBuffer* p) {
        const bool free_page = p->pos_low == 0xFFFFFFFFu && p->pos_high == 0xFFFFFFFFu;
        if (!free_page && p->filno >= r.filno && p->filno <= last) kvcachedrop(p);
    };
    if (!kvforeachfilebuf<NodeBuffer>(inst.node_rings, r.filno, last, drop_node)) {
        for (NodeBuffer* b = inst.node_buffer_chain; b != nullptr; b = b->next) drop_node(b);
    }
    if (!kvforeachfilebuf<DataBuffer>(inst.page_rings, r.filno, last, drop_page)) {
        for (DataBuffer* p = inst.data_buffer_chain; p != nullptr; p = p->next) drop_page(p);
    }
}

// role: the superfile role the file had while open (the close clears it
// before counting).
void count_closed(uint16_t role, uint32_t numbers)
{
    EngineInstanceState& inst = kvCur();
    if ((role & 0x2) == 0 && inst.physical_files_open > 0) --inst.physical_files_open;
    if (inst.fcbs_open > 0) --inst.fcbs_open;
    inst.file_numbers_in_use =
        inst.file_numbers_in_use > static_cast<int32_t>(numbers) ? inst.file_numbers_in_use - static_cast<int32_t>(numbers) : 0;
}

}  // namespace

void kvclearisampos(FCB* fcb)
{
    std::memset(fcb->isam_pos, 0, sizeof fcb->isam_pos);
    std::memset(fcb->isam_posflags, 0, sizeof fcb->isam_posflags);
    fcb->isam_curpos = 0;
    fcb->isam_curword = 0;
    fcb->isam_savedpos = 0;
    fcb->isam_member = 0;
    fcb->isam_savedmember = 0;
    fcb->isam_flagword = 0;
    fcb->isam_savedflags = 0;
}

void kvfreekeybufs(FCB* fcb)
{
    kvFreeAndNull(&fcb->curkey);
    fcb->workkey1 = nullptr;
    fcb->workkey2 = nullptr;
    kvFreeAndNull(&fcb->pt_keybuf);
    fcb->keylen_words[0] = 0;
    fcb->keylen_words[1] = 0;
}

int16_t kvclosefcb(int16_t filno, uint16_t close_mode, int32_t delete_flag)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    if (filno < 0 || filno >= inst.file_table_size || inst.fcb_table == nullptr) return kvfileerror(22);
    FCB* f = inst.fcb_table[filno];
    if (f == nullptr || f->status == kFcbFree) return kvfileerror(26);
    if (hget16(f, hdroff::kMemberNo) > 0) return kvfileerror(23);
    if (f->status == kFcbVirtClosed) {
        // a file that does not open again stays virtually closed with all
        // its open loaded: its DAR descriptor holds the identity values
        // handed out since the open, which only the close that succeeds
        // writes back (the pools go at engine stop, and an open of the
        // number loads afresh)
        const int16_t rc = kvreopen(f);
        if (rc != 0) return kvfileerror(rc);
    }
    const uint16_t type = hdr_filetype(f);
    const uint16_t role = hdr_superrole(f);
    const uint32_t members = type == 1 ? hget16(f, hdroff::kMembers) : 0;
    CloseRun r{f, filno, static_cast<uint32_t>(filno) + members};

    if (f->dar_identity != nullptr && FCBtoDAR(f, 0, 1, 0) != 0) {
        kvLogStatus("Unexpected FCBtoDAR error", kLogOneAttempt - inst.uerr_cod);
        kvLogStatus(f->name, kLogOneAttempt);
    }
    if (type != 1) {
        IsamContextCloseFile(filno, 1);
    } else {
        const uint16_t isam = inst.isamerr_cod;
        kvrangeFreeFile(filno, 0);
        inst.isamerr_cod = isam;
    }
    kvcondfree(f->filter, static_cast<int32_t>(f->filter_kind));
    f->filter = nullptr;
    f->filter_kind = 0;

    if (role == 1) close_super_members(r, close_mode);
    if ((type == 1 || type == 2) && !fcb_is_memfile(f)) write_back_nodes(r);

    bool updated = false;
    kvforeachfcb(f, [&](FCB* m) { updated = updated || m->hdr[hdroff::kUpdFlag] != 0; });
    const bool writes_header = updated && !read_only(f);

    // The update flag on disk is the file's only crash mark: it is cleared
    // by the header write below, so everything the header vouches for is on
    // disk before it. The nodes went above; the data pages go now (a
    // member's pages are its host's: written, kept for the host), and one
    // sync keeps the order for what the platform buffers. A failure here
    // leaves the headers to say 'R'.
    if (type != 1) {
        if ((role & 0x2) == 0) {
            r.record(kvflushcache(f, -1));
        } else if (writes_header) {
            r.record(kvflushcache(f, 1));
        }
    }
    if (writes_header && !r.failed) r.record(kvsyncfile(f));

    const uint32_t now = static_cast<uint32_t>(kvCurrentTime());
    kvforeachfcb(f, [&](FCB* m) {
        if (hdr_updflag(m) == -1) {
            hset32(m, hdroff::kCloseTime, now);
            m->hdr[hdroff::kUpdFlag] = r.failed ? 'R' : 0;
        } else if (r.failed && m->hdr[hdroff::kUpdFlag] == 0) {
            m->hdr[hdroff::kUpdFlag] = 'R';
            updated = true;
        }
    });
    if (updated) kvaddsplitcount(f);
    kvforeachfcb(f, [&](FCB* m) { release_fcb(r, m, updated); });

    // The clean headers are made durable in turn (a member's with its
    // host's close); the modes that flush every close flush here as well.
    if ((role & 0x2) == 0 && !read_only(f) &&
        (writes_header || (hdr_filemode(f) & 0x60) || (f->rtflags & kRtFlushEachUpdate))) {
        const bool had_failed = r.failed;
        r.record(kvsyncfile(f));
        if (r.failed && !had_failed) mark_rebuild(r);
    }

    if (hdr_xmodebits(f) & kXbSegmented) {
        const bool drop = delete_flag == 0 || delete_flag == 2 ||
                          (xget32(f, xhdroff::kFileFeatures) & 0x100001u) == 0x100001u;
        kvclosesegs(f, drop ? 0 : 1, 1, 0);
    }
    if (type != 1 && (hdr_xmode(f) & 0xC00000u)) kvpartfreelist(f);
    release_bindings(f, filno);
    kvlruremove(f);

    int16_t os_error = 0;
    if ((role & 0x2) == 0) os_error = kvclosehandles(f, close_mode, kCloseNormal);
    if (fcb_is_memfile(f)) kvmemfreeall(f);
    drop_leftovers(r);
    kvforeachfcb(f, [&](FCB* m) {
        m->oshandle = kFcbNoHandle;
        m->status = kFcbFree;
        // a further member's header lies inside its index file: a file made
        // next in this FCB must not write its header there
        hset64(m, hdroff::kHdrPos, 0);
        m->hdrpos2_low = 0;
        m->hdrpos2_high = 0;
        if (hdr_superrole(m) != 0) {
            hset16(m, hdroff::kSuperRole, 0);
            m->host = nullptr;
        }
    });
    count_closed(role, members + 1);

    const int16_t result = r.first_error != 0 ? r.first_error : os_error;
    inst.uerr_cod = static_cast<uint16_t>(result);
    return result;
}

int16_t CLOSEFILE(int16_t filno, uint16_t close_mode)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    if (filno < 0 || filno >= inst.file_table_size || inst.fcb_table == nullptr) return kvfileerror(22);
    FCB* f = inst.fcb_table[filno];
    if (f == nullptr || f->status == kFcbFree) return kvfileerror(26);
    const uint16_t type = hdr_filetype(f);
    const bool host = hdr_superrole(f) == 1;
    const bool restricted_open = (f->rtflags3 & kRt3RestrictedClose) != 0;
    if (restricted_close()) {
        if (!restricted_open && !host) return kvfileerror(48);
    } else if (type != 1 && restricted_open && (inst.runflags & kRunMemberClose) == 0 &&
               inst.recovery_active == 0 && !host) {
        return kvfileerror(963);
    }
    int16_t member_error = 0;
    if (type != 1 && (hdr_xmode(f) & 0x400000u) && (inst.runflags & 0x1) == 0) {
        member_error = kvpartclsmbrs(f);
        inst.uerr_cod = 0;
    }
    if (type == 1) {
        const uint16_t isam = inst.isamerr_cod;
        kvrangeFreeFile(filno, 1);
        inst.isamerr_cod = isam;
    }
    const int16_t rc = kvclosefcb(filno, close_mode, kCloseKeepSegments);
    if (rc != 0) return rc;
    if (member_error != 0) return kvfileerror(member_error);
    return 0;
}
