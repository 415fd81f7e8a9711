// Rebuild services the ISAM layer uses: the progress callback with its
// progress block, the rebuild work buffer, and the index loader that fills
// an index from every active record of its data file.
//
// The loader builds the key of each record with the ISAM key assembly (so
// index conditions, null keys and serial-number segments apply), sorts
// key and position in memory and adds the keys in key order. It makes one
// pass over the data file per index. Every result is also left in uerr_cod
// and isamerr_cod.
#pragma once

#include <cstdint>

#include "base/instance.h"

// The progress block: size (12), the running count's high word (written
// before every callback) and the stop request, which a callback sets to a
// non-zero value to end the loading with 869.
struct RebuildProgressState {
    uint32_t size;
    uint32_t count_high;
    uint16_t stop;
};
static_assert(sizeof(RebuildProgressState) == 12);

constexpr uint8_t kRebuildEventPhase = 109;
constexpr uint8_t kRebuildEventKeys = 105;
constexpr uint16_t kRebuildStopped = 869;

// Installs the callback (null: none) and the records between two calls (0
// keeps the current step): 0.
int16_t kvSetRebuildCallback(RebuildProgressFn callback, uint16_t step);
// The progress block of the running operation, or null.
RebuildProgressState* kvGetRebuildState();

// The instance's rebuild work buffer, grown to at least size bytes (never
// shrunk; its old bytes are not kept), or null when memory is short (the
// buffer is then released and its size 0).
uint8_t* rblbuf(uint32_t size);
// Releases the work buffer: null and size 0.
void rblbuffree();

// Loads the first index of index file keyno from every active record of the
// open data file datno. The data file name, the password, the reject
// stream and the reserved word are for the rebuild driver: this build takes
// none (454 when a name or a stream is given). The counts of rejected
// duplicates and bad serial numbers go to the outputs that are not null.
// 0; 2 a key would duplicate one of a unique index; 605 a record's serial
// number is all ones; 869 the progress callback asked to stop; 26 the
// index is not open; 614 it belongs to no data file; the lookup's, the
// key assembly's and the key insertion's codes. On an error the index's
// update flag becomes 'R'.
int16_t rblidx(int16_t datno, const char* data_name, int16_t keyno, const char* password,
               void** reject, int32_t reserved, int32_t* duplicates, int32_t purge,
               int32_t* bad_serials);
// The same for further member `member` (file number keyno + member) of
// index file keyno: 23 (on the member count) for a member number outside
// 1 .. the file's member count.
int16_t rblmember(int16_t datno, const char* data_name, int16_t keyno, int16_t member,
                  const char* password, void** reject, int32_t reserved, int32_t* duplicates,
                  int32_t purge, int32_t* bad_serials);

// ---- the rebuild driver -------------------------------------------------------

struct IfilParams;

// Rebuilds the ISAM file set of p (IFIL and creation blocks; the IFIL's
// tfilno carries the rebuild options): 0, 650 rebuilt with the records of
// duplicate keys purged, or the error; the result is also left in
// isamerr_cod and isamerr_fil. A partitioned host goes to kvpartrebuild.
int16_t RebuildDriver(IfilParams* p);
// The driver the partition rebuild calls for the host and each member;
// RebuildDriver unless a test put another in its place.
using RebuildDriverFn = int16_t (*)(IfilParams* p);
extern RebuildDriverFn g_kvRebuildDriver;
