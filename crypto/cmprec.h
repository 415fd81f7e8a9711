// The record-compression module object: eight entry points that compress
// and expand one record image at a time, the plug-in library they came from
// (or none for the built-in methods), the options their FncInit set, and the
// compression type and version.
//
// Action results: 0 done, 1 output too small, 2 data error, 3 other error.
// Failures of FncInit return 946 with the cause in sysiocod.
#pragma once

#include <cstdint>

#include "platform/os_library.h"

constexpr uint16_t COMPRESS_ERR = 946;
constexpr uint32_t kCompressZlib = 1;
constexpr uint32_t kCompressRunLength = 3;

constexpr int kCompressDone = 0;
constexpr int kCompressOutputSmall = 1;
constexpr int kCompressDataError = 2;
constexpr int kCompressOtherError = 3;

struct CMPREC;

using CmprecFncInit = int (*)(CMPREC* module, const char* attribute, uint32_t attribute_length);
using CmprecFncExit = int (*)(CMPREC* module);
using CmprecStateInit = void* (*)(CMPREC* module);
// out_length: in the output's size, out the bytes written.
using CmprecAction = int (*)(void* state, CMPREC* module, const uint8_t* in, uint32_t in_length,
                             uint8_t* out, uint32_t* out_length);
using CmprecStateExit = int (*)(void* state);

// A state value that marks "no state" besides null.
inline void* const kCompressStateMarker = reinterpret_cast<void*>(1);

struct CMPREC {
    CmprecFncInit FncInit;
    CmprecFncExit FncExit;
    CmprecStateInit CmpInit;
    CmprecAction CmpActn;
    CmprecStateExit CmpExit;
    CmprecStateInit ExpInit;
    CmprecAction ExpActn;
    CmprecStateExit ExpExit;
    OsModule library;           // the plug-in, null for a built-in method
    void* options;              // set by FncInit, released by FncExit
    uint32_t type;
    uint32_t version;
    char library_name[256];
};

// The "QZ!CMPR" resource (type 0, number 14), little-endian:
//   0 u32 type 0, 4 u32 number 14, 8 the name "QZ!CMPR" and its terminator,
//   16 u32 compression type, 20 u32 version, 24 u32 total length of the
//   record, 28 u32 attribute length a, 32 the attribute string (a bytes),
//   32 + a the library name and its terminator (the terminator alone when
//   there is none). The total length is a + 33 + the name's length.
constexpr uint32_t kCmprecResType = 0;
constexpr uint32_t kCmprecResNumber = 14;
constexpr uint32_t kCmprecFixed = 32;          // bytes before the attribute string
constexpr uint32_t kCmprecLibraryBytes = 255;  // the library-name field, terminator included
// The image field of an FCB whose binding failed: the file has no usable module.
inline uint8_t* const kCmprecImageMarker = reinterpret_cast<uint8_t*>(1);

// The fields of a "QZ!CMPR" image, pointing into it.
struct CmprecFields {
    uint32_t type;
    uint32_t version;
    uint32_t total_length;
    uint32_t attribute_length;
    const char* attribute;   // null when the length is 0
    const char* library;     // null when there is none
};
// Reads an image of `length` bytes (as read from the file): 0, or 749 when
// the stored total or attribute length does not fit what was read, or the
// library name is not terminated within the record.
int16_t kvCmprecParse(const uint8_t* image, uint32_t length, CmprecFields* out);

// Default compression of files created from now on: 0 or 946 (also in
// uerr_cod) with the cause in sysiocod (1 no library for a plug-in type,
// 2 version below 1, 3 inconsistent attribute arguments, 38 no memory).
int16_t kvSETCOMPRESS(uint32_t type, uint32_t version, const char* library, const char* attribute,
                      uint32_t attribute_length);

// A bound module, or null with uerr_cod set (10 no memory, 946 with sysiocod
// 5 library not loadable, 14 + position an entry point missing, or FncInit's
// code). A plug-in library is named by its base name only: a name with '/',
// '\' or ".." is treated as a library that cannot be loaded.
CMPREC* kvBindCMPREC(uint32_t type, uint32_t version, const char* library, const char* attribute,
                     uint32_t attribute_length);
