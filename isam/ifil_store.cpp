// Storing a data file's definition (definition block 0) and reading it back
// with the names the data file has now.
//
// Storing may strip the directories of the names: with the strip option on
// (as every instance starts) the names are kept only when the caller asks
// (flags bit 0) and the file already keeps current, relative definitions
// (header bits 0x10000000 and 0x1); with it off they are kept unless the
// file keeps relative definitions and the caller does not ask. Stripped,
// the data file name keeps only its base name and every index in the data
// file's directory becomes "*" and its base name. After a store with the
// option on, the file's header says so (bits 0x10000001).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/names.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "isam/isam.h"

namespace {

std::string base_name(const std::string& name)
{
    return name.substr(kvdirpart(nullptr, name.c_str()));
}

// The data file name with its directories stripped ("%s|%s" for a mirror).
std::string stripped(const char* name)
{
    const char* bar = std::strchr(name, '|');
    if (bar == nullptr) return base_name(name);
    return base_name(std::string(name, bar)) + "|" + base_name(bar + 1);
}

// The indexes whose names kvifilrebase may rewrite: all of them are saved
// and put back, also when packing then refuses the count.
int32_t index_count(const IFIL* ifil)
{
    if (ifil->iidxarr == nullptr) return 0;
    return std::clamp<int32_t>(ifil->dnumidx, 0, 128);
}

uint16_t fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return code;
}

// Cuts the data extension off the end of a name part that ends with it.
void cut_extension(std::string& part, const char* ext)
{
    const size_t n = strnlen(ext, kIfilExtBytes);
    if (n == 0 || ext[0] == ' ' || part.size() < n) return;
    if (kvCompareFileNames(part.c_str() + part.size() - n, std::string(ext, n).c_str()) == 0)
        part.resize(part.size() - n);
}

// The definition of an open data file in one kvAlloc block, its names bound
// to `name`, pfilnam without the data extension; *names the name block.
// The extension fields are copied to data_ext and index_ext (9 bytes each
// at least). Null with uerr_cod.
IFIL* load_current(int16_t datno, const char* name, int32_t cls, char* data_ext, char* index_ext,
                   char** names, uint32_t* features)
{
    EngineInstanceState& inst = kvCur();
    *names = nullptr;
    if (!kvdefclassok(cls)) {
        fail(446);
        return nullptr;
    }
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return nullptr;
    if (name == nullptr) {
        fail(540);
        return nullptr;
    }
    uint32_t length = 0;
    uint8_t* image = kvReadSystemResource(datno, &length, 0, cls);
    if (image == nullptr) {
        // a file without any resource has no stored definition either
        if (inst.uerr_cod == 0 || inst.uerr_cod == 401) fail(408);
        return nullptr;
    }
    *features = hget32(fcb_physical(f), hdroff::kFeatures);
    uint32_t used = 0;
    IFIL* ifil = kvifilunpack(image, data_ext, index_ext, *features, length, &used, 1);
    if (ifil == nullptr) return nullptr;
    char* block = kvifilrebase(ifil, name, *features & kHdrIfilRelative);
    if (block == nullptr) {
        kvFree(ifil);
        kvisamerr(83, datno);
        fail(83);
        return nullptr;
    }
    // the data extension comes off each part; the mirror part moves up
    // behind the cut primary (the block only gets shorter)
    std::string primary = block;
    std::string mirror;
    const size_t bar = primary.find('|');
    const bool has_mirror = bar != std::string::npos;
    if (has_mirror) {
        mirror = primary.substr(bar + 1);
        primary.resize(bar);
    }
    cut_extension(primary, data_ext);
    if (has_mirror) {
        cut_extension(mirror, data_ext);
        primary += "|" + mirror;
    }
    std::memcpy(block, primary.c_str(), primary.size() + 1);
    ifil->pfilnam = block;
    *names = block;
    return ifil;
}

// The name an open file is known by, "%s|%s" with its mirror name.
std::string open_name(const FCB* f)
{
    std::string name(f->name);
    if (f->mirrorname != nullptr && f->mirrorname[0] != '\0') name += std::string("|") + f->mirrorname;
    return name;
}

}  // namespace

