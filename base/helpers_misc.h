// Diagnostic helpers, event names, hooks and stubs of the engine base.
#pragma once

#include <cstdint>

struct FCB;
struct RecordLayoutDef;

// Disaster-recovery event codes.
constexpr uint32_t DR_EVENT_NONE = 0;
constexpr uint32_t DR_EVENT_BEGIN_FILE = 2;
constexpr uint32_t DR_EVENT_PROGRESS_FILE = 3;
constexpr uint32_t DR_EVENT_END_FILE = 4;
constexpr uint32_t DR_EVENT_BEGIN_RESTORE = 8;
constexpr uint32_t DR_EVENT_END_RESTORE = 9;
constexpr uint32_t DR_EVENT_BEGIN_ROLLBACK = 10;
constexpr uint32_t DR_EVENT_END_ROLLBACK = 11;
constexpr uint32_t DR_EVENT_BEGIN_CLNIDX = 12;
constexpr uint32_t DR_EVENT_END_CLNIDX = 13;
constexpr uint32_t DR_EVENT_BEGIN_UPDIFL = 14;
constexpr uint32_t DR_EVENT_END_UPDIFL = 15;

// The name at index id (0..11, table order); any other id gives
// "DR_EVENT_NONE".
const char* kvDrEventName(int32_t id);
// 540 null argument, 634 negative length, else 0 with *code the event's code
// when the text is "{<name>}" for one of the names at index 1..11, else 0.
int16_t kvDrEventParse(const char* text, int32_t length, uint32_t* code);

// 0 when no error word is set; else prints "Error #%d in file #%d\n" (the
// ISAM error) or "Error #%d\n" (the engine or OS error) and returns 1.
int kvShowError();

// Appends a hexadecimal dump of length bytes (limit 0: all) to the file, or
// standard output for a null name: 0, or -1 when the file cannot be opened.
int kvHexDump(const char* file_name, const char* title, const void* buffer, int32_t length,
              int32_t limit);

// Ends the process with code unless flag is 1.
void kvExitUnless(int32_t flag, uint32_t code);
// Logs "shutdown loop signal received = " with the signal as its code and
// sets the process-wide shutdown flag.
void kvShutdownSignal(int32_t signal);
bool kvShutdownRequested();

// Stops in an attached debugger while the process-wide setting is on (the
// default); the level form only for levels up to the instance's.
void kvDebugBreak();
void kvDebugBreakLevel(int32_t level);
void kvSetDebugBreak(bool on);

// Hooks of the index delete repair and the superfile delete stack: nothing
// is done here, they return 0.
int kvNodeFailHook(uint32_t pos_high, uint32_t pos_low, FCB* fcb);
int kvDelstkProblemHook(uint32_t handle_word, uint32_t member_word, void* record);
int kvDelstkResetHook(uint32_t handle_word, uint32_t member_word, void* record);
// 454 (uerr_cod set) when mode has bit 0x1, else 446.
int16_t kvModeBitStub(int32_t any, uint32_t mode);

// The offset in the record and the length of field number field: of the
// data file datno's record layout (its fixed length from the header), or,
// for datno 0xFFFF (-1), of the given layout with fixed length
// layout_word. 0; 540 null argument; 199 the file has no record layout;
// the field look-up's 433 / 445; every error also goes to kvisamerr.
int16_t kvFieldPosition(int16_t datno, const uint8_t* image, int32_t record_length,
                        const RecordLayoutDef* layout, uint16_t layout_word, uint32_t field,
                        uint32_t* offset, uint32_t* length);

// The name to show for a file, cut to size: its own name; for a further
// index member without one, the index file's name, " M#" and the two-digit
// member number; for a superfile host's directory index, the host's name
// and " DI"; else empty. Returns buffer.
char* kvFcbDisplayName(const FCB* fcb, char* buffer, int32_t size);

// The instance's sort memory setting, in KB (1024 bytes); 0 is the sort's
// default of 100000.
void kvSetSortMemory(uint32_t kb);
uint32_t kvGetSortMemory();
