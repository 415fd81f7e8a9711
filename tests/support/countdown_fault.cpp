#include "countdown_fault.h"

#include "platform/seam.h"

namespace countdown_fault {

int countdown = 0;
bool fired = false;
bool memory_stays_short = true;

namespace {

bool hit()
{
    if (countdown <= 0 || --countdown != 0) return false;
    fired = true;
    return true;
}

bool short_from_here()
{
    if (fired && memory_stays_short) return true;
    return hit();
}

uint32_t write_at(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (hit()) {
        *done = 0;
        return 28;   // no space
    }
    return plat_defaults().file.write_at(h, b, len, pos, done);
}

uint32_t read_at(OsHandle h, void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (hit()) {
        *done = 0;
        return 5;
    }
    return plat_defaults().file.read_at(h, b, len, pos, done);
}

uint32_t open(const char* path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags,
              OsHandle* out)
{
    if (hit()) return 24;   // too many open files
    return plat_defaults().file.open(path, access, share, disposition, flags, out);
}

uint32_t flush(OsHandle h)
{
    if (hit()) return 5;
    return plat_defaults().file.flush(h);
}

void* mem_alloc(size_t size) { return short_from_here() ? nullptr : plat_defaults().base.mem_alloc(size); }

void* mem_calloc(size_t count, size_t size)
{
    return short_from_here() ? nullptr : plat_defaults().base.mem_calloc(count, size);
}

void* mem_realloc(void* block, size_t size)
{
    return short_from_here() ? nullptr : plat_defaults().base.mem_realloc(block, size);
}

}  // namespace

void arm(int k, bool stays_short)
{
    countdown = k;
    fired = false;
    memory_stays_short = stays_short;
}

void install_writes() { plat().file.write_at = write_at; }
void install_reads() { plat().file.read_at = read_at; }

void install_files()
{
    install_writes();
    install_reads();
    plat().file.open = open;
    plat().file.flush = flush;
}

void install_calloc() { plat().base.mem_calloc = mem_calloc; }

void install_memory()
{
    plat().base.mem_alloc = mem_alloc;
    plat().base.mem_calloc = mem_calloc;
    plat().base.mem_realloc = mem_realloc;
}

}  // namespace countdown_fault
