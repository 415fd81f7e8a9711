// The shared steps of a create and the undoing of a failed one.
#include <cstring>

#include "base/alloc.h"
#include "base/file_settings.h"
#include "base/instance.h"
#include "base/winfile.h"
#include "files/create.h"
#include "files/create_steps.h"
#include "files/close.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/filehelpers.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/memfile.h"
#include "files/mirrors.h"
#include "files/filerings.h"
#include "files/pagecache.h"
#include "files/resources.h"
#include "platform/seam.h"

CreateRun::CreateRun(int16_t number, const char* file_name, uint16_t create_mode, uint32_t ext)
    : filno(number), mode(create_mode), extsize(ext)
{
    if (file_name == nullptr) return;
    // a longer name is refused (153), never cut to a different file's name
    name_too_long = std::strlen(file_name) > sizeof name - 1;
    if (!name_too_long) std::strncpy(name, file_name, sizeof name - 1);
}

CreateRun::~CreateRun()
{
    kvxcrefree(prepared, nullptr);
    kvFree(bucket_array);
}

int16_t CreateRun::begin(XCREblk* caller)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    if (name_too_long) return kvfileerror(153);
    if (name[0] == '\0') return kvfileerror(130);
    if (filno >= inst.file_table_size && filno >= 0) kvgrowfcbs(filno + 1);
    arg = caller;
    if (!kvXcreIsMarker(caller)) {
        local = *caller;
        local.callopts &= ~kXcOptClearedOnEntry;
        if ((inst.optflags & 0x8000) == 0) local.callopts &= ~kXcOptKept;
        arg = &local;
    }
    char probe[kFcbNameBytes];
    std::memcpy(probe, name, sizeof probe);
    char* mirror_part = nullptr;
    mirror = kvmirrorsplit(probe, &mirror_part) == 1 && mirror_part != nullptr;
    const char separator = inst.member_separator != '\0' ? inst.member_separator : '!';
    member = std::strchr(probe, separator) != nullptr;
    return 0;
}

int16_t CreateRun::memory_by_name()
{
    uint32_t high = 0;
    const uint32_t low = kvFileSetting9(name, &high);
    if (low == 0 && high == 0) return 0;
    if (kvXcreIsMarker(arg)) {
        local = XCREblk{};
        arg = &local;
    }
    const bool allows = (local.x8mode & (0x80000000u | 0x200000u | 0x400000u | 0x800000u | 0x600u | 0x8u)) == 0 &&
                        !mirror && !member && local.segmax <= 1 && local.segsize == 0 && (mode & 0x200) == 0;
    if (!allows) return 0;
    local.x8mode |= 0x80000000u;
    local.callopts |= kXcOptMemory;
    local.lmtsize_high = high;
    local.lmtsize_low = low;
    if (mode & 0x20) mode = static_cast<uint16_t>((mode & ~0x20u) | 0x10u);
    return 0;
}

int16_t CreateRun::prepare()
{
    int16_t err = 0;
    prepared = kvxcreprep(1, arg, &err);
    if (prepared == nullptr) return err;
    block = prepared;
    return 0;
}

FCB* CreateRun::take_fcb(int16_t number)
{
    EngineInstanceState& inst = kvCur();
    if (number < 0 || number >= inst.file_table_size) {
        kvfileerror(22);
        return nullptr;
    }
    FCB* f = kvallocfcb(number);
    if (f == nullptr) return nullptr;
    if (f->status != kFcbFree) {
        kvfileerror(46);
        return nullptr;
    }
    taken_[taken_count_++] = f;
    if (fcb == nullptr) fcb = f;
    return f;
}

