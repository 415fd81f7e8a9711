// The alternate collating tables of index members: block n of the host's
// kind-3 definition blocks belongs to member n, and a member keeps a
// 512-byte copy of its table in `defblock`.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/defblocks.h"
#include "files/fcb_services.h"
#include "files/header.h"

namespace {

// The host's file number and the member number of an index file number.
FCB* member_of(int16_t keyno, int16_t* host, uint16_t* member)
{
    FCB* f = kvgetfcb(keyno);
    if (f == nullptr) return nullptr;
    if (hdr_filetype(f) != 1) {
        kvfileerror(48);
        return nullptr;
    }
    *member = hget16(f, hdroff::kMemberNo);
    *host = static_cast<int16_t>(keyno - *member);
    return f;
}

}  // namespace

int16_t kvsetcollatecache(FCB* fcb, const uint8_t* table)
{
    if (fcb == nullptr || table == nullptr) return kvfileerror(749);
    if (fcb->defblock == nullptr) {
        fcb->defblock = static_cast<uint8_t*>(kvAlloc(kCollateBytes));
        if (fcb->defblock == nullptr) {
            const uint16_t code = kvCur().uerr_cod;
            return kvfileerror(code != 0 ? static_cast<int16_t>(code) : int16_t{10});
        }
    }
    std::memcpy(fcb->defblock, table, kCollateBytes);
    return 0;
}

int16_t kvputcollate(int16_t keyno, const uint8_t* table)
{
    EngineInstanceState& inst = kvCur();
    int16_t host = 0;
    uint16_t member = 0;
    FCB* f = member_of(keyno, &host, &member);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (member >= kDefBlocks) return kvfileerror(436);
    DefBlockDescriptor d{const_cast<uint8_t*>(table), table != nullptr ? kCollateBytes : 0u,
                         kCollateBytes, member, static_cast<uint16_t>(kDefKindIndex)};
    int16_t rc = kvputdef(host, &d, 0);
    if (rc != 0) return rc;
    if (table == nullptr) {
        kvFreeAndNull(&f->defblock);
    } else {
        rc = kvsetcollatecache(f, table);
    }
    return rc;
}

int16_t kvgetcollatex(int16_t keyno, uint8_t* buffer, uint32_t ignored)
{
    (void)ignored;
    EngineInstanceState& inst = kvCur();
    int16_t host = 0;
    uint16_t member = 0;
    if (member_of(keyno, &host, &member) == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    DefBlockDescriptor d{buffer, kCollateBytes, 0, member, static_cast<uint16_t>(kDefKindIndex)};
    return kvgetdef(host, &d, 0, 0);
}

int16_t kvgetcollate(int16_t keyno, uint8_t* buffer)
{
    return kvgetcollatex(keyno, buffer, 0);
}