// Loads the module's named library and resolves the eight entry points: 0 or
// 946 (sysiocod 5 or 14 + position).
int16_t kvLoadCMPRECLibrary(CMPREC* module);
// Calls FncExit, frees a plug-in library and the object: FncExit's result.
int kvUnbindCMPREC(CMPREC* module);

struct FCB;
// Binds the instance's default compression to a new file and adds its
// "QZ!CMPR" resource; the FCB keeps the image (cmpr_image, cmpr_module).
int16_t addCMPRECres(int16_t filno, FCB* fcb);
// Reads an opened file's "QZ!CMPR" resource and binds its module to the
// FCB (cmpr_image, cmpr_module): uerr_cod. A failed bind or read leaves the
// marker in cmpr_image.
int16_t getCMPRECres(int16_t filno, FCB* fcb);
// Releases the file's module and resource image.
void retCMPRECres(FCB* fcb);

// The save record of kvCompressSaveSet / kvCompressRestore: one block holds
// a copy of the attribute string followed by a 255-byte copy of the library
// name.
struct CompressSave {
    void* block;
    char* attribute;   // null when there is none
    char* library;     // null when there is none
    uint32_t type;
    uint32_t version;
    uint32_t attribute_length;
};
// Saves the defaults: 0, 540 null argument, 516 no instance, 82 no memory.
int16_t kvCompressSave(CompressSave* save);
// Saves the defaults, then makes the image's settings the default.
int16_t kvCompressSaveSet(const uint8_t* image, CompressSave* save);
// With the flag, makes the saved settings the default again; frees the copies.
void kvCompressRestore(CompressSave* save, int restore);
// The 1-based index of the image in the instance's list of distinct images
// (appended when new), or 0 with uerr_cod 10.
uint32_t kvAddCompressionResourceEntry(const uint8_t* image);
// Engine stop: the default attribute copy, the image list and the
// decompression buffer.
void kvCompressStop();

// The record layer's calls. The stored image of a record of a compressed
// file is the u32 uncompressed-length word (0 when the record is stored as
// it is) followed by the bytes.
constexpr uint32_t kCmprecWordBytes = 4;
// Builds the stored image into `image` (at least length + 4 bytes): the
// record is stored compressed only when the module packs it into at most
// length - 4 bytes, else as it is. 0, or
// 946 with the module's result in sysiocod.
int16_t kvCompressRecord(FCB* fcb, const uint8_t* record, uint32_t length, uint8_t* image,
                         uint32_t image_size, uint32_t* image_length);
// Expands `stored` (stored_length bytes) of a record whose uncompressed
// length is `expected` into out; with out_size below expected the record is
// expanded whole into a temporary and its first out_size bytes copied. 0,
// 936 no memory, or 938 (the module's result in sysiocod) when the
// expansion fails or gives another length than recorded; 938 with sysiocod
// 0, nothing allocated, when the temporary would be longer than the stored
// bytes can expand to (the bound of kvCheckExpandedLength). The stored bytes,
// when they are the instance's decompression buffer, and the temporary are
// wiped after use for a file that is encrypted.
int16_t kvExpandRecord(FCB* fcb, const uint8_t* stored, uint32_t stored_length, uint32_t expected,
                       uint8_t* out, uint32_t out_size);
// Whether a record of stored_length stored bytes may claim an uncompressed
// length of expected bytes: 0, or 938 (uerr_cod, sysiocod 0) when expected
// exceeds what the file's method can expand that many bytes to (deflate
// 1032 bytes a stored byte + 64, the run-length coder 255 a pair, a
// plug-in or a file without a bound module 256 MiB). Readers ask before
// they report a length that a caller sizes a buffer by, so a damaged
// length word never becomes an allocation of its size.
int16_t kvCheckExpandedLength(FCB* fcb, uint32_t stored_length, uint32_t expected);
// The instance's decompression work buffer, grown to at least size bytes;
// null (936 in uerr_cod) when it cannot be.
uint8_t* kvDecompressBuffer(uint32_t size);
