// The public index adds: their entry checks, the progress block they lend
// the fill when a callback has none, and the parameter block of the core.
#include "base/alloc.h"
#include "base/instance.h"
#include "files/create.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/xcreblk.h"
#include "isam/idxadd.h"
#include "maint/rebuild.h"

namespace {

constexpr uint16_t kNotSupportedErr = 454;
constexpr uint16_t kNoMemoryErr = 82;
constexpr uint16_t kKeyLengthErr = 608;
constexpr uint16_t kRefusedModeBits = 0x810;
constexpr int32_t kModeCreate = 0;
constexpr int32_t kModeCreateFill = 1;
constexpr int32_t kModeFill = 2;
constexpr uint16_t kNoFillStep = 3;

uint16_t fail(uint16_t code, int32_t filno)
{
    kvCur().uerr_cod = code;
    return kvisamerr(code, static_cast<int16_t>(filno));
}

// The progress block an add installs for its fill when a callback has
// none; released when the add ends.
class LentProgress {
public:
    // false: no memory for the block
    bool install()
    {
        EngineInstanceState& inst = kvCur();
        if (inst.rebuild_callback == nullptr || inst.rebuild_state != nullptr) return true;
        auto* state = static_cast<RebuildProgressState*>(kvAlloc(sizeof(RebuildProgressState)));
        if (state == nullptr) return false;
        state->size = sizeof(RebuildProgressState);
        inst.rebuild_state = state;
        lent_ = state;
        return true;
    }
    ~LentProgress()
    {
        if (lent_ == nullptr) return;
        EngineInstanceState& inst = kvCur();
        if (inst.rebuild_state == lent_) inst.rebuild_state = nullptr;
        kvFree(lent_);
    }

private:
    RebuildProgressState* lent_ = nullptr;
};

int16_t creating_add(IfilParams* p, int32_t temporary)
{
    XCREblk* blocks = p->xcre;
    if (!kvXcreIsMarker(blocks) && (blocks[0].x8mode & kRefusedModeBits) != 0)
        return static_cast<int16_t>(fail(kNotSupportedErr, -1));
    LentProgress progress;
    if (!progress.install()) return static_cast<int16_t>(fail(kNoMemoryErr, -1));
    const int32_t mode = p->ifil->dxtdsiz == kNoFillStep ? kModeCreate : kModeCreateFill;
    return kvaddidxcore(p, temporary, mode);
}

// The number of new index files of an add's IFIL.
int32_t new_files(const IFIL* ifil)
{
    int32_t files = 0;
    for (int32_t i = 0; ifil->iidxarr != nullptr && i < ifil->dnumidx; ++i)
        if (i == 0 || ifil->iidxarr[i].aidxnam != nullptr) ++files;
    return files;
}

// Runs add with blocks of the engine's defaults.
template <typename Add>
int16_t with_default_blocks(IFIL* ifil, Add add)
{
    if (ifil == nullptr) return static_cast<int16_t>(fail(465, 0));
    int16_t error = 0;
    char* name = ifil->pfilnam;
    ifil->pfilnam = nullptr;
    XCREblk* blocks = kvxcreprep(new_files(ifil), kvXcreDefaults(), &error);
    ifil->pfilnam = name;
    if (blocks == nullptr) return static_cast<int16_t>(fail(static_cast<uint16_t>(error), -1));
    const int16_t rc = add(blocks);
    kvxcrefree(blocks, kvXcreDefaults());
    return rc;
}

}  // namespace

int16_t kvAddPermIndex(IFIL* ifil, XCREblk* xcre)
{
    if (ifil == nullptr) return static_cast<int16_t>(fail(465, 0));
    IfilParams p;
    kvifilparamsx(ifil, &p, nullptr, nullptr, nullptr, 0, nullptr, xcre);
    return creating_add(&p, 0);
}

int16_t kvAddTempIndex(IFIL* ifil, uint32_t access, const char* group, const char* password, XCREblk* xcre)
{
    if (ifil == nullptr) return static_cast<int16_t>(fail(465, 0));
    IfilParams p;
    kvifilparamsx(ifil, &p, nullptr, nullptr, password, access, group, xcre);
    return creating_add(&p, 1);
}

int16_t kvAttachIndex(IFIL* ifil)
{
    EngineInstanceState& inst = kvCur();
    if (ifil == nullptr) return static_cast<int16_t>(fail(465, 0));
    const int16_t first = ifil->tfilno;
    const FCB* f = kvgetfcb(first);
    if (f == nullptr) return static_cast<int16_t>(fail(inst.uerr_cod, first));
    if ((hdr_xmodebits(f) & kRefusedModeBits) != 0) return static_cast<int16_t>(fail(kNotSupportedErr, first));
    for (int32_t i = 0; ifil->iidxarr != nullptr && i < ifil->dnumidx; ++i) {
        const auto keyno = static_cast<int16_t>(first + i);
        const FCB* x = kvgetfcb(keyno);
        if (x == nullptr) return static_cast<int16_t>(fail(inst.uerr_cod, keyno));
        if (hget16(x, hdroff::kKeyLen) != static_cast<uint16_t>(ifil->iidxarr[i].ikeylen))
            return static_cast<int16_t>(fail(kKeyLengthErr, keyno));
    }
    LentProgress progress;
    if (!progress.install()) return static_cast<int16_t>(fail(kNoMemoryErr, first));
    IfilParams p;
    kvifilparams(ifil, &p, nullptr, nullptr, nullptr, 0, nullptr);
    return kvaddidxcore(&p, (hdr_xmodebits(f) & kXbTempIndex) != 0 ? 1 : 0, kModeFill);
}

int16_t kvAddPermIndexAuto(IFIL* ifil)
{
    return with_default_blocks(ifil, [&](XCREblk* blocks) { return kvAddPermIndex(ifil, blocks); });
}

int16_t kvAddTempIndexAuto(IFIL* ifil)
{
    return kvAddTempIndexAutoExt(ifil, 0, nullptr, nullptr);
}

int16_t kvAddTempIndexAutoExt(IFIL* ifil, uint32_t access, const char* group, const char* password)
{
    return with_default_blocks(
        ifil, [&](XCREblk* blocks) { return kvAddTempIndex(ifil, access, group, password, blocks); });
}
