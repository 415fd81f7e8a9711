// The fixed answers of the entry points of features this build leaves out.
#include "files/stubs.h"

#include "base/errors.h"
#include "base/instance.h"

namespace {

// Some of these entry points are reached before an instance exists.
void set_user_error(uint16_t code)
{
    if (EngineInstanceState* inst = kvGetCurrentInstance()) inst->uerr_cod = code;
}

}  // namespace

int32_t kvNoErrorStub()
{
    set_user_error(0);
    return 0;
}

int32_t kvNotSupportedStub()
{
    set_user_error(NOT_SUPPORTED_ERR);
    return NOT_SUPPORTED_ERR;
}

int32_t kvnsupstub(int16_t filno, uint32_t value1, uint32_t value2)
{
    (void)filno;
    (void)value1;
    (void)value2;
    return kvNotSupportedStub();
}

int32_t kvNotSupportedOsStub()
{
    if (EngineInstanceState* inst = kvGetCurrentInstance()) inst->sysiocod = 0;
    return kvNotSupportedStub();
}

int32_t kvBareNotSupportedStub()
{
    return NOT_SUPPORTED_ERR;
}

int32_t kvNegNotSupportedStub()
{
    return -static_cast<int32_t>(NOT_SUPPORTED_ERR);
}

int32_t kvNotSupportedZeroStub()
{
    set_user_error(NOT_SUPPORTED_ERR);
    return 0;
}

int32_t kvBareSuccessStub()
{
    return 0;
}

void kvinithook() {}