void CreateRun::init_fcb_words(FCB* f, uint16_t create_mode)
{
    EngineInstanceState& inst = kvCur();
    f->updcount = 0;
    f->memrecs = f->memrecmax = 0;
    f->openend_high = f->openend_low = 0;
    f->savedmark_high = f->savedmark_low = 0;
    f->enc_mode = f->enc_keylen = f->enc_unitsize = f->enc_start = 0;
    f->enc_key = nullptr;
    f->keyseg_count = 0;
    f->keyseg_table = nullptr;
    f->rtflags = f->rtflags2 = f->rtflags4 = 0;
    f->rtflags3 = kRt3BeingCreated;
    if (inst.aws_open_option != 0 && (create_mode & 0x20) == 0) f->rtflags4 = kRt4FlushOnlyAll;
    hset32(f, hdroff::kCloseTime, 0);
    hset32(f, hdroff::kEncAnchor, 0);
    f->first = f;
    f->nextmbr = nullptr;
    f->host = nullptr;
    f->filno = filno;
    kvlruremove(f);
    kvfcbname(f, name);
    f->mirrorname = nullptr;
    f->mirrorstate = 0;
    f->mirrorhandle = kInvalidOsHandle;
    char* mirror_part = nullptr;
    if (kvmirrorsplit(f->name, &mirror_part) == 1 && mirror_part != nullptr) {
        f->mirrorname = mirror_part;
        f->mirrorstate = 1;
    }
    if (block->x8mode & 0x80000000u) {
        f->oshandle = kFcbMemoryFile;
        f->memhash = bucket_array;
        f->membuckets = buckets;
        bucket_array = nullptr;
    } else {
        f->oshandle = kFcbNoHandle;
    }
}

int16_t CreateRun::create_files(FCB* f, int32_t kind, uint16_t create_mode, uint32_t options)
{
    EngineInstanceState& inst = kvCur();
    if (options & kXcOptMakeDirs) f->rtflags3 |= kRt3CreateDirs;
    int16_t rc = kvcreateosfile(f, kind, create_mode & ~0x800u);
    if (rc == 0) created_ = !fcb_is_memfile(f);
    if (rc == 0 && created_ && kvFileSetting20(f->name) != 0) {
        const uint32_t os_error = plat().file.compress(f->oshandle);
        if (os_error != 0) {
            inst.sysiocod = static_cast<uint16_t>(os_error);
            rc = kvfileerror(17);
        }
    }
    if (rc == 0 && f->mirrorstate == 1) {
        rc = kvcreatemirror(f, 1, create_mode);
        if (rc != 0) created_ = false;  // the mirror create removed the primary
    }
    f->rtflags3 &= ~kRt3CreateDirs;
    return rc;
}

void CreateRun::set_logical_end(FCB* f, uint64_t end)
{
    hset64(f, hdroff::kNumrec, end);
    hset64(f, hdroff::kPhyrec, end);
}

void CreateRun::set_step(FCB* f, uint32_t unit)
{
    const uint32_t choice = kvChooseBlockSize(f, extsize, unit);
    uint32_t step = choice;
    if ((hdr_filemode(f) & 0x20) == 0 && f->mirrorstate == 0)
        step = (hdr_xmode(f) & 0x20000u) ? choice : extsize;
    hset16(f, hdroff::kExtStep, static_cast<uint16_t>(step > 0xFFFF ? 0xFFFF : step));
}

int16_t CreateRun::finish_header(FCB* f, int32_t numbers)
{
    EngineInstanceState& inst = kvCur();
    kvnewfileid(f);
    const uint64_t end = hget64(f, hdroff::kNumrec);
    if (end != 0 && !fcb_is_memfile(f) && end < 0xFFFFFFFFu) {
        const int16_t rc = kvfillrange(f, 0, 0, static_cast<uint32_t>(end + 1));
        if (rc != 0) return rc;
    }
    const int16_t rc = kvwritehdr(f);
    if (rc != 0) return rc;
    f->keynav_word = 0;
    f->keynav_word2 = 0;
    kvlrutouch(f);
    if ((hdr_superrole(f) & 0x2) == 0) {
        // members and directories live in their host's file
        ++inst.physical_files_open;
        if (inst.physical_files_open > inst.physical_files_open_max)
            inst.physical_files_open_max = inst.physical_files_open;
    }
    ++inst.fcbs_open;
    if (inst.fcbs_open > inst.fcbs_open_max) inst.fcbs_open_max = inst.fcbs_open;
    inst.file_numbers_in_use += numbers;
    if (inst.file_numbers_in_use > inst.file_numbers_in_use_max)
        inst.file_numbers_in_use_max = inst.file_numbers_in_use;
    if (inst.opflags2 & 0x10000000u) f->rtflags3 |= kRt3RestrictedClose;
    counted = true;
    return 0;
}

