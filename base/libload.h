// Companion-library loading: one descriptor (LibraryBinding) and one loader
// (KVDLL_LOAD) that loads a library by name and resolves a table of entry
// points in one go, the library-name rule, the build-number readers, and the
// binding of the AWS interface library that start-up makes and engine stop
// undoes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/errors.h"
#include "platform/os_library.h"

constexpr uint16_t SMALL_BUFFER_ERR = 153;
constexpr uint16_t NULL_ARG_ERR = 540;
constexpr uint16_t LIB_LOAD_ERR = 981;
constexpr uint16_t LIB_SYMBOL_ERR = 982;
constexpr uint16_t AWS_VERSION_ERR = 43;

constexpr uint32_t kLibraryBindingSize = 56;
constexpr int kAwsMessageBytes = 200;
constexpr int kAwsEntryCount = 6;
constexpr int kAwsRequiredVersion = 1;
constexpr const char* kAwsLibraryName = "kvaws.dll";

// Filled by the caller. Entry names beginning with '?' are optional: a
// library that lacks one leaves its slot null.
struct LibraryBinding {
    uint32_t size;            // must be kLibraryBindingSize
    uint32_t message_size;    // 0: no message buffer
    char* message;            // receives the failure text, cut to fit; may be null
    const char* library;      // a leading '^' means the rest with ".dll" appended
    OsModule module;          // out: the loaded module, null when not loaded
    uint32_t entry_count;
    const char* const* entry_names;
    OsProc* entries;          // out: one slot per entry, in order
};
static_assert(sizeof(LibraryBinding) == kLibraryBindingSize);

// 0 bound; 540 no binding or no library name; 749 size not 56; 82 no memory
// for the converted name; 981 library not loaded; 982 a required entry missing
// (the library is released again). A failure text goes to the binding's
// message buffer, or to the status log when there is none.
int KVDLL_LOAD(LibraryBinding* binding);

// 0 resolved; 540 module, name or out pointer null; 982 not found (with the
// text in message when one is given).
int KVDLL_GETSYM(OsModule module, const char* symbol, OsProc* out, char* message,
                 uint32_t message_size);

// 0 (also for a null binding or an unbound module); 749 size not 56. Releases
// the module, clears the module field and every slot of the entry table.
int KVDLL_UNLOAD(LibraryBinding* binding);

// Copies name into out and appends ".dll", unless force is 0 and the name
// already ends in ".dll" (any case). 0, 540 name or out null, 153 the buffer
// cannot hold the result.
int kvLibraryFileName(const char* name, int force, char* out, uint32_t out_size);

// The AWS load status of the last start-up; with a buffer, a non-zero status
// copies the load message into it (cut to fit), status 0 leaves it empty.
uint32_t kvAWSLoadStatus(char* message, uint32_t size);

// Build numbers: the build date (yymmdd) above the low 7 bits, a sequence
// number in the low 7 bits.
void kvGetBuildNumber(uint32_t* out);
void kvSplitBuildNumber(uint32_t value, uint32_t* low, uint32_t* rest);
void kvGetBuildStamp(uint32_t* out);
void kvCopyBuildStamp(uint32_t value, uint32_t* out);

// Binds kvaws.dll into the current instance's AWS entry table, checks its
// version, calls its init entry and reads KVAWS_KEY_ID, KVAWS_REGION and
// KVAWS_TIMEOUT. Returns the load status (0 bound, 43 wrong version, or
// KVDLL_LOAD's code), or 82 when a setting could not be copied (the library
// stays bound). Start-up ignores the result.
int kvAWSLoad();

// When the library is bound: calls its shutdown entry and unbinds it, which
// clears the AWS entry table of every instance of the ring. Frees the
// instance's key id and region. Tolerates an unbound library.
void kvAWSUnload();

// The process-wide module handle of the AWS library; null when unbound.
OsModule kvAWSModule();
