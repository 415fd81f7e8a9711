// Failures injected through the platform seam by count: the k-th call of
// the installed kinds fails, every other call reaches the platform.
//
// `countdown` is the number of the call that fails (0: none); `fired`
// tells whether it was reached. File calls fail once with a code of their
// own (write 28 no space, read 5, open 24 too many open files, flush 5).
// Allocations fail from the k-th on when `memory_stays_short` is set (the
// default: memory that ran out stays short, an undo's own allocations
// included), else only the k-th. Install the kinds inside a SeamGuard,
// which puts the platform back when it goes out of scope.
#pragma once

#include <cstddef>

namespace countdown_fault {

extern int countdown;
extern bool fired;
extern bool memory_stays_short;

// Arms the k-th call: countdown k, not fired.
void arm(int k, bool stays_short = true);

// Reads and writes at a position, opens and flushes.
void install_files();
// Writes only, or reads only.
void install_writes();
void install_reads();
// mem_alloc, mem_calloc and mem_realloc, or mem_calloc alone.
void install_memory();
void install_calloc();

}  // namespace countdown_fault
