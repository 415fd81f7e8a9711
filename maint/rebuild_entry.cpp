// The public rebuild calls and the update-flag setter.
#include "base/instance.h"
#include "files/create.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "maint/rebuild.h"

namespace {
constexpr int16_t kMissingErr = 540;
constexpr int16_t kNotOpenErr = 26;
}  // namespace

int16_t kvRebuildIfil(IFIL* ifil, const char* data_ext, const char* index_ext, uint32_t access,
                      const char* group, const char* password)
{
    if (ifil == nullptr) return static_cast<int16_t>(kvisamerr(kMissingErr, 0));
    // one block per physical file: the data file, the first index and every
    // index with a name of its own
    int32_t files = 1;
    for (int32_t i = 1; ifil->iidxarr != nullptr && i < ifil->dnumidx; ++i)
        if (ifil->iidxarr[i].aidxnam != nullptr) ++files;
    if (ifil->iidxarr != nullptr && ifil->dnumidx > 0) ++files;
    int16_t error = 0;
    XCREblk* blocks = kvxcreprep(files, kvXcreDefaults(), &error);
    if (blocks == nullptr) return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(error), ifil->dfilno));
    const int16_t rc = kvRebuildIfilXcre(ifil, data_ext, index_ext, access, group, password, blocks);
    kvxcrefree(blocks, nullptr);
    return rc;
}

int16_t kvRebuildIfilXcre(IFIL* ifil, const char* data_ext, const char* index_ext, uint32_t access,
                          const char* group, const char* password, XCREblk* xcre)
{
    if (ifil == nullptr) return static_cast<int16_t>(kvisamerr(kMissingErr, 0));
    IfilParams p;
    kvifilparamsx(ifil, &p, data_ext, index_ext, password, access, group, xcre);
    return RebuildDriver(&p);
}

int16_t kvRebuildIfilDefaults(IFIL* ifil)
{
    return kvRebuildIfil(ifil, nullptr, nullptr, 0, nullptr, nullptr);
}

int16_t kvSetUpdateFlag(int16_t filno, uint8_t flag)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t keep = inst.uerr_cod;
    FCB* f = kvgetfcb(filno);
    inst.uerr_cod = keep;
    if (f == nullptr || f->status == kFcbFree) return kNotOpenErr;
    fcb_physical(f)->hdr[hdroff::kUpdFlag] = flag;
    return 0;
}
