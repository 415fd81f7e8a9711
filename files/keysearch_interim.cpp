// Least bodies of the services the current-record re-read calls whose own
// modules come later (the variable-length record layer and the file
// information service). They claim nothing: 454 with uerr_cod set.
#include "base/instance.h"
#include "files/keynav.h"

uint32_t VARRECLEN(int16_t datno, uint32_t pos_low)
{
    (void)datno;
    (void)pos_low;
    kvCur().high_word = 0;
    kvCur().uerr_cod = 454;
    return 0;
}

int16_t kvSetFileInfo(uint16_t filno, uint32_t value, uint16_t mode)
{
    (void)filno;
    (void)value;
    (void)mode;
    kvCur().uerr_cod = 454;
    return 454;
}
