// Writing a record into its unit, splitting off a large enough remainder as
// a free unit of its own. A record whose file keeps record words (layout
// version, uncompressed length) is written as the stored image it was
// given, words first: the ISAM layer builds it (and compresses it).
//
// The remainder is a unit of its own only once it is listed: when its
// release fails, the record takes it back (its header gets the whole unit
// again), so no free space is left that the index does not know. Should
// even that write fail, the file is marked for rebuild and the reason
// logged.
#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/records.h"
#include "files/varrec.h"

namespace {

int16_t fail(int16_t code)
{
    kvCur().uerr_cod = static_cast<uint16_t>(code);
    return code;
}

// The least remainder split off a unit: smaller ones stay in the record.
constexpr uint32_t kMinSplit = 65;

}  // namespace

int16_t WRITEVARREC(int16_t datno, uint32_t pos_low, const void* buffer, uint32_t length)
{
    EngineInstanceState& inst = kvCur();
    uint32_t pos_high = 0;
    FCB* f = kvrecfile(datno, &pos_high);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    const uint32_t features = xget32(f, xhdroff::kFileFeatures);
    // a compressed file takes only the stored images the ISAM layer builds
    // (kvCompressRecord: the uncompressed-length word, then the bytes)
    if ((features & 0x200u) && (inst.opflags2 & 0x8u) == 0) return fail(939);
    // the stored image begins with the record words
    const uint32_t words = kvvarwordbytes(f);
    if (buffer != nullptr && length < words) return fail(749);
    int16_t err = kvchkwrite(datno, f);
    if (err != 0) return fail(err);
    if (pos_high == 0 && pos_low == 0) return fail(159);
    if (buffer == nullptr) return fail(33);
    VarRecHeader h;
    err = kvvhdrread(f, pos_high, pos_low, &h);
    if (err != 0) return fail(err);
    // an index node or a resource is never overwritten by a record
    if (kvvhdrmark(&h) != 0 || h.mark == VR_NODE_MARK || h.mark == VR_RESOURCE_MARK) return fail(123);
    const uint32_t hdr = kvvarhdrsize(f);
    if (static_cast<uint64_t>(hdr) + length > h.space_length) return fail(148);
    err = kvmarkupd(f);
    if (err != 0) return fail(err);
    const uint64_t pos = (static_cast<uint64_t>(pos_high) << 32) | pos_low;
    const VarRecHeader was = h;
    h.mark = VR_ACTIVE_MARK;
    h.record_length = length;

    const uint32_t remainder = h.space_length - hdr - length;
    const uint32_t fixed = hget16(f, hdroff::kRecLen);
    bool split = remainder > fixed + hdr && remainder >= kMinSplit && !fcb_is_memfile(fcb_physical(f)) &&
                 hdr_superrole(f) != 2 && datno != kInternalFilno;
    const uint64_t rest = pos + hdr + length;
    if (split) {
        VarRecHeader free_unit{};
        free_unit.mark = VR_FREE_MARK;
        free_unit.space_length = remainder;
        free_unit.member_id = h.member_id;
        split = kvvhdrwrite(f, static_cast<uint32_t>(rest >> 32), static_cast<uint32_t>(rest), &free_unit) == 0;
        if (split) h.space_length = hdr + length;
    }
    err = kvvhdrwrite(f, pos_high, pos_low, &h);
    if (err != 0) {
        kvvhdrwrite(f, pos_high, pos_low, &was);   // a part of the header may have reached the unit
        return fail(err);
    }
    const uint64_t data = pos + hdr;
    int16_t data_err = ikvio81x(kIoModeWrite, f, static_cast<uint32_t>(data >> 32), static_cast<uint32_t>(data),
                                const_cast<void*>(buffer), static_cast<int32_t>(length), nullptr, 0);
    // the remainder is a unit of its own once the record header says so:
    // it is released whatever became of the data
    if (split) {
        inst.high_word = static_cast<uint32_t>(rest >> 32);
        err = kvvarfree(datno, -1, static_cast<uint32_t>(rest), 0, 1);
        inst.high_word = 0;
        if (err != 0) {
            // not listed: the record keeps the whole unit
            h.space_length = was.space_length;
            const int16_t back = kvvhdrwrite(f, pos_high, pos_low, &h);
            if (back != 0) {
                kvspclost(f, "A split-off free space unit could not be listed in the space index: the file needs a "
                             "rebuild ...",
                          back);
            }
        }
        if (data_err == 0) data_err = err;
    }
    if (data_err != 0) return fail(data_err);
    inst.uerr_cod = 0;
    return 0;
}
