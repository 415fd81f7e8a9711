// The operation-flag word, pad and delimiter bytes, YES/NO switches, the
// leaf fill percentage and keyword options, the temporary directory and the
// file-format word.
#include "base/ascii_case.h"
#include "base/settings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "base/libload.h"
#include "base/startup.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"

namespace {

uint32_t word_out(EngineInstanceState& inst)
{
    inst.opflags &= ~kOpFlagsNeverReturned;
    return inst.opflags;
}

uint32_t refuse(EngineInstanceState& inst)
{
    inst.uerr_cod = BAD_MODE_ERR;
    return word_out(inst);
}

bool no_instance()
{
    return kvGetCurrentInstance() == nullptr;
}

bool single_bit(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

uint32_t kvSetOperationFlags(uint32_t bits, int32_t action)
{
    EngineInstanceState* p = kvGetCurrentInstance();
    if (p == nullptr) return NOT_STARTED_ERR;
    EngineInstanceState& inst = *p;
    inst.uerr_cod = 0;
    if (bits & ~kOpFlagsValid) return refuse(inst);
    if (bits & kOpFlagsGroup) {
        if (!single_bit(bits) || action < 0 || action > 3) return refuse(inst);
        if (action == 1) action = 2;
    }
    if (bits & kOpFlagsSecondWord) {
        inst.opflags3 = static_cast<uint32_t>(action);
        action = action != 0 ? 2 : 0;
    }
    switch (action) {
    case 0:
        inst.opflags &= ~bits;
        break;
    case 1:
        inst.opflags = bits | (inst.opflags & kOpFlagsKeptByReplace);
        break;
    case 2:
        inst.opflags |= bits;
        break;
    case 3:
        break;
    case 4:
        return inst.opflags3;
    default:
        return refuse(inst);
    }
    return word_out(inst);
}

uint32_t kvClearOperationFlags(uint32_t mask)
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst == nullptr) return 0;
    const uint32_t was = inst->opflags & mask;
    inst->opflags &= ~mask;
    return was;
}

uint32_t kvClearOperationBits()
{
    return kvClearOperationFlags(kOpFlagsClearedAfterIsam);
}

int16_t kvSetPadDelimiter(int16_t filno, const uint8_t bytes[2])
{
    if (no_instance()) return NOT_STARTED_ERR;
    EngineInstanceState& inst = kvCur();
    FCB* fcb = kvgetfcb(filno);
    if (fcb == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (bytes == nullptr) return static_cast<int16_t>(inst.uerr_cod = NULL_ARG_ERR);
    int16_t rc;
    if (hdr_filetype(fcb) == 1) {
        fcb->hdr[hdroff::kPadByte] = bytes[0];
        rc = kvwritehdr(fcb);
        if (rc == 0) rc = kvsyncfile(fcb->first != nullptr ? fcb->first : fcb);
    } else {
        // the layout header: bytes 0 and 1 the header defaults, byte 2 the
        // delimiter, byte 3 the pad byte; a stored layout keeps the rest
        constexpr uint32_t kHead = 16;
        const bool stored = fcb->layout != nullptr && fcb->layoutlen >= kHead;
        const uint32_t length = stored ? fcb->layoutlen : kHead;
        auto* block = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(length)));
        if (block == nullptr) return static_cast<int16_t>(inst.uerr_cod = NO_MEMORY_ERR);
        if (stored) {
            std::memcpy(block, fcb->layout, length);
        } else {
            block[0] = inst.header_defaults[0];
            block[1] = inst.header_defaults[1];
        }
        block[3] = bytes[0];
        block[2] = bytes[1];
        DefBlockDescriptor d{block, length, length, 1, 1};
        rc = kvsetdef(filno, &d);
        kvFree(block);
    }
    inst.uerr_cod = static_cast<uint16_t>(rc);
    return rc;
}

int16_t kvParseYesNo(const char* text, uint32_t* out)
{
    if (text == nullptr || out == nullptr) return NULL_ARG_ERR;
    if (kvAsciiCaseCmp(text, "YES") == 0) {
        *out = 1;
    } else if (kvAsciiCaseCmp(text, "NO") == 0) {
        *out = 0;
    } else {
        return BAD_ARG_ERR;
    }
    return 0;
}

int16_t kvSetYesNoOption(const char* text)
{
    if (no_instance()) return NOT_STARTED_ERR;
    return kvParseYesNo(text, &kvCur().aws_open_option);
}

int16_t kvSetDirectoryNames(const char* text)
{
    uint32_t value = 0;
    const int16_t rc = kvParseYesNo(text, &value);
    if (rc == 0) kvSetDirectoryNamesFlag(value);
    return rc;
}

int16_t kvSetDirectoryStrip(const char* text)
{
    if (no_instance()) return NOT_STARTED_ERR;
    uint32_t on = 0;
    const int16_t rc = kvParseYesNo(text, &on);
    if (rc == 0) kvCur().directory_strip_off = on != 0 ? 0 : 1;
    return rc;
}

int16_t kvSetLeafPercent(uint32_t value)
{
    if (value > 100) return BAD_ARG_ERR;
    if (no_instance()) return NOT_STARTED_ERR;
    kvCur().load_key_fill_percent = static_cast<uint8_t>(value);
    return 0;
}

int16_t kvSplitKeywordValue(char* text, char** keyword, char** value)
{
    if (text == nullptr || keyword == nullptr || value == nullptr) return NULL_ARG_ERR;
    auto blank = [](char c) { return std::isblank(static_cast<unsigned char>(c)) != 0; };
    char* p = text;
    while (blank(*p)) ++p;
    if (*p == '\0') return BAD_ARG_ERR;
    char* word = p;
    for (; *p != '\0' && !blank(*p); ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (*p == '\0') return BAD_ARG_ERR;
    *p++ = '\0';
    while (blank(*p)) ++p;
    *keyword = word;
    *value = p;
    return 0;
}

int16_t kvSetConfigOption(int32_t kind, char* text)
{
    if (kind != 10 && kind != 11) return BAD_ARG_ERR;
    if (text == nullptr) return NULL_ARG_ERR;
    if (kind == 10) return BAD_ARG_ERR;
    char* keyword = nullptr;
    char* value = nullptr;
    if (int16_t rc = kvSplitKeywordValue(text, &keyword, &value); rc != 0) return rc;
    if (std::strcmp(keyword, "LOADKEY_LEAF_PCT_FULL") != 0) return BAD_ARG_ERR;
    // taken as unsigned: a negative value is far above 100
    const auto percent = static_cast<uint32_t>(std::atoi(value));
    return kvSetLeafPercent(percent);
}

int16_t kvSetTempDirectory(const char* path)
{
    if (path == nullptr || path[0] == '\0') return NULL_ARG_ERR;
    if (no_instance()) return NOT_STARTED_ERR;
    EngineInstanceState& inst = kvCur();
    const size_t length = std::strlen(path);
    // '/' ends a directory as well as '\': both separators are kept as given
    const bool ends = path[length - 1] == '\\' || path[length - 1] == '/';
    auto* copy = static_cast<char*>(kvHeapAlloc(length + 2));
    if (copy == nullptr) return NO_MEMORY_ERR;
    std::memcpy(copy, path, length);
    if (!ends) copy[length] = '\\';
    if (inst.temp_directory_owned != 0) kvHeapFree(inst.temp_directory);
    inst.temp_directory = copy;
    inst.temp_directory_owned = 1;
    return 0;
}

uint16_t kvFileFormatWord(const FCB* fcb)
{
    return kvhdrformat(fcb);
}
