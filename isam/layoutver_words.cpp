// The record words of a data file and its current layout version.
#include "base/errors.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/layoutver.h"

uint16_t kvlayoutversion(const FCB* fcb)
{
    if (fcb == nullptr || !hdr_is_extended(fcb)) return 0;
    return xget16(fcb, xhdroff::kLayoutVersion);
}

void kvsetlayoutversion(FCB* fcb, uint16_t version)
{
    if (fcb != nullptr && hdr_is_extended(fcb)) xset16(fcb, xhdroff::kLayoutVersion, version);
}

bool kvhaslayoutversions(const FCB* fcb)
{
    return fcb != nullptr && hdr_is_extended(fcb) && (xget32(fcb, xhdroff::kFileFeatures) & 0x8000u) != 0;
}

int16_t kvrecverhdr(FCB* data_fcb, uint32_t descriptor[5])
{
    if (data_fcb == nullptr || descriptor == nullptr) {
        if (EngineInstanceState* inst = kvGetCurrentInstance()) inst->uerr_cod = 540;
        return 540;
    }
    const uint32_t features = hdr_is_extended(data_fcb) ? xget32(data_fcb, xhdroff::kFileFeatures) : 0;
    uint32_t size = 0;
    uint32_t flags = 0;
    uint32_t length_at = 0;
    if (features & 0x8000u) {
        flags |= kRecWordVersion;
        size += 4;
    }
    if (features & 0x200u) {
        flags |= kRecWordLength;
        length_at = size;
        size += 4;
    }
    descriptor[kRecWordsSize] = size;
    descriptor[kRecWordsFlags] = flags;
    descriptor[kRecWordsVersionAt] = 0;
    descriptor[kRecWordsLengthAt] = length_at;
    descriptor[4] = 0;
    return 0;
}

int64_t kvretarg(int64_t value)
{
    return value;
}

const RecordLayoutVersion* kvlayoutmap(const FCB* fcb, uint32_t version)
{
    if (fcb == nullptr || fcb->layout_versions == nullptr) return nullptr;
    if (version >= static_cast<uint32_t>(fcb->layout_version_count)) return nullptr;
    return static_cast<RecordLayoutVersion* const*>(fcb->layout_versions)[version];
}