int16_t kvPutIfil(int16_t datno, IFIL* ifil, const char* data_ext, const char* index_ext,
                  uint32_t flags, int32_t cls)
{
    EngineInstanceState& inst = kvCur();
    if (cls == -1) cls = 0;
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    if (!kvdefclassok(cls)) return static_cast<int16_t>(kvisamerr(fail(446), datno));
    if (ifil == nullptr) return static_cast<int16_t>(kvisamerr(fail(540), datno));
    const uint32_t features = hget32(f, hdroff::kFeatures);
    const bool strip_on = inst.directory_strip_off == 0;
    const bool keep = strip_on ? (flags & 1) != 0 && (features & kHdrIfilRelative) && (features & kHdrIfilCurrent)
                               : (features & kHdrIfilRelative) == 0 || (flags & 1) != 0;

    // the caller's names, put back after packing
    char* const saved_name = ifil->pfilnam;
    std::vector<char*> saved(static_cast<size_t>(index_count(ifil)));
    for (size_t i = 0; i < saved.size(); ++i) saved[i] = ifil->iidxarr[i].aidxnam;
    auto restore = [&] {
        ifil->pfilnam = saved_name;
        for (size_t i = 0; i < saved.size(); ++i) ifil->iidxarr[i].aidxnam = saved[i];
    };

    char* block = nullptr;
    if (!keep && ifil->pfilnam != nullptr) {
        block = kvifilrebase(ifil, stripped(ifil->pfilnam).c_str(), 1);
        if (block == nullptr) {
            restore();
            return static_cast<int16_t>(kvisamerr(fail(83), datno));
        }
        ifil->pfilnam = block;
    }
    uint32_t length = 0;
    inst.isamerr_cod = 0;
    uint8_t* image = kvifilpack(ifil, nullptr, &length, data_ext, index_ext);
    restore();
    kvFree(block);
    if (image == nullptr) return static_cast<int16_t>(kvisamerr(fail(inst.isamerr_cod), datno));

    DefBlockDescriptor d{image, length, length, 0, static_cast<uint16_t>(kDefKindData)};
    inst.uerr_cod = 0;
    kvputdef(datno, &d, cls);
    kvHeapFree(image);
    const uint16_t rc = inst.uerr_cod;
    inst.isamerr_cod = rc;
    if (rc != 0) {
        inst.isamerr_fil = static_cast<uint16_t>(datno);
        return static_cast<int16_t>(rc);
    }
    // reaches the disk with the file's next header write
    if (strip_on) hset32(f, hdroff::kFeatures, hget32(f, hdroff::kFeatures) | kHdrIfilRelative | kHdrIfilCurrent);
    return 0;
}

int32_t kvifilget(int16_t datno, int32_t length, void* buffer, uint32_t* features, int32_t cls)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) {
        kvisamerr(inst.uerr_cod, datno);
        return 0;
    }
    char data_ext[kIfilExtBytes + 1] = {};
    char index_ext[kIfilExtBytes + 1] = {};
    char* names = nullptr;
    uint32_t flags = 0;
    IFIL* ifil = load_current(datno, open_name(f).c_str(), cls, data_ext, index_ext, &names, &flags);
    if (ifil == nullptr) return 0;
    uint32_t packed = 0;
    inst.isamerr_cod = 0;
    uint8_t* image = kvifilpack(ifil, nullptr, &packed, data_ext, index_ext);
    const int32_t n = ifil->dnumidx;
    kvFree(names);
    kvFree(ifil);
    if (image == nullptr) {
        fail(inst.isamerr_cod);
        return 0;
    }
    // the extension fields stay behind
    const uint32_t kept = packed - 2 * kIfilExtBytes;
    const uint64_t needed = uint64_t{kept} + kIfilUnpackRoom * (static_cast<uint32_t>(n) + 1);
    if (buffer != nullptr && length >= 0 && needed <= static_cast<uint32_t>(length)) {
        std::memcpy(buffer, image, kept);
        if (features != nullptr) *features = flags;
    }
    kvHeapFree(image);
    inst.uerr_cod = 0;
    return static_cast<int32_t>(needed);
}

int32_t kvGetIfilX(int16_t datno, int32_t length, void* buffer, int32_t cls)
{
    EngineInstanceState& inst = kvCur();
    uint32_t features = 0;
    const int32_t needed = kvifilget(datno, length, buffer, &features, cls);
    if (needed == 0 || buffer == nullptr || needed > length) return needed;
    auto* image = static_cast<uint8_t*>(buffer);
    const auto n = static_cast<int16_t>(rd16(image + 12));
    const uint32_t kept = static_cast<uint32_t>(needed) - kIfilUnpackRoom * (static_cast<uint32_t>(n) + 1);
    uint32_t room = static_cast<uint32_t>(length);
    IFIL* ifil = kvifilunpack(image, nullptr, nullptr, features, kept, &room, 0);
    if (ifil == nullptr) {
        if (inst.uerr_cod == 0) fail(198);
        return 0;
    }
    ifil->tfilno = -1;
    ifil->dfilno = -1;
    return needed;
}

int32_t kvGetIfil(int16_t datno, int32_t length, void* buffer)
{
    return kvGetIfilX(datno, length, buffer, 0);
}

IFIL* kvifilloadx(char** names, const char* data_name, char* data_ext, char* index_ext,
                  int16_t datno, int32_t cls)
{
    if (names == nullptr) {
        fail(540);
        return nullptr;
    }
    char dext[kIfilExtBytes + 1] = {};
    char iext[kIfilExtBytes + 1] = {};
    uint32_t features = 0;
    IFIL* ifil = load_current(datno, data_name, cls, dext, iext, names, &features);
    if (ifil == nullptr) return nullptr;
    if (data_ext != nullptr) std::memcpy(data_ext, dext, kIfilExtBytes);
    if (index_ext != nullptr) std::memcpy(index_ext, iext, kIfilExtBytes);
    kvCur().uerr_cod = 0;
    return ifil;
}

IFIL* kvLoadIfil(char** names, const char* data_name, char* data_ext, char* index_ext, int16_t datno)
{
    return kvifilloadx(names, data_name, data_ext, index_ext, datno, 0);
}