int16_t CreateRun::after_create()
{
    // a memory file keeps no resources: its header is never stored, so the
    // anchor would have no place to live
    if ((hdr_filemode(fcb) & 0x800) || fcb_is_memfile(fcb)) return 0;
    return kvEnableResources(filno);
}

bool CreateRun::encrypt_wanted() const
{
    return (kvCur().new_file_key_length != 0 || block->enckey != 0) && (mode & 0x800) == 0 &&
           !fcb_is_memfile(fcb) && (hdr_xmodebits(fcb) & 0x100) == 0;
}

int16_t CreateRun::add_segment_resource()
{
    if (!hdr_is_extended(fcb) || (hdr_filemode(fcb) & 0x800) || hget32(fcb, hdroff::kResAnchor) == 0) return 0;
    uint8_t record[8 + 8 + 24] = {};
    wr32(record, 0);
    wr32(record + 4, 8);
    std::memcpy(record + 8, "QZ!SEGM", 7);
    return kvAddResource(filno, record, sizeof record);
}

void CreateRun::undo(int16_t rc)
{
    EngineInstanceState& inst = kvCur();
    const bool keep_file = rc == 18 || rc == 19;
    if (counted) {
        kvDeleteOpenFile(fcb);
        return;
    }
    for (int32_t i = taken_count_ - 1; i >= 0; --i) {
        FCB* m = taken_[i];
        // the pages the create left in the cache belong to a file that is
        // gone: written back later they would land in whatever file the
        // number holds next, or fail an unrelated call
        auto drop = [&](DataBuffer* p) {
            if (p->filno == m->filno && (p->dirty || p->valid)) kvcachedrop(p);
        };
        if (!kvforeachfilebuf<DataBuffer>(inst.page_rings, m->filno, m->filno, drop)) {
            for (DataBuffer* p = inst.data_buffer_chain; p != nullptr; p = p->next) drop(p);
        }
        kvfreekeybufs(m);
        if (m->oshandle >= 0) kvOsCloseFile(m, m->oshandle);
        if (m->mirrorhandle >= 0) kvOsCloseFile(m, m->mirrorhandle);
        if (m == fcb && created_ && !keep_file) {
            kvRemoveFile(m->name);
            if (m->mirrorname != nullptr) kvRemoveFile(m->mirrorname);
        }
        if (m->memhash != nullptr) kvmemfreeall(m);
        kvFree(m->memhash);
        m->memhash = nullptr;
        m->membuckets = 0;
        m->oshandle = kFcbNoHandle;
        m->mirrorhandle = kInvalidOsHandle;
        m->mirrorname = nullptr;
        m->mirrorstate = 0;
        m->first = nullptr;
        m->nextmbr = nullptr;
        m->rtflags3 = 0;
        m->status = kFcbFree;
    }
    inst.sysiocod = inst.sysiocod;
}

int16_t CreateRun::adopt_member()
{
    FCB* made = kvgetfcb(filno);
    if (made == nullptr) return static_cast<int16_t>(kvCur().uerr_cod);
    fcb = made;
    counted = true;
    return 0;
}

int16_t CreateRun::end(int16_t rc)
{
    EngineInstanceState& inst = kvCur();
    if (rc == 0) {
        fcb->rtflags3 &= ~kRt3BeingCreated;
        inst.uerr_cod = 0;
        return 0;
    }
    undo(rc);
    inst.uerr_cod = static_cast<uint16_t>(rc);
    return rc;
}
