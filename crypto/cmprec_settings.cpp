// The instance's default compression for new files (kvSETCOMPRESS), its
// save and restore around maintenance operations, and the list of distinct
// "QZ!CMPR" images.
//
// Invariants: compress_attr is null exactly when compress_attr_length is 0;
// compress_attr_owned is 1 only for a copy made here (freed when replaced
// and at engine stop); compress_library is always terminated within its 255
// bytes.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "crypto/cmprec.h"
#include "crypto/secure_zero.h"
#include "files/header.h"

namespace {

// Logged as 946.
constexpr int32_t kSettingLogCode = -1145;

int16_t refuse(const char* message, uint16_t cause)
{
    EngineInstanceState& inst = kvCur();
    kvLogStatus(message, kSettingLogCode);
    inst.sysiocod = cause;
    inst.uerr_cod = COMPRESS_ERR;
    return static_cast<int16_t>(COMPRESS_ERR);
}

void free_owned_attribute(EngineInstanceState& inst)
{
    if (inst.compress_attr_owned) kvFree(inst.compress_attr);
    inst.compress_attr = nullptr;
    inst.compress_attr_owned = 0;
    inst.compress_attr_length = 0;
}

}  // namespace

int16_t kvSETCOMPRESS(uint32_t type, uint32_t version, const char* library, const char* attribute,
                      uint32_t attribute_length)
{
    EngineInstanceState& inst = kvCur();
    const bool named = library != nullptr && library[0] != '\0';
    if (type != kCompressZlib && type != kCompressRunLength && !named)
        return refuse("Compression DLL required for non-zlib support", 1);
    if (version < 1) return refuse("Compression version numbers >= 1", 2);
    if ((attribute == nullptr && attribute_length != 0) || (attribute != nullptr && attribute_length < 1))
        return refuse("Compression attrstr and attrlen are inconsistent", 3);
    char* copy = nullptr;
    if (attribute != nullptr) {
        if (attribute_length > INT32_MAX) return refuse("Compression attrstr and attrlen are inconsistent", 3);
        copy = static_cast<char*>(kvAlloc(static_cast<int32_t>(attribute_length)));
        if (copy == nullptr) return refuse("Could not allocate dedicated attrstr in kvSETCOMPRESS", 38);
        std::memcpy(copy, attribute, attribute_length);
    }
    inst.compress_type = type;
    inst.compress_version = version;
    free_owned_attribute(inst);
    inst.compress_attr = copy;
    inst.compress_attr_owned = copy != nullptr ? 1 : 0;
    inst.compress_attr_length = copy != nullptr ? attribute_length : 0;
    std::memset(inst.compress_library, 0, sizeof inst.compress_library);
    // a longer name is cut to the field, as the resource stores it
    if (named) std::strncpy(inst.compress_library, library, sizeof inst.compress_library - 1);
    inst.uerr_cod = 0;
    return 0;
}

int16_t kvCompressSave(CompressSave* save)
{
    if (save == nullptr) return 540;
    EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst == nullptr) return 516;
    std::memset(save, 0, sizeof *save);
    const uint32_t attr = inst->compress_attr != nullptr ? inst->compress_attr_length : 0;
    auto* block = static_cast<char*>(kvAlloc(static_cast<int32_t>(attr + kCmprecLibraryBytes)));
    if (block == nullptr) return 82;
    save->block = block;
    if (attr != 0) {
        std::memcpy(block, inst->compress_attr, attr);
        save->attribute = block;
    }
    char* library = block + attr;
    std::memcpy(library, inst->compress_library, kCmprecLibraryBytes);
    library[kCmprecLibraryBytes - 1] = '\0';
    if (library[0] != '\0') save->library = library;
    save->type = inst->compress_type;
    save->version = inst->compress_version;
    save->attribute_length = attr;
    return 0;
}

int16_t kvCompressSaveSet(const uint8_t* image, CompressSave* save)
{
    if (image == nullptr || save == nullptr) return 540;
    if (kvGetCurrentInstance() == nullptr) return 516;
    CmprecFields f{};
    // an image that came from this process is whole; a stored one was read
    // with its own length, so its total length is what bounds it
    int16_t rc = kvCmprecParse(image, rd32(image + 24), &f);
    if (rc != 0) return rc;
    rc = kvCompressSave(save);
    if (rc != 0) return rc;
    rc = kvSETCOMPRESS(f.type, f.version, f.library, f.attribute, f.attribute_length);
    if (rc != 0) {
        kvSETCOMPRESS(save->type, save->version, save->library, save->attribute, save->attribute_length);
        kvCompressRestore(save, 0);
        return rc;
    }
    return 0;
}

void kvCompressRestore(CompressSave* save, int restore)
{
    if (save == nullptr) return;
    if (restore && save->block != nullptr)
        kvSETCOMPRESS(save->type, save->version, save->library, save->attribute, save->attribute_length);
    kvFree(save->block);
    std::memset(save, 0, sizeof *save);
}

uint32_t kvAddCompressionResourceEntry(const uint8_t* image)
{
    EngineInstanceState& inst = kvCur();
    auto failed = [&inst]() -> uint32_t {
        kvLogStatus("Could not add new compression resource list entry", 0);
        inst.uerr_cod = 10;
        return 0;
    };
    if (image == nullptr) return failed();
    const uint32_t total = rd32(image + 24);
    if (total < kCmprecFixed + 1 || total > INT32_MAX) return failed();
    for (uint32_t i = 0; i < inst.cmpr_image_count; ++i) {
        const uint8_t* listed = inst.cmpr_images[i];
        if (rd32(listed + 24) == total && std::memcmp(listed, image, total) == 0) return i + 1;
    }
    if (inst.cmpr_image_count == inst.cmpr_image_space) {
        const uint32_t space = inst.cmpr_image_space + 4;
        auto* grown = static_cast<uint8_t**>(kvAlloc(static_cast<int32_t>(space * sizeof(uint8_t*))));
        if (grown == nullptr) return failed();
        if (inst.cmpr_image_count != 0)
            std::memcpy(grown, inst.cmpr_images, inst.cmpr_image_count * sizeof(uint8_t*));
        kvFree(inst.cmpr_images);
        inst.cmpr_images = grown;
        inst.cmpr_image_space = space;
    }
    auto* copy = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(total)));
    if (copy == nullptr) return failed();
    std::memcpy(copy, image, total);
    inst.cmpr_images[inst.cmpr_image_count++] = copy;
    return inst.cmpr_image_count;
}

void kvCompressStop()
{
    EngineInstanceState& inst = kvCur();
    free_owned_attribute(inst);
    for (uint32_t i = 0; i < inst.cmpr_image_count; ++i) kvFree(inst.cmpr_images[i]);
    kvFree(inst.cmpr_images);
    inst.cmpr_images = nullptr;
    inst.cmpr_image_count = 0;
    inst.cmpr_image_space = 0;
    // it may hold the last record read of an encrypted file
    if (inst.decompress_buffer != nullptr) kvSecureZero(inst.decompress_buffer, inst.decompress_size);
    kvFree(inst.decompress_buffer);
    inst.decompress_buffer = nullptr;
    inst.decompress_size = 0;
}
