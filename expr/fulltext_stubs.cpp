// The entry points of full-text indexing: this system has none, so each
// answers 454.
#include "base/errors.h"
#include "base/instance.h"
#include "expr/fulltext.h"

int32_t kvftRequest(void* request)
{
    (void)request;
    if (EngineInstanceState* inst = kvGetCurrentInstance()) inst->uerr_cod = NOT_SUPPORTED_ERR;
    return NOT_SUPPORTED_ERR;
}

int32_t kvftNotSupported()
{
    return NOT_SUPPORTED_ERR;
}
