// Least bodies of routines whose own modules come later. Each serves a plain
// (unsegmented, unmirrored, non-superfile) file and claims nothing more.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/create.h"
#include "files/mirrors.h"
#include "files/dar.h"
#include "files/defblocks.h"
#include "files/filehelpers.h"
#include "files/header.h"
#include "files/superfile.h"
#include "files/segments.h"
#include "files/serial.h"
#include "files/memfile.h"
#include "files/nodepool.h"
#include "files/keyinsert.h"
#include "files/fileio.h"
#include "files/resources.h"
#include "files/fcb_services.h"
#include "files/header.h"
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

namespace {

int16_t not_supported()
{
    kvCur().uerr_cod = 454;
    return 454;
}

}  // namespace

// Stands in for opening segment files: segmented files are not supported
// yet, so their open is refused.
int16_t kvopensegs(FCB* fcb, int16_t filno, uint32_t open_mode)
{
    (void)fcb;
    (void)filno;
    (void)open_mode;
    return not_supported();
}

// Stands in for closing segment files: no file opens its segments yet, so
// there is none to close.
int16_t kvclosesegs(FCB* fcb, int32_t keep, int32_t free_arrays, uint32_t limit)
{
    (void)fcb;
    (void)keep;
    (void)free_arrays;
    (void)limit;
    return 0;
}

// The separator index of a member name: the whole rule.
int32_t kvsupsep(const char* name)
{
    if (name == nullptr) return 0;
    const char separator = kvCur().member_separator != '\0' ? kvCur().member_separator : '!';
    const char* at = std::strchr(name, separator);
    return at == nullptr ? 0 : static_cast<int32_t>(at - name);
}

// Stands in for the member's directory key: superfile members are not
// supported yet; the key is left blank and 454 stays in uerr_cod.
int32_t kvmbrkey(const char* name, int32_t separator, int16_t host_filno, uint8_t* key)
{
    (void)name;
    (void)separator;
    (void)host_filno;
    if (key != nullptr) std::memset(key, ' ', 255);
    not_supported();
    return 0;
}

namespace {

// The code a reader of a stored block gives while its module is not built:
// the resource's absence (401, 408) or a damaged chain as the resource
// search reports them, and 454 for a resource that is there.
int16_t stored_block_code(int16_t filno, uint32_t type, uint32_t number)
{
    uint8_t key[8];
    wr32(key, type);
    wr32(key + 4, number);
    uint8_t head[kResHeadBytes];
    const uint32_t found = kvGetResource(filno, key, head, sizeof head, kResExact | kResHeadOnly);
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    if (found == 0 && inst.uerr_cod != 0) return static_cast<int16_t>(inst.uerr_cod);
    return not_supported();
}

}  // namespace

// Stands in for the definition-block reader: a file without its "QZ!DEF"
// resource has no block (401, 408); reading a stored one is not supported
// yet.
uint8_t* kvReadSystemResource(int16_t filno, uint32_t* length, int32_t block, int32_t cls)
{
    (void)block;
    if (length != nullptr) *length = 0;
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return nullptr;
    if (cls != 0 && (cls < 200 || cls > 299)) {
        kvfileerror(446);
        return nullptr;
    }
    inst.uerr_cod = static_cast<uint16_t>(stored_block_code(filno, static_cast<uint32_t>(cls), 1));
    return nullptr;
}

// Stands in for the collating-table reader: as the block reader, on the
// host's definition blocks of an index.
int16_t kvgetcollate(int16_t keyno, uint8_t* buffer)
{
    (void)buffer;
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(keyno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    const auto host = static_cast<int16_t>(keyno - hget16(f, hdroff::kMemberNo));
    inst.uerr_cod = static_cast<uint16_t>(stored_block_code(host, 0, 3));
    return static_cast<int16_t>(inst.uerr_cod);
}

// Stands in for loading DAR entries: a file without a DAR anchor has none
// to load; one with entries is not supported yet.
int16_t kvLoadDarEntries(FCB* fcb, int16_t error, uint32_t open_flags)
{
    (void)open_flags;
    if (xget32(fcb, xhdroff::kDarAnchorHigh) == 0 && xget32(fcb, xhdroff::kDarAnchorLow) == 0)
        return error;
    return not_supported();
}

// Stands in for writing the identity descriptor back: no file loads one
// yet, so there is nothing to write.
int16_t FCBtoDAR(FCB* fcb, uint32_t ignored, int32_t kind, int32_t invalidate)
{
    (void)ignored;
    (void)kind;
    (void)invalidate;
    if (fcb->dar_identity == nullptr) return 0;
    return not_supported();
}

// Stands in for storing a definition block: the "QZ!DEF" resource is not
// written yet.
int16_t kvsetdef(int16_t filno, DefBlockDescriptor* descriptor)
{
    (void)filno;
    (void)descriptor;
    return not_supported();
}
