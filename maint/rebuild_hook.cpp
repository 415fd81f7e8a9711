// The one pointer through which the partition rebuild reaches the rebuild
// driver, so that a test can put a scripted driver in its place.
#include "maint/rebuild.h"

RebuildDriverFn g_kvRebuildDriver = &RebuildDriver;
