// Positioned transfers: kvOsSeek and kvFileIO.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/instance.h"
#include "base/offset.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/segments.h"
#include "platform/seam.h"

SegmentMapFn kvFileIOSegmentMap = kvsegmap;

namespace {

uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }

bool is_write(uint16_t mode)
{
    return (mode & ~(kIoIgnored | kIoNoCrypt | kIoSegmentAddr | kIoPhysicalAddr)) != 0;
}

// One request moved completely: repeats the OS call after a short transfer
// until the length is done, the call fails or (reading) the file ends.
uint32_t transfer(bool write, OsHandle handle, uint8_t* buffer, uint32_t length,
                  uint64_t position, uint32_t* moved)
{
    *moved = 0;
    while (*moved < length) {
        uint32_t n = 0;
        uint32_t err = write ? plat().file.write_at(handle, buffer + *moved, length - *moved,
                                                    position + *moved, &n)
                             : plat().file.read_at(handle, buffer + *moved, length - *moved,
                                                   position + *moved, &n);
        if (n > length - *moved)
            n = length - *moved;
        *moved += n;
        if (err != 0)
            return err;
        if (n == 0)
            return write ? kWinErrDiskFull : 0;  // a write that makes no progress
    }
    return 0;
}

void wipe_free(uint8_t* block, size_t size)
{
    if (block == nullptr)
        return;
    explicit_bzero(block, size);
    plat().base.mem_free(block);
}

// The aligned detour of an encrypted file in whole cipher units: the
// request is widened to unit boundaries and moved through a bounce buffer.
int16_t bounce(uint16_t mode, FCB* fcb, int32_t selector, uint64_t position, uint8_t* buffer,
               uint32_t length, uint32_t* done)
{
    const uint64_t unit = fcb->enc_unitsize;
    const uint64_t d = position % unit;
    const uint64_t start = position - d;
    const uint64_t wide = (d + length + unit - 1) / unit * unit;
    if (wide > 0xFFFFFFFFull)
        return 695;
    const uint32_t wide_len = static_cast<uint32_t>(wide);
    uint8_t* bounce_buf = static_cast<uint8_t*>(plat().base.mem_calloc(1, wide_len));
    if (bounce_buf == nullptr)
        return 695;

    const uint16_t read_mode = mode & (kIoIgnored | kIoSegmentAddr | kIoPhysicalAddr);
    EngineInstanceState& inst = kvCur();
    const uint16_t saved_sysiocod = inst.sysiocod;
    inst.sysiocod = 0;
    uint32_t got = 0;
    int16_t rc = kvFileIO(read_mode, fcb, selector, hi(start), lo(start), bounce_buf, wide_len,
                          &got);
    // A seek or read that failed for an OS error: the unit's bytes are not
    // known (a short read at the end of the file is not such a failure).
    const bool os_error = (rc == READ_ERR || rc == SEEK_ERR) && inst.sysiocod != 0;
    if (!os_error)
        inst.sysiocod = saved_sysiocod;
    if (rc == 606) {
        // Read but not decrypted (no encode hook): nothing of it is plain.
        wipe_free(bounce_buf, wide_len);
        return rc;
    }
    const uint64_t range_end = d + length;
    if (!is_write(mode)) {
        // A range not delivered whole (a failure, or a segmented file that
        // ended early) gives the part that was: no filler passes for data.
        if (got < range_end) {
            uint32_t part = got > d ? static_cast<uint32_t>(got - d) : 0;
            std::memcpy(buffer, bounce_buf + d, part);
            *done = part;
            wipe_free(bounce_buf, wide_len);
            return rc;
        }
        if (got < wide_len)
            std::memset(bounce_buf + got, 0xFF, wide_len - got);
        std::memcpy(buffer, bounce_buf + d, length);
        *done = length;
        wipe_free(bounce_buf, wide_len);
        return 0;
    }

    // Write: the unit's other bytes are what the file holds (0xFF past its
    // end), then the whole range is written back, encrypted. A unit that
    // could not be read for an OS error is not rewritten: its unread bytes
    // would be lost.
    if (os_error) {
        wipe_free(bounce_buf, wide_len);
        return rc;
    }
    if (got < wide_len)
        std::memset(bounce_buf + got, 0xFF, wide_len - got);
    std::memcpy(bounce_buf + d, buffer, length);
    uint32_t put = 0;
    rc = kvFileIO(mode, fcb, selector, hi(start), lo(start), bounce_buf, wide_len, &put);
    // The part of the caller's range that reached the file (all of it after
    // a whole write; a segmented file may end early without an error).
    const uint64_t part = put > d ? put - d : 0;
    *done = static_cast<uint32_t>(part < length ? part : length);
    wipe_free(bounce_buf, wide_len);
    return rc;
}

