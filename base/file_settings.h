// Per-file-name settings: values attached to file names or name patterns,
// kept in the instance's FileSetting array, and their readers.
//
// Invariants: the array holds file_settings_capacity entries, of which the
// first file_settings_count have been used; file_settings_free of those are
// free (type -1, empty name). A stored name is at most 254 characters and
// always terminated: a name that does not fit is refused, never cut, since a
// cut name names another file. The array is a heap block that stays with the
// instance across engine stops; kvReleaseInstanceSettings frees it when the
// instance block goes.
#pragma once

#include <cstddef>
#include <cstdint>

struct FCB;
struct EngineInstanceState;

constexpr int kSettingNameBytes = 260;       // field width
constexpr int kSettingNameMax = 254;         // characters a stored name may have
constexpr uint32_t kSettingGrowth = 8;       // entries added when the array grows
constexpr int32_t kSettingFreeType = -1;
constexpr uint32_t kSettingsLocked = 0x800000;   // runflags: settings may not be changed

struct FileSetting {
    uint64_t pointer_value;      // set and read by actions 132 and 260
    uint32_t a;
    uint32_t b;
    int32_t type;                // -1: free slot
    char name[kSettingNameBytes];
};

// Actions of kvFileNameSettings.
constexpr int32_t kSetAdd = 1;
constexpr int32_t kSetAdd3 = 3;
constexpr int32_t kSetNoPattern = 64;        // with an add: the name must not be a pattern
constexpr int32_t kSetFind = 4;
constexpr int32_t kSetStoreAB = 12;
constexpr int32_t kSetStoreA = 0x804;
constexpr int32_t kSetStoreB = 0x1004;
constexpr int32_t kSetStorePointer = 0x84;
constexpr int32_t kSetGetPointer = 0x104;
constexpr int32_t kSetDelete = 0x14;         // any action with bit 0x4 not listed above
constexpr int32_t kSetEnumerate = 32;
constexpr int32_t kSetFindByA = 512;
constexpr int32_t kSetRetype = 1024;

constexpr uint16_t SETTING_NONE_ERR = 101;   // no matching setting
constexpr uint16_t SETTING_ROOM_ERR = 10;    // the array cannot grow

// The per-file-name settings. A null a or b stands for a local zero. For
// action 260 the a argument is a cell of 8 bytes that receives the pointer
// value; for action 132 the a pointer itself is stored. Actions 32 and 512
// write a name of at most 254 characters into name (a 255-byte buffer);
// action 32 searches from the index in *a (inclusive) and leaves the found
// index there: the caller passes the found index + 1 to go on. A name of
// the form primary|mirror is taken up to the '|' (not for 32 and 512). A
// null name gives 540, no current instance 47. Results: 0, 101 no match,
// 10 no room, 749 a pattern with action 64 or a name over 254 characters
// (a name is refused, never cut).
int16_t kvFileNameSettings(char* name, uint32_t* a, uint32_t* b, const void* unused,
                           int32_t type, int32_t action);
// kvFileNameSettings with 0 as the fourth argument.
int16_t kvAddFileSetting(char* name, uint32_t* a, uint32_t* b, int32_t type, int32_t action);

// The data-cache page quota for a file from its per-file-name setting of
// type 1: the setting divided by the page size when it is 1 or more; 0 for
// an index file (when an FCB is given), for a setting below 1, or while the
// instance keeps no dedicated pages.
int32_t kvFileSettingPages(const FCB* fcb, const char* name);
// 1 when the file's per-file-name setting of type 3 (write-through) is on;
// 0 for an index file.
int32_t kvFileSetting3(const FCB* fcb, const char* name);
// Type 9: *out is set to 0, then to the setting's B; result 0 when absent,
// else A, or -1 (0xFFFFFFFF) when A is 0.
uint32_t kvFileSetting9(const char* name, uint32_t* out);
// Type 12: 1 when A is non-zero.
int32_t kvFileSetting12(const char* name);
// Type 15: 2 when A is non-zero, else 0.
int32_t kvFileSetting15(const char* name);
// Types 19 and 20: 1 when a matching entry exists.
int32_t kvFileSetting19(const char* name);
int32_t kvFileSetting20(const char* name);

// Frees the settings array and an owned temporary directory of an instance
// block (any instance, current or not) and clears their fields.
void kvReleaseInstanceSettings(EngineInstanceState* inst);
