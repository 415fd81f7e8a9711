// The ISAM record reads: at a position, the re-read of the current record
// (of fixed-length files, and with a length of variable-length ones), by
// key, and in key or physical order. Each ends in the read core
// (isam/read_core.cpp, isam/read_scan.cpp).
#include "base/instance.h"
#include "base/offset.h"
#include "base/settings.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/varrec.h"
#include "isam/currec.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"

namespace {

constexpr uint16_t kNoCurrent = 100;
constexpr uint32_t kPartitionHost = 0x400000;   // extended flag word

bool is_host(const FCB* f)
{
    return (hdr_xmode(f) & kPartitionHost) != 0;
}

// The record of data file datno at the position read and made current,
// after the lock step; a refused lock clears the one-shot operation bits.
int16_t read_at(int16_t datno, uint32_t pos_high, uint32_t pos_low, void* buffer, uint32_t* length)
{
    const uint16_t locked = kvisamlockrec(nullptr, pos_high, pos_low, static_cast<uint16_t>(datno));
    if (locked != 0) {
        kvClearOperationBits();
        return static_cast<int16_t>(locked);
    }
    const int16_t rc = kvrecreadchk(datno, datno, pos_high, pos_low, buffer, length);
    return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(rc), datno));
}

int16_t read_at_position(int16_t datno, uint32_t pos_low, void* buffer, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    uint32_t pos_high = kvTakeHighWord();
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    if (is_host(data)) return kvpartmbrread(datno, datno, pos_high, pos_low, buffer, length);
    if (!hdr_is_huge(data)) pos_high = 0;
    inst.uerr_cod = 0;
    return read_at(datno, pos_high, pos_low, buffer, length);
}

int16_t reread(int16_t datno, void* buffer, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    inst.isamerr_cod = 0;
    const uint32_t pos_low = kvcurpos(datno);
    const uint32_t pos_high = inst.high_word;
    inst.high_word = 0;
    if (pos_low == 0 && pos_high == 0) {
        kvClearOperationBits();
        return static_cast<int16_t>(kvisamerr(inst.uerr_cod != 0 ? inst.uerr_cod : kNoCurrent, datno));
    }
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    if (is_host(data)) {
        const int16_t rc = kvpartreread(datno, pos_high, pos_low, buffer, length);
        if (rc != 0) kvClearOperationBits();
        return rc;
    }
    const int16_t rc = read_at(datno, pos_high, pos_low, buffer, length);
    if (rc != 0) kvClearOperationBits();
    return rc;
}

}  // namespace

int16_t kvReadAt(int16_t datno, uint32_t pos_low, void* buffer)
{
    return read_at_position(datno, pos_low, buffer, nullptr);
}

int16_t kvReadVarAt(int16_t datno, uint32_t pos_low, void* buffer, uint32_t* length)
{
    if (kvvarlenchk(length) != 0) return static_cast<int16_t>(kvCur().isamerr_cod);
    return read_at_position(datno, pos_low, buffer, length);
}

int16_t kvRereadRecord(int16_t datno, void* buffer)
{
    return reread(datno, buffer, nullptr);
}

int16_t kvRereadVarRecord(int16_t datno, void* buffer, uint32_t buffer_length)
{
    uint32_t length = buffer_length;
    return reread(datno, buffer, &length);
}

uint32_t kvVarRecordLength(int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    const uint32_t pos_low = kvcurpos(datno);
    const uint32_t length = VARRECLEN(datno, pos_low);
    if (length == 0) kvisamerr(inst.uerr_cod == 29 || inst.uerr_cod == 0 ? kNoCurrent : inst.uerr_cod, datno);
    return length;
}

int16_t kvReadFirst(int16_t filno, void* buffer)
{
    return static_cast<int16_t>(kvreadend(1, filno, buffer, nullptr));
}

int16_t kvReadLast(int16_t filno, void* buffer)
{
    return static_cast<int16_t>(kvreadend(2, filno, buffer, nullptr));
}

int16_t kvReadNext(int16_t filno, void* buffer)
{
    return static_cast<int16_t>(kvreadstep(1, filno, buffer, nullptr));
}

int16_t kvReadPrev(int16_t filno, void* buffer)
{
    return static_cast<int16_t>(kvreadstep(2, filno, buffer, nullptr));
}

int16_t kvReadEqual(int16_t keyno, void* target, void* buffer)
{
    return static_cast<int16_t>(kvreadbykey(kKeyOpEql, keyno, target, buffer, nullptr));
}

int16_t kvReadGreaterOrEqual(int16_t keyno, void* target, void* buffer)
{
    return static_cast<int16_t>(kvreadbykey(kKeyOpGrtEq, keyno, target, buffer, nullptr));
}

int16_t kvReadGreaterThan(int16_t keyno, void* target, void* buffer)
{
    return static_cast<int16_t>(kvreadbykey(kKeyOpGrt, keyno, target, buffer, nullptr));
}

int16_t kvReadLessOrEqual(int16_t keyno, void* target, void* buffer)
{
    return static_cast<int16_t>(kvreadbykey(kKeyOpLesEq, keyno, target, buffer, nullptr));
}

int16_t kvReadLessThan(int16_t keyno, void* target, void* buffer)
{
    return static_cast<int16_t>(kvreadbykey(kKeyOpLes, keyno, target, buffer, nullptr));
}
