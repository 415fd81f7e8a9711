// Per-file-name settings (kvFileNameSettings) and their readers.
#include "base/file_settings.h"

#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/libload.h"
#include "base/names.h"
#include "files/fcb.h"
#include "files/filehelpers.h"
#include "files/header.h"

namespace {

// Names and patterns match case-blind, with '\' equal to '/'.
constexpr int32_t kMatchFlags = 2;
constexpr int16_t kNoInstanceErr = 47;

// ---- the array -----------------------------------------------------------

// The first entry of the type whose name or pattern matches name, or null.
FileSetting* find_entry(EngineInstanceState& inst, const char* name, int32_t type)
{
    for (uint32_t i = 0; i < inst.file_settings_count; ++i) {
        FileSetting& e = inst.file_settings[i];
        if (e.type == type && kvFileNameMatch(e.name, name, kMatchFlags) == 0) return &e;
    }
    return nullptr;
}

// A slot for a new entry: a free one when the array is full and more than
// a tenth of it is free, else one appended (the array grows by 8 entries).
FileSetting* new_slot(EngineInstanceState& inst)
{
    if (inst.file_settings_count == inst.file_settings_capacity &&
        inst.file_settings_free * 10 > inst.file_settings_capacity) {
        for (uint32_t i = 0; i < inst.file_settings_count; ++i) {
            if (inst.file_settings[i].type == kSettingFreeType) {
                --inst.file_settings_free;
                return &inst.file_settings[i];
            }
        }
    }
    int32_t capacity = static_cast<int32_t>(inst.file_settings_capacity);
    void* array = inst.file_settings;
    const int32_t at = kvappendslot(&capacity, &inst.file_settings_count, &array,
                                    sizeof(FileSetting), static_cast<int32_t>(kSettingGrowth));
    inst.file_settings = static_cast<FileSetting*>(array);
    inst.file_settings_capacity = static_cast<uint32_t>(capacity);
    return at < 0 ? nullptr : &inst.file_settings[at];
}

// The name as the settings see it: up to a '|' (a mirror name follows) and
// at most the longest file name; false when it is longer.
bool primary_part(const char* name, char (&out)[kFcbNameBytes])
{
    const char* bar = std::strchr(name, '|');
    const size_t length = bar != nullptr ? static_cast<size_t>(bar - name) : std::strlen(name);
    if (length >= sizeof out) return false;
    std::memcpy(out, name, length);
    out[length] = '\0';
    return true;
}

void copy_name(char* to, const char* from)
{
    const size_t length = std::min<size_t>(std::strlen(from), kSettingNameMax);
    std::memcpy(to, from, length);
    to[length] = '\0';
}

int16_t add_entry(EngineInstanceState& inst, const char* name, uint32_t a, uint32_t b,
                  int32_t type, int32_t action)
{
    if (std::strlen(name) > static_cast<size_t>(kSettingNameMax)) return BAD_ARG_ERR;
    if ((action & kSetNoPattern) && kvIsPattern(name) != 0) return BAD_ARG_ERR;
    FileSetting* e = new_slot(inst);
    if (e == nullptr) return SETTING_ROOM_ERR;
    e->pointer_value = 0;
    e->a = a;
    e->b = b;
    e->type = type;
    copy_name(e->name, name);
    return 0;
}

bool uses_name(int32_t action)
{
    return action != kSetEnumerate && action != kSetFindByA;
}

}  // namespace

