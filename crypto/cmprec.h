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

struct FCB;
// Reads an opened file's "QZ!CMPR" resource and binds its module to the
// FCB (cmpr_image, cmpr_module): uerr_cod.
int16_t getCMPRECres(int16_t filno, FCB* fcb);
// Releases the file's module and resource image.
void retCMPRECres(FCB* fcb);
