// Least bodies of routines whose own modules come later. Each serves a plain
// (unsegmented, unmirrored, non-superfile) file and claims nothing more.
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/mirrors.h"
#include "files/open.h"
#include "files/segments.h"
#include "files/serial.h"
#include "files/memfile.h"
#include "files/nodepool.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "platform/seam.h"

// Stands in for the segment map: a file without segment arrays is its own
// segment 0.
OsHandle kvsegmap(FCB* fcb, uint32_t offset_high, uint32_t offset_low, uint32_t* out_high,
                  uint32_t* out_low, uint32_t* length, uint32_t addressing, int32_t* out_segment)
{
    (void)length;
    if (fcb == nullptr || fcb->seg_handles != nullptr ||
        (addressing == kSegAddrSegment && offset_high != 0)) {
        return kInvalidOsHandle;
    }
    if (out_high) *out_high = offset_high;
    if (out_low) *out_low = offset_low;
    if (out_segment) *out_segment = 0;
    return fcb->oshandle;
}

// Stands in for opening a file by name: not yet supported.
int16_t OPENFILE(int16_t filno, const char* name, uint16_t mode)
{
    (void)filno;
    (void)name;
    (void)mode;
    kvCur().uerr_cod = 454;
    return 454;
}

// Stands in for the mirror-aware handle close: closes the mirror handle of an
// active or failing pair and the main handle.
int16_t kvclosehandles(FCB* fcb, uint32_t close_mode, int kind)
{
    (void)close_mode;
    EngineInstanceState& inst = kvCur();
    bool mirror_failed = false;
    uint16_t mirror_err = 0;
    if (fcb->mirrorstate == 1 || fcb->mirrorstate == 3) {
        const int rc = kvOsCloseFile(fcb, fcb->mirrorhandle);
        fcb->mirrorhandle = kInvalidOsHandle;
        if (rc != 0) {
            mirror_failed = true;
            mirror_err = inst.sysiocod;
            if (kind == kCloseQuietMark) fcb->rtflags |= kRtMirrorCloseFailed;
            if (kind != kCloseQuiet && kind != kCloseQuietMark) {
                kvLogFileError(fcb->name, fcb->mirrorname, 544);
            }
        } else if (kind == kCloseAfterFailedOpen) {
            fcb->mirrorstate = 0;
        }
        if (fcb->mirrorstate == 3) {
            fcb->mirrorstate = 4;
            return 0;
        }
    }
    if (fcb->oshandle != kFcbMemoryFile && fcb->oshandle != kFcbNoHandle) {
        const int rc = kvOsCloseFile(fcb, fcb->oshandle);
        fcb->oshandle = kFcbNoHandle;
        if (rc != 0 && kind != kCloseAfterFailedOpen) return 24;
    }
    fcb->oshandle = kFcbNoHandle;
    if (mirror_failed) {
        if (kind != kCloseAfterFailedOpen) inst.sysiocod = mirror_err;
        return 544;
    }
    return 0;
}

// Stands in for the serial-number and count update of the record layer: not
// yet supported.
uint32_t kvupdserial(uint32_t* serial_high, int32_t count_delta, int32_t serial_mode,
                     int16_t* error_out, FCB* fcb, int16_t filno)
{
    (void)count_delta;
    (void)serial_mode;
    (void)fcb;
    (void)filno;
    if (serial_high) *serial_high = 0;
    if (error_out) *error_out = 454;
    kvCur().uerr_cod = 454;
    return 0;
}

// Stands in for the memory-file bucket mix: a fixed mix of the block address
// that the memory-file store will replace with its own.
uint32_t kvmembucket(FCB* fcb, uint64_t position)
{
    if (fcb->membuckets == 0) return 0;
    uint64_t x = position;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return static_cast<uint32_t>(x % fcb->membuckets);
}

// Stands in for removing the entry at a node's cursor: not yet supported.
int32_t kvremkey(NodeBuffer* buf, int statistics)
{
    (void)buf;
    (void)statistics;
    kvCur().uerr_cod = 454;
    return -1;
}

// Stands in for deleting a key from an index: not yet supported.
int16_t kvdelkey(FCB* fcb, const uint8_t* key, uint32_t position_low, uint32_t flags)
{
    (void)fcb;
    (void)key;
    (void)position_low;
    (void)flags;
    kvCur().uerr_cod = 454;
    return 454;
}
