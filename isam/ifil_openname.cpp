// Opening an ISAM file set by the data file's name alone: the definition
// stored in the data file names the indexes.
#include <cstring>

#include "base/alloc.h"
#include "base/helpers_files.h"
#include "base/instance.h"
#include "files/close.h"
#include "files/open.h"
#include "isam/ifilset.h"
#include "maint/compact_resume.h"

namespace {

constexpr size_t kMaxNameChars = 254;
constexpr uint16_t kNameTooLongErr = 153;
constexpr uint16_t kKeptSysio = static_cast<uint16_t>(-1041);

int16_t refuse(uint16_t code, int32_t filno)
{
    EngineInstanceState& inst = kvCur();
    if (inst.uerr_cod == 0) inst.uerr_cod = code;
    kvisamerr(code, static_cast<int16_t>(filno));
    inst.keyopt_word = 0;
    return -1;
}

// Closes the data file this call opened (the set is not open).
void close_data(int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    inst.sysflags |= kCloseAfterFailure;
    const uint16_t code = inst.uerr_cod;
    CLOSEFILE(datno, 0);
    inst.uerr_cod = code;
    inst.sysflags &= ~kCloseAfterFailure;
}

}  // namespace

int16_t kvOpenFileIfil(int16_t filno, const char* name, uint16_t mode)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    inst.isamerr_cod = 0;
    const bool chosen = filno < 0;
    // 1. the name: a longer one would name another file once cut
    if (name == nullptr) return refuse(540, chosen ? 0 : filno);
    if (strnlen(name, kMaxNameChars + 1) > kMaxNameChars) return refuse(kNameTooLongErr, chosen ? 0 : filno);
    const int32_t got = kvAllocFileNumbers(filno, 0, mode);
    if (got < 0) return refuse(static_cast<uint16_t>(-got), chosen ? 0 : filno);
    const auto datno = static_cast<int16_t>(got);

    // 2. the data file
    inst.opflags2 |= kInProgIsamOpen;
    const int16_t orc = cmpopendata(datno, name, mode);
    inst.opflags2 &= ~kInProgIsamOpen;
    if (orc != 0) return refuse(static_cast<uint16_t>(orc), chosen ? 0 : datno);

    // 3. the stored definition with the names bound to this file
    char* names = nullptr;
    char dext[sizeof(IfilParams::data_ext) + 1] = {};
    char iext[sizeof(IfilParams::index_ext) + 1] = {};
    IFIL* ifil = kvLoadIfil(&names, name, dext, iext, datno);
    if (ifil == nullptr) {
        const uint16_t code = inst.uerr_cod != 0 ? inst.uerr_cod : uint16_t{83};
        close_data(datno);
        return refuse(code, chosen ? 0 : datno);
    }
    ifil->dfilmod = static_cast<int16_t>(mode);
    ifil->ifilmod = static_cast<int16_t>(mode & ~0x4u);

    // 4. the numbers of the indexes
    IfilParams p;
    kvifilparams(ifil, &p, dext, iext, nullptr, 0, nullptr);
    bool open_afresh = false;
    if (ifil->dnumidx > 0) {
        const int32_t run = kvAllocFileNumbers(static_cast<int16_t>(datno + 1), ifil->dnumidx - 1, 0);
        if (run < 0) {
            if (!chosen) {
                kvFree(ifil);
                kvFree(names);
                close_data(datno);
                return refuse(static_cast<uint16_t>(-run), datno + 1);
            }
            close_data(datno);
            open_afresh = true;
        }
    }
    if (!open_afresh) {
        inst.opflags |= kOpDataFileOpen;
        ifil->tfilno = datno;
    }

    // 5. the core; a set opened afresh goes to the first free run, found
    // here so that a failure can be told relative to its data file
    int32_t base = datno;
    ifil->dfilno = filno;
    if (open_afresh) {
        base = kvAllocFileNumbers(-1, ifil->dnumidx, mode);
        if (base < 0) {
            kvFree(ifil);
            kvFree(names);
            return refuse(static_cast<uint16_t>(-base), 0);
        }
        ifil->dfilno = static_cast<int16_t>(base);
    }
    const uint16_t sysio = inst.sysiocod;
    const int16_t rc = kvifilopen(&p);
    inst.opflags &= ~kOpDataFileOpen;
    const int16_t opened = ifil->tfilno;
    kvFree(ifil);
    kvFree(names);
    inst.keyopt_word = 0;

    // 6.
    if (rc != 0) {
        if (chosen && inst.isamerr_fil >= base) inst.isamerr_fil = static_cast<uint16_t>(inst.isamerr_fil - base);
        return -1;
    }
    if (sysio == kKeptSysio && inst.sysiocod == 0) inst.sysiocod = kKeptSysio;
    return opened;
}
