// The "QZ!CMPR" resource of a compressed file: written at create from the
// instance's default (addCMPRECres), read and bound at open (getCMPRECres),
// released at close (retCMPRECres).
//
// Invariants: an FCB's cmpr_module is non-null only together with the image
// it was bound from in cmpr_image; cmpr_image holds the marker 1 when the
// file has a resource but no usable module; both are cleared at release.
// Every length read from the file is checked against the bytes actually
// read before it is used.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "crypto/cmprec.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/resources.h"

namespace {

constexpr char kCmprecName[8] = "QZ!CMPR";
constexpr uint16_t kBadLength = 749;

}  // namespace

int16_t kvCmprecParse(const uint8_t* image, uint32_t length, CmprecFields* out)
{
    std::memset(out, 0, sizeof *out);
    if (image == nullptr || length < kCmprecFixed + 1) return kBadLength;
    const uint32_t total = rd32(image + 24);
    const uint32_t attr = rd32(image + 28);
    // 64-bit sums: a stored length near 2^32 must not wrap into range
    if (total > length || static_cast<uint64_t>(attr) + kCmprecFixed + 1 > total) return kBadLength;
    const uint32_t name_at = kCmprecFixed + attr;
    const auto* name = reinterpret_cast<const char*>(image + name_at);
    const void* end = std::memchr(name, '\0', total - name_at);
    if (end == nullptr) return kBadLength;
    const uint32_t name_length = static_cast<uint32_t>(static_cast<const char*>(end) - name);
    if (name_length >= kCmprecLibraryBytes) return kBadLength;
    out->type = rd32(image + 16);
    out->version = rd32(image + 20);
    out->total_length = total;
    out->attribute_length = attr;
    out->attribute = attr != 0 ? reinterpret_cast<const char*>(image + kCmprecFixed) : nullptr;
    out->library = name_length != 0 ? name : nullptr;
    return 0;
}

int16_t addCMPRECres(int16_t filno, FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    const char* attr = inst.compress_attr_length != 0 ? inst.compress_attr : nullptr;
    const uint32_t attr_length = attr != nullptr ? inst.compress_attr_length : 0;
    const size_t name_length = strnlen(inst.compress_library, sizeof inst.compress_library - 1);
    CMPREC* module = kvBindCMPREC(inst.compress_type, inst.compress_version,
                                  name_length != 0 ? inst.compress_library : nullptr, attr, attr_length);
    if (module == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    const uint32_t total = kCmprecFixed + attr_length + static_cast<uint32_t>(name_length) + 1;
    auto* image = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(total)));
    if (image == nullptr) {
        kvUnbindCMPREC(module);
        inst.uerr_cod = 82;
        return 82;
    }
    wr32(image, kCmprecResType);
    wr32(image + 4, kCmprecResNumber);
    std::memcpy(image + 8, kCmprecName, sizeof kCmprecName);
    wr32(image + 16, inst.compress_type);
    wr32(image + 20, inst.compress_version);
    wr32(image + 24, total);
    wr32(image + 28, attr_length);
    if (attr_length != 0) std::memcpy(image + kCmprecFixed, attr, attr_length);
    std::memcpy(image + kCmprecFixed + attr_length, inst.compress_library, name_length);
    image[total - 1] = '\0';

    const uint32_t saved = inst.optflags;
    inst.optflags |= 0x20000u;
    const int16_t rc = kvAddResource(filno, image, total);
    inst.optflags = saved;
    if (rc != 0) {
        kvUnbindCMPREC(module);
        kvFree(image);
        inst.uerr_cod = static_cast<uint16_t>(rc);
        return rc;
    }
    fcb->cmpr_image = image;
    fcb->cmpr_module = module;
    inst.uerr_cod = 0;
    return 0;
}

int16_t getCMPRECres(int16_t filno, FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    uint8_t key[8];
    wr32(key, kCmprecResType);
    wr32(key + 4, kCmprecResNumber);
    uint8_t head[kResHeadBytes] = {};
    inst.uerr_cod = 0;
    if (kvGetResource(filno, key, head, sizeof head, kResExact | kResHeadOnly) == 0 && inst.high_word == 0) {
        if (inst.uerr_cod == 0) inst.uerr_cod = 408;
        return static_cast<int16_t>(inst.uerr_cod);
    }
    inst.high_word = 0;
    if (inst.uerr_cod != 0) return static_cast<int16_t>(inst.uerr_cod);
    const uint32_t length = rd32(head + 8);
    fcb->cmpr_image = kCmprecImageMarker;
    if (length < kCmprecFixed + 1 || length > INT32_MAX) {
        inst.uerr_cod = kBadLength;
        return static_cast<int16_t>(kBadLength);
    }
    auto* image = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(length)));
    if (image == nullptr) {
        inst.uerr_cod = 10;
        return 10;
    }
    const bool read = kvGetResource(filno, key, image, length, kResExact) != 0 && inst.uerr_cod == 0;
    inst.high_word = 0;
    if (!read) {
        kvFree(image);
        if (inst.uerr_cod == 0) inst.uerr_cod = 404;
        return static_cast<int16_t>(inst.uerr_cod);
    }
    CmprecFields f{};
    if (kvCmprecParse(image, length, &f) != 0) {
        kvFree(image);
        kvLogStatus("The compression resource QZ!CMPR holds lengths beyond its record", 0);
        inst.uerr_cod = kBadLength;
        return static_cast<int16_t>(kBadLength);
    }
    fcb->cmpr_image = image;
    CMPREC* module = kvBindCMPREC(f.type, f.version, f.library, f.attribute, f.attribute_length);
    if (module == nullptr) {
        kvFree(image);
        fcb->cmpr_image = kCmprecImageMarker;
        return static_cast<int16_t>(inst.uerr_cod);
    }
    fcb->cmpr_module = module;
    inst.uerr_cod = 0;
    return 0;
}

void retCMPRECres(FCB* fcb)
{
    if (fcb->cmpr_module != nullptr) {
        const int rc = kvUnbindCMPREC(static_cast<CMPREC*>(fcb->cmpr_module));
        if (rc != 0) kvLogStatus("Unexpected error during retCMPRECres", -199 - rc);
        fcb->cmpr_module = nullptr;
    }
    if (fcb->cmpr_image != nullptr && fcb->cmpr_image != kCmprecImageMarker) kvFree(fcb->cmpr_image);
    fcb->cmpr_image = nullptr;
}
