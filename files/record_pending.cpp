// Record-layer entry points whose bodies are being built: each answers 454
// with uerr_cod set and claims nothing.
#include "base/instance.h"
#include "files/records.h"
#include "files/varrec.h"

namespace {

int16_t pending()
{
    kvCur().uerr_cod = 454;
    return 454;
}

uint32_t pending_position()
{
    kvCur().high_word = 0;
    pending();
    return 0;
}

}  // namespace



uint32_t NEWVARREC(int16_t, uint32_t) { return pending_position(); }
int16_t WRITEVARREC(int16_t, uint32_t, const void*, uint32_t) { return pending(); }
int16_t READVARREC(int16_t, uint32_t, void*, uint32_t) { return pending(); }
int16_t FREEVARREC(int16_t, uint32_t) { return pending(); }
uint32_t VARRECLEN(int16_t, uint32_t) { return pending_position(); }
int16_t kvvarlen(FCB*, int16_t, uint32_t, uint32_t, VarRecHeader*, uint32_t*, int32_t*, uint32_t*, int32_t)
{
    return pending();
}
int16_t kvvarread(int16_t, uint32_t, void*, uint32_t, int32_t, uint32_t*) { return pending(); }
uint32_t kvvrecfetch(int16_t, uint32_t, uint32_t, void*, int32_t, uint32_t, int32_t, uint32_t*, int32_t*,
                     int32_t*, uint32_t*, uint8_t**)
{
    return pending_position();
}
uint32_t kvnewspace(FCB*, int16_t, uint32_t, uint32_t, int32_t, int32_t, int32_t) { return pending_position(); }
int16_t kvvarfree(int16_t, int16_t, uint32_t, uint32_t, int32_t) { return pending(); }
int16_t kvspcrelease(FCB*, int16_t, int16_t, uint32_t, uint32_t, int32_t) { return pending(); }
int kvspcusable(FCB*, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t kvposkey(const FCB*, uint32_t, uint32_t, uint8_t*) { return pending_position(); }
int16_t kvprevunit(FCB*, uint64_t, uint64_t, int32_t, uint64_t*, VarRecHeader*) { return pending(); }
