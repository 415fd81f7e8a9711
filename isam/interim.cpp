// Least bodies of ISAM-layer services whose own modules come later. Each
// does only what is true while the ISAM layer has built nothing.
#include "base/errors.h"
#include "base/instance.h"
#include "isam/isam.h"
#include "isam/partition.h"
#include "isam/batch.h"
#include "isam/context.h"
#include "isam/ifilset.h"
#include "isam/idxadd.h"
#include "expr/expr.h"

#include "base/alloc.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/resources.h"
#include "isam/reads.h"
#include "isam/records.h"
