// The host a maintenance call's open of a superfile member brought in,
// closed again at the call's end.
//
// Invariant: a host found open by kvmbrhostnote is never closed here (the
// caller's members may still use it).
#include "maint/member_host.h"

#include <cstdio>

#include "base/instance.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/open.h"
#include "files/superfile.h"

namespace {

// The file number of the open superfile host of this name, or -1.
int16_t open_host(const char* host)
{
    EngineInstanceState& inst = kvCur();
    for (int16_t n = 0; inst.fcb_table != nullptr && n < inst.file_table_size; ++n) {
        const FCB* f = inst.fcb_table[n];
        if (f == nullptr || (f->status != kFcbOpen && f->status != kFcbVirtClosed)) continue;
        if (hdr_superrole(f) == 1 && kvsamefilename(f->name, host)) return n;
    }
    return -1;
}

}  // namespace

MemberHost kvmbrhostnote(const char* name)
{
    MemberHost h;
    const int32_t sep = name != nullptr ? kvsupsep(name) : 0;
    if (sep <= 0 || static_cast<size_t>(sep) >= sizeof h.host) return h;
    std::snprintf(h.host, sizeof h.host, "%.*s", static_cast<int>(sep), name);
    h.member = true;
    h.was_open = open_host(h.host) >= 0;
    return h;
}

int16_t kvmbrhostclose(const MemberHost& h, int16_t rc)
{
    if (!h.member || h.was_open) return rc;
    const int16_t host_no = open_host(h.host);
    if (host_no < 0) return rc;
    EngineInstanceState& inst = kvCur();
    const uint16_t uerr = inst.uerr_cod, sysio = inst.sysiocod;
    const int16_t closed = CLOSEFILE(host_no, 0);
    if (rc == 0 && closed != 0) return closed;
    inst.uerr_cod = uerr;   // the call's own words are the ones told
    inst.sysiocod = sysio;
    return rc;
}
