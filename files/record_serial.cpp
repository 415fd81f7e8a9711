// Serial numbers and active record counts of data files.
//
// Files whose extended-mode bits carry any of 0x4A keep a 64-bit serial
// number (low word at header 20, high word at 148); all others a 32-bit one
// that must never wrap: the number after 0xFFFFFFFF is refused (44) and the
// stored number stays where it was, so no serial number is handed out twice.
#include "base/instance.h"
#include "files/dar.h"
#include "files/header.h"
#include "files/serial.h"

uint32_t kvupdserial(uint32_t* serial_high, int32_t count_delta, int32_t serial_mode,
                     int16_t* error_out, FCB* fcb, int16_t filno)
{
    (void)filno;
    EngineInstanceState& inst = kvCur();
    if (error_out) *error_out = 0;
    uint32_t high = 0;
    uint32_t low = 0;
    if (serial_mode != 0) {
        if (hdr_is_extended(fcb)) {
            uint64_t serial = hget64(fcb, hdroff::kSerial);
            if (serial_mode == 1) ++serial;
            // the next identity value comes with the serial number: an
            // exhausted field refuses the record before anything changes
            const bool identity = kvIdentityDescriptor(fcb) != nullptr && !(fcb->rtflags3 & kRt3IdentityOff);
            if (identity && (rd32(kvIdentityDescriptor(fcb) + daroff::kIdFlags) & kIdExhausted)) {
                if (error_out) *error_out = 1002;
                inst.uerr_cod = 1002;
                if (serial_high) *serial_high = 0;
                return 0;
            }
            hset64(fcb, hdroff::kSerial, serial);
            if (identity) kvTakeIdentityValue(fcb, nullptr);
            high = static_cast<uint32_t>(serial >> 32);
            low = static_cast<uint32_t>(serial);
        } else {
            const uint32_t serial = hget32(fcb, hdroff::kSerial) + 1;
            if (serial == 0) {
                if (error_out) *error_out = 44;
                if (serial_high) *serial_high = 0;
                return 0;
            }
            hset32(fcb, hdroff::kSerial, serial);
            low = serial;
        }
        inst.serial_taken_high = high;
        inst.serial_taken_low = low;
    }
    if (count_delta != 0 && hdr_filetype(fcb) == 0) {
        const uint64_t count = hget64(fcb, hdroff::kEntries);
        hset64(fcb, hdroff::kEntries, count + static_cast<uint64_t>(static_cast<int64_t>(count_delta)));
    }
    if (serial_high) *serial_high = high;
    return low;
}