int16_t kvFileNameSettings(char* name, uint32_t* a, uint32_t* b, const void* unused,
                           int32_t type, int32_t action)
{
    (void)unused;
    if (kvGetCurrentInstance() == nullptr) return kNoInstanceErr;
    EngineInstanceState& inst = kvCur();
    uint32_t zero_a = 0;
    uint32_t zero_b = 0;
    uint32_t* pa = a != nullptr ? a : &zero_a;
    uint32_t* pb = b != nullptr ? b : &zero_b;
    if ((action & kSetFind) && (inst.runflags & kSettingsLocked)) return SETTING_NONE_ERR;
    if (name == nullptr) return NULL_ARG_ERR;

    char own[kFcbNameBytes];
    if (uses_name(action) && !primary_part(name, own)) {
        // no file has such a name: an add is refused, a search finds nothing
        const int32_t base = action & ~kSetNoPattern;
        if (base == kSetAdd || base == kSetAdd3) return BAD_ARG_ERR;
        return ((action & kSetFind) || action == kSetRetype) ? SETTING_NONE_ERR : 0;
    }

    switch (action & ~kSetNoPattern) {
    case kSetAdd:
    case kSetAdd3:
        return add_entry(inst, own, *pa, *pb, type, action);
    default:
        break;
    }

    if (action & kSetFind) {
        FileSetting* e = find_entry(inst, own, type);
        if (e == nullptr) return SETTING_NONE_ERR;
        switch (action) {
        case kSetFind:
            *pa = e->a;
            *pb = e->b;
            break;
        case kSetStoreAB:
            e->a = *pa;
            e->b = *pb;
            break;
        case kSetStoreA:
            e->a = *pa;
            break;
        case kSetStoreB:
            e->b = *pb;
            break;
        case kSetStorePointer:
            e->pointer_value = reinterpret_cast<uintptr_t>(a);
            break;
        case kSetGetPointer:
            if (a != nullptr) std::memcpy(a, &e->pointer_value, sizeof e->pointer_value);
            *pb = e->a;
            break;
        default:
            e->type = kSettingFreeType;
            std::memset(e->name, 0, sizeof e->name);
            ++inst.file_settings_free;
            break;
        }
        return 0;
    }

    switch (action) {
    case kSetEnumerate:
        for (uint32_t i = *pa; i < inst.file_settings_count; ++i) {
            const FileSetting& e = inst.file_settings[i];
            if (e.type != type) continue;
            *pa = i;
            copy_name(name, e.name);
            *pb = e.a;
            return 0;
        }
        return SETTING_NONE_ERR;
    case kSetFindByA:
        for (uint32_t i = 0; i < inst.file_settings_count; ++i) {
            const FileSetting& e = inst.file_settings[i];
            if (e.type != type || e.a != *pa) continue;
            copy_name(name, e.name);
            return 0;
        }
        return SETTING_NONE_ERR;
    case kSetRetype: {
        bool any = false;
        for (uint32_t i = 0; i < inst.file_settings_count; ++i) {
            FileSetting& e = inst.file_settings[i];
            if (e.type != type || kvFileNameMatch(e.name, own, kMatchFlags) != 0) continue;
            e.type = static_cast<int32_t>(*pa);
            any = true;
        }
        return any ? 0 : SETTING_NONE_ERR;
    }
    default:
        return 0;
    }
}

int16_t kvAddFileSetting(char* name, uint32_t* a, uint32_t* b, int32_t type, int32_t action)
{
    return kvFileNameSettings(name, a, b, nullptr, type, action);
}

void kvReleaseInstanceSettings(EngineInstanceState* inst)
{
    if (inst == nullptr) return;
    kvHeapFreeAndNull(&inst->file_settings);
    inst->file_settings_capacity = inst->file_settings_count = inst->file_settings_free = 0;
    if (inst->temp_directory_owned != 0) kvHeapFreeAndNull(&inst->temp_directory);
    inst->temp_directory = nullptr;
    inst->temp_directory_owned = 0;
}

// ---- readers -----------------------------------------------------------------

namespace {

// Action 4 of the type for a name the readers are handed as constant text
// (the call only reads it): 0 found, with A and B out.
int16_t find_ab(const char* name, int32_t type, uint32_t* a, uint32_t* b)
{
    if (name == nullptr || kvGetCurrentInstance() == nullptr) return SETTING_NONE_ERR;
    return kvFileNameSettings(const_cast<char*>(name), a, b, nullptr, type, kSetFind);
}

bool is_index(const FCB* fcb)
{
    return fcb != nullptr && hdr_filetype(fcb) == 1;
}

}  // namespace

int32_t kvFileSettingPages(const FCB* fcb, const char* name)
{
    if (is_index(fcb)) return 0;
    const EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst == nullptr || inst->data_buffer_share == 0 || inst->page_size <= 0) return 0;
    uint32_t a = 0;
    if (find_ab(name, 1, &a, nullptr) != 0) return 0;
    const int32_t bytes = static_cast<int32_t>(a);
    return bytes >= 1 ? bytes / inst->page_size : 0;
}

int32_t kvFileSetting3(const FCB* fcb, const char* name)
{
    if (is_index(fcb)) return 0;
    uint32_t a = 0;
    return find_ab(name, 3, &a, nullptr) == 0 && a != 0 ? 1 : 0;
}

uint32_t kvFileSetting9(const char* name, uint32_t* out)
{
    uint32_t local = 0;
    uint32_t* b = out != nullptr ? out : &local;
    *b = 0;
    uint32_t a = 0;
    if (find_ab(name, 9, &a, b) != 0) return 0;
    return a != 0 ? a : 0xFFFFFFFFu;
}

int32_t kvFileSetting12(const char* name)
{
    uint32_t a = 0;
    return find_ab(name, 12, &a, nullptr) == 0 && a != 0 ? 1 : 0;
}

int32_t kvFileSetting15(const char* name)
{
    uint32_t a = 0;
    return find_ab(name, 15, &a, nullptr) == 0 && a != 0 ? 2 : 0;
}

int32_t kvFileSetting19(const char* name)
{
    return find_ab(name, 19, nullptr, nullptr) == 0 ? 1 : 0;
}

int32_t kvFileSetting20(const char* name)
{
    return find_ab(name, 20, nullptr, nullptr) == 0 ? 1 : 0;
}