void log_write_error(const FCB* fcb, uint64_t position, uint32_t length, uint32_t count,
                     uint32_t done)
{
    const EngineInstanceState& inst = kvCur();
    if (inst.write_error_logging & 0x8)
        return;
    char line[512];
    std::snprintf(line, sizeof line,
                  "WRITE_ERR: %.256s at %x:%xx  sysiocod=%d bufsiz=%d bytes written=%d[%d]  "
                  "ioLoc=%d",
                  fcb->name[0] != '\0' ? fcb->name : "????", hi(position), lo(position),
                  static_cast<int16_t>(inst.sysiocod), static_cast<int>(length),
                  static_cast<int>(count), static_cast<int>(done), 0);
    kvLogStatus(line, 37);
}

} // namespace

int16_t kvOsSeek(OsHandle handle, uint32_t high, uint32_t low)
{
    if (uint32_t err = plat().file.seek(handle, kvJoinOffset(high, low))) {
        kvCur().sysiocod = static_cast<uint16_t>(err);
        return 35;
    }
    return 0;
}

int16_t kvFileIO(uint16_t mode, FCB* fcb, int32_t selector, uint32_t high, uint32_t low,
                 void* buffer_arg, uint32_t length, uint32_t* done)
{
    EngineInstanceState& inst = kvCur();
    uint8_t* const buffer = static_cast<uint8_t*>(buffer_arg);
    const bool write = is_write(mode);
    const uint16_t addressing = mode & (kIoSegmentAddr | kIoPhysicalAddr);
    const bool no_crypt = (mode & kIoNoCrypt) != 0;
    const uint64_t requested = kvJoinOffset(high, low);
    *done = 0;
    int16_t result = 0;

    const bool crypt = fcb->enc_keylen != 0 && fcb->enc_start != 0 && !no_crypt;
    if (fcb->enc_keylen != 0 && !no_crypt && fcb->enc_mode >= 2 && fcb->enc_unitsize != 0 &&
        requested >= fcb->enc_start &&
        (requested % fcb->enc_unitsize != 0 || length % fcb->enc_unitsize != 0))
        return bounce(mode, fcb, selector, requested, buffer, length, done);

    // A cipher file encrypted from the middle on encodes or decodes a whole
    // transfer or none of it, so a transfer that starts in the clear part and
    // reaches the first encrypted position is moved in two: the clear bytes
    // as stored, the units from that position on through the cipher.
    if (crypt && fcb->enc_mode >= 2 && requested < fcb->enc_start &&
        requested + length > fcb->enc_start) {
        const uint32_t head = static_cast<uint32_t>(fcb->enc_start - requested);
        int16_t r = kvFileIO(mode, fcb, selector, high, low, buffer, head, done);
        if (r != 0 || *done != head)
            return r;
        uint32_t tail_done = 0;
        r = kvFileIO(mode, fcb, selector, hi(fcb->enc_start), lo(fcb->enc_start), buffer + head,
                     length - head, &tail_done);
        *done += tail_done;
        return r;
    }

    const bool segmented =
        (hget16(fcb, hdroff::kXModeBits) & kXbSegmented) != 0 || addressing != 0;
    uint64_t position = requested;
    uint64_t last_position = requested;
    uint32_t remaining = length;
    uint8_t* source = buffer;   // what the transfer reads from or into
    bool hooked = false;
    bool first = true;

    for (;;) {
        // The handle and the position inside its file.
        OsHandle handle;
        uint64_t os_position = position;
        uint32_t pass_length = remaining;
        if (selector == 0 && segmented) {
            uint32_t seg_high = 0, seg_low = 0;
            int32_t segment = 0;
            // the map learns the direction: only a write may add a segment
            handle = kvFileIOSegmentMap(fcb, hi(position), lo(position), &seg_high, &seg_low,
                                        &pass_length, addressing | (write ? kSegAddrWrite : 0u),
                                        &segment);
            if (handle == kInvalidOsHandle) {
                if (!first && pass_length == 0)
                    break;
                result = 674;
                break;
            }
            os_position = kvJoinOffset(seg_high, seg_low);
            if (pass_length > remaining)
                pass_length = remaining;
        } else if (selector == 0) {
            handle = fcb->oshandle;
        } else if (selector == -1) {
            handle = fcb->mirrorhandle;
        } else {
            handle = kInvalidOsHandle;
        }

        if ((result = kvOsSeek(handle, hi(os_position), lo(os_position))) != 0)
            break;

        if (first && write) {
            if (addressing == 0 && length != 0) {
                uint64_t end = requested + length - 1;
                if (end > kvJoinOffset(fcb->openend_high, fcb->openend_low)) {
                    fcb->openend_high = hi(end);
                    fcb->openend_low = lo(end);
                }
            }
            if (crypt && (fcb->enc_mode == 1 ? requested + length > fcb->enc_start
                                             : requested >= fcb->enc_start)) {
                if (inst.page_encode_hook == nullptr)
                    return 606;
                uint8_t* encoded =
                    inst.page_encode_hook(buffer, high, low, length, kHookEncrypt, fcb->enc_start,
                                          fcb->enc_key, fcb->enc_keylen,
                                          static_cast<int>(fcb->enc_mode));
                if (encoded == nullptr)
                    return 697;
                source = encoded;
                hooked = true;
            }
        }
        first = false;
        last_position = position;

        uint32_t count = 0;
        uint32_t err = transfer(write, handle, source + (position - requested), pass_length,
                                os_position, &count);
        if (err != 0)
            inst.sysiocod = static_cast<uint16_t>(err);
        *done += count;
        if (count != pass_length) {
            if (!write) {
                result = READ_ERR;
                if ((inst.read_error_logging & 0x400) && !kvFileMaintenanceActive() &&
                    (err != 0 || !(inst.io_mode & 0x4)))
                    kvReportIoError(5, 0, static_cast<int16_t>(inst.sysiocod), fcb,
                                    hi(os_position), lo(os_position),
                                    static_cast<int32_t>(pass_length));
            } else {
                result = WRITE_ERR;
                log_write_error(fcb, position, pass_length, count, *done);
            }
            break;
        }
        if (*done >= length)
            break;
        position += count;
        remaining = length - *done;
    }

    if (hooked)
        (void)inst.page_encode_hook(buffer, high, low, length, kHookRestore, fcb->enc_start,
                                    fcb->enc_key, fcb->enc_keylen,
                                    static_cast<int>(fcb->enc_mode));
    if (!write && *done != 0 && crypt) {
        bool decrypt;
        uint32_t decrypt_length;
        if (fcb->enc_mode == 1) {
            decrypt = requested + *done > fcb->enc_start;
            decrypt_length = *done;
        } else {
            decrypt = last_position >= fcb->enc_start;
            decrypt_length = length;
        }
        if (decrypt) {
            if (inst.page_encode_hook == nullptr)
                return 606;
            (void)inst.page_encode_hook(buffer, high, low, decrypt_length, kHookDecrypt,
                                        fcb->enc_start, fcb->enc_key, fcb->enc_keylen,
                                        static_cast<int>(fcb->enc_mode));
        }
    }
    return result;
}
