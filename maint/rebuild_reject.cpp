// The reject file of a rebuild or compaction: made before the key passes,
// finished at the end of the run.
//
// It is created exclusively (a name already taken, by a file or a link,
// gets another) and readable by its owner alone, in the rebuild passes'
// temporary directory: with kRebuildPurge it receives the images of the
// records the purge deletes and is then their only copy.
#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "maint/rebuild.h"
#include "maint/rebuild_run.h"
#include "platform/seam.h"

namespace {
constexpr int16_t kPurged = 650;
constexpr int16_t kListed = 652;
constexpr int16_t kCannotCreate = 37;
}  // namespace

int16_t rblrejopen(RebuildRun& r)
{
    EngineInstanceState& inst = kvCur();
    r.reject = nullptr;
    r.reject_made = false;
    r.reject_name[0] = '\0';
    if (r.indexes == 0) return 0;
    char candidate[kRebuildNameBytes];
    if (const int16_t rc = rbltmpname(candidate, sizeof candidate); rc != 0) return rblerr(rc, r.first);
    const int fd = plat().protect.keyfile_create_temp(candidate, r.reject_name, sizeof r.reject_name);
    if (fd < 0) {
        r.reject_name[0] = '\0';
        return rblerr(kCannotCreate, r.first);
    }
    r.reject = fdopen(fd, (r.purge & kRebuildPurge) != 0 ? "wb" : "w");
    if (r.reject == nullptr) {
        plat().protect.keyfile_close(fd);
        plat().protect.keyfile_remove(r.reject_name);
        r.reject_name[0] = '\0';
        return rblerr(kCannotCreate, r.first);
    }
    r.reject_made = true;
    inst.uerr_cod = 0;
    return 0;
}

bool rblrejclose(RebuildRun& r)
{
    if (r.reject == nullptr) return true;
    bool ok = std::fflush(r.reject) == 0;
    ok = plat().protect.keyfile_sync(fileno(r.reject)) == 0 && ok;
    ok = std::fclose(r.reject) == 0 && ok;
    r.reject = nullptr;
    return ok;
}

int16_t rblrejend(RebuildRun& r, int16_t result)
{
    if (!r.reject_made) return result;
    const bool was_open = r.reject != nullptr || r.reject_fd >= 0;
    rblrejclose(r);
    if (r.reject_fd >= 0) {
        plat().protect.keyfile_close(r.reject_fd);
        r.reject_fd = -1;
    }
    if (r.rejects == 0) {
        plat().protect.keyfile_remove(r.reject_name);
        r.reject_made = false;
        r.reject_name[0] = '\0';
        return result;
    }
    if (result == 0) result = was_open && (r.purge & kRebuildPurge) != 0 ? kPurged : kListed;
    return result;
}
