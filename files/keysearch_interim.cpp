// Least bodies of the services the current-record re-read calls whose own
// modules come later (the file information service). They claim nothing: 454 with uerr_cod set.
#include "base/instance.h"
#include "files/keynav.h"

int16_t kvSetFileInfo(uint16_t filno, uint32_t value, uint16_t mode)
{
    (void)filno;
    (void)value;
    (void)mode;
    kvCur().uerr_cod = 454;
    return 454;
}
