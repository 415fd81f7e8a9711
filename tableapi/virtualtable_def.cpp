// View definitions in the physical table's data file: "QZ!VFLT" written,
// read, parsed and deleted, and "QZ!VTNB", the highest number in use.
// Nothing read from the file is trusted: every length and every item is
// bounded by the resource's own length before it is used.
#include <cstdio>
#include <cstring>
#include <string>

#include "files/header.h"
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableres.h"
#include "tableapi/virtualtable.h"

namespace {

constexpr uint32_t kTopType = 3;
constexpr const char* kTopName = "QZ!VTNB";
constexpr uint8_t kDefMark = 2;
constexpr uint32_t kHead = 5;          // the mark and the kind
constexpr uint32_t kBlockHead = 16;
constexpr uint32_t kEntry = 6;
constexpr uint32_t kOldEntry = 4;
constexpr int32_t kNoResource = 408;
constexpr int32_t kTopSize = 4;
// Types 257..259 written by the low byte only, as older files have them.
constexpr uint16_t kLowTypeBase = 256;
constexpr uint16_t kLowTypeLast = 3;

uint16_t widen_type(uint16_t type)
{
    return type >= 1 && type <= kLowTypeLast ? uint16_t(kLowTypeBase + type) : type;
}

// The terminator of a text starting at at, inside length: its offset, or
// length when there is none.
uint32_t terminator(const uint8_t* data, uint32_t at, uint32_t length)
{
    const void* end = std::memchr(data + at, 0, length - at);
    return end != nullptr ? uint32_t(static_cast<const uint8_t*>(end) - data) : length;
}

// The layout block at data + at in its current form into *out; *used the
// bytes it took in the definition.
int32_t parse_block(const uint8_t* data, uint32_t at, uint32_t length, std::vector<uint8_t>* out,
                    uint32_t* used)
{
    if (length - at < kBlockHead)
        return KVDBRET_BADVIEWDEF;
    const uint8_t* block = data + at;
    const uint64_t stored = rd32(block + 4);
    const uint64_t entries = rd32(block + 12);
    if (stored > length - at || stored < kBlockHead)
        return KVDBRET_BADVIEWDEF;
    const bool current = stored == kBlockHead + kEntry * entries;
    const uint32_t width = current ? kEntry : kOldEntry;
    if (kBlockHead + width * entries > stored)
        return KVDBRET_BADVIEWDEF;
    out->assign(block, block + kBlockHead);
    out->resize(size_t(kBlockHead + kEntry * entries));
    wr32(out->data() + 4, uint32_t(out->size()));
    for (uint64_t e = 0; e < entries; ++e) {
        const uint8_t* from = block + kBlockHead + width * e;
        uint8_t* to = out->data() + kBlockHead + kEntry * e;
        const uint16_t type = current ? rd16(from + 2) : from[2];
        wr16(to, rd16(from));
        wr16(to + 2, widen_type(type));
        to[4] = current ? from[4] : from[3];
        to[5] = 0;
    }
    *used = uint32_t(stored);
    return KVDBRET_OK;
}

// A read of one resource into a resource object (kvdbResourceFree).
int32_t read_resource(void* handle, uint32_t type, uint32_t number, const char* name, uint32_t lock,
                      kvdbResource** out)
{
    kvdbResource* resource = kvdbResourceAlloc(handle, type, number, name);
    if (resource == nullptr)
        return kvdbGetTable(handle) == nullptr ? KVDBRET_NOTABLE : KVDBRET_NOMEMORY;
    const int32_t code = kvdbResourceFind(resource, type, number, lock);
    if (code != KVDBRET_OK && lock == 0) {
        kvdbResourceFree(resource);
        return code;
    }
    *out = resource;
    return code;
}

// Reads definition number: 0 with *def parsed from *resource (freed by the
// caller), or the read's or the parse's code.
int32_t read_def(void* handle, uint32_t number, kvdbResource** resource, kvdbVirtualDef* def)
{
    if (int32_t code = read_resource(handle, KVDB_VIRTUAL_DEF_TYPE, number, KVDB_VIRTUAL_DEF_NAME, 0, resource); code != KVDBRET_OK)
        return code;
    const int32_t code = kvdbVirtualDefParse((*resource)->data, (*resource)->dataLength, def);
    if (code != KVDBRET_OK) {
        kvdbResourceFree(*resource);
        *resource = nullptr;
    }
    return code;
}

// The kind and name of definition number: 0, 408 when absent, or a code.
int32_t def_kind_and_name(void* handle, uint32_t number, uint32_t* kind, std::string* name)
{
    kvdbResource* resource = nullptr;
    kvdbVirtualDef def;
    int32_t code = read_resource(handle, KVDB_VIRTUAL_DEF_TYPE, number, KVDB_VIRTUAL_DEF_NAME, 0, &resource);
    if (code != KVDBRET_OK)
        return code;
    code = kvdbVirtualDefParse(resource->data, resource->dataLength, &def);
    if (code == KVDBRET_OK) {
        *kind = def.kind;
        name->assign(def.name != nullptr ? def.name : "");
    }
    kvdbResourceFree(resource);
    return code;
}

kvdbTable* open_table(void* handle, int32_t* code)
{
    kvdbTable* table = kvdbGetTable(handle);
    *code = table == nullptr ? KVDBRET_NOTABLE : table->isOpen == 0 ? KVDBRET_NOTACTIVE : KVDBRET_OK;
    return *code == KVDBRET_OK ? table : nullptr;
}

// The definition bytes of the view object over the physical table.
int32_t build_def(const kvdbTable* physical, const kvdbTable* view, std::vector<uint8_t>* out)
{
    const auto* filter = static_cast<const kvdbVirtualFilter*>(view->virtualFilter);
    const char* name = view->name != nullptr ? view->name : "";
    const char* text = filter->filterText != nullptr ? filter->filterText : "";
    const uint32_t n = view->dodaCount > 0 ? uint32_t(view->dodaCount) : 0;
    std::vector<uint8_t>& d = *out;
    d.assign(kHead, 0);
    d[0] = kDefMark;
    wr32(d.data() + 1, KVDB_VIRTUAL_VIEW);
    d.insert(d.end(), name, name + std::strlen(name) + 1);
    const size_t block = d.size();
    d.resize(block + kBlockHead + kEntry * size_t(n));
    if (physical->layoutImage != nullptr && physical->layoutLength >= 4)
        std::memcpy(d.data() + block, physical->layoutImage, 4);
    wr32(d.data() + block + 4, kBlockHead + kEntry * n);
    wr32(d.data() + block + 8, n);
    wr32(d.data() + block + 12, n);
    for (uint32_t i = 0; i < n; ++i) {
        const DODA& field = view->doda[i];
        const int32_t size = kvfldsize(field.ftype, field.flen);
        uint8_t* entry = d.data() + block + kBlockHead + kEntry * i;
        wr16(entry, size >= 0 ? uint16_t(size) : field.flen);
        wr16(entry + 2, field.ftype);   // the whole type: 257..259 need both bytes
    }
    for (uint32_t i = 0; i < n; ++i) {
        const char* field = view->doda[i].fsymb != nullptr ? view->doda[i].fsymb : "";
        const size_t length = std::strlen(field);
        if (length > 0xFD)
            return KVDBRET_NAMELONG;
        d.push_back(uint8_t(length + 2));
        d.insert(d.end(), field, field + length + 1);
    }
    d.insert(d.end(), text, text + std::strlen(text) + 1);
    return d.size() > size_t(INT32_MAX) ? KVDBRET_NOMEMORY : KVDBRET_OK;
}

// The number "QZ!VTNB" holds into *top (0 when absent, *present false).
int32_t read_top(void* handle, int32_t* top, bool* present = nullptr)
{
    *top = 0;
    if (present != nullptr)
        *present = false;
    kvdbResource* resource = nullptr;
    const int32_t code = read_resource(handle, kTopType, 0, kTopName, 0, &resource);
    if (code == kNoResource)
        return KVDBRET_OK;
    if (code != KVDBRET_OK)
        return code;
    char text[kTopSize + 1] = {};
    std::memcpy(text, resource->data, resource->dataLength < uint32_t(kTopSize) ? resource->dataLength
                                                                               : size_t(kTopSize));
    kvdbResourceFree(resource);
    int value = 0;
    if (std::sscanf(text, "%03d", &value) == 1)
        *top = value;
    if (present != nullptr)
        *present = true;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbVirtualDefParse(const uint8_t* data, uint32_t length, kvdbVirtualDef* out)
{
    if (data == nullptr || length < kHead || data[0] != kDefMark)
        return KVDBRET_BADVIEWDEF;
    kvdbVirtualDef def;
    def.kind = rd32(data + 1);
    def.name = nullptr;
    def.names = nullptr;
    def.namesLength = def.fieldCount = 0;
    def.filterText = nullptr;
    if (def.kind == KVDB_VIRTUAL_VIEW) {
        uint32_t at = terminator(data, kHead, length);
        if (at == length)
            return KVDBRET_BADVIEWDEF;
        def.name = reinterpret_cast<const char*>(data + kHead);
        uint32_t used = 0;
        if (int32_t code = parse_block(data, at + 1, length, &def.layout, &used); code != KVDBRET_OK)
            return code;
        at += 1 + used;
        def.fieldCount = rd32(def.layout.data() + 8);
        def.names = data + at;
        for (uint64_t f = 0; f < def.fieldCount; ++f) {
            const uint32_t item = at < length ? data[at] : 0;
            // an item holds its size byte, the name and the terminator
            if (item < 2 || item > length - at || data[at + item - 1] != 0)
                return KVDBRET_BADVIEWDEF;
            at += item;
        }
        def.namesLength = uint32_t(def.names - data) <= at ? at - uint32_t(def.names - data) : 0;
        if (at >= length || terminator(data, at, length) == length)
            return KVDBRET_BADVIEWDEF;
        def.filterText = reinterpret_cast<const char*>(data + at);
    }
    *out = std::move(def);
    return KVDBRET_OK;
}

int32_t kvdbGetVirtualDefTop(void* handle, uint32_t* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    int32_t top = 0;
    const int32_t code = read_top(handle, &top);
    *out = uint32_t(top);
    return code;
}

int32_t kvdbSetVirtualDefTop(void* handle, int32_t n)
{
    if (n < -1 || n > KVDB_VIRTUAL_DEF_LAST)
        return KVDBRET_BADARG;
    char text[kTopSize] = {};
    std::snprintf(text, sizeof text, "%03d", int(n));
    kvdbResource* resource = nullptr;
    int32_t code = read_resource(handle, kTopType, 0, kTopName, 1, &resource);
    if (resource == nullptr)
        return code;
    if (code == kNoResource)
        code = kvdbResourceAdd(resource, text, kTopSize);
    else if (code == KVDBRET_OK)
        code = kvdbResourceUpdate(resource, text, kTopSize);
    const int32_t freed = kvdbResourceFree(resource);
    return code != KVDBRET_OK ? code : freed;
}

int32_t kvdbVirtualTableWriteDef(void* physicalHandle, void* viewHandle)
{
    int32_t code = KVDBRET_OK;
    kvdbTable* physical = open_table(physicalHandle, &code);
    kvdbTable* view = kvdbGetTable(viewHandle);
    if (physical == nullptr)
        return code;
    if (view == nullptr || view->virtualFilter == nullptr)
        return KVDBRET_BADARG;
    int32_t top = 0;
    bool present = false;
    if ((code = read_top(physical, &top, &present)) != KVDBRET_OK)
        return code;
    if (top > KVDB_VIRTUAL_DEF_LAST)
        return KVDBRET_BADVIEWDEF;
    int32_t number = -1;
    for (int32_t i = 0; i <= top; ++i) {
        uint32_t kind = 0;
        std::string name;
        code = def_kind_and_name(physical, uint32_t(i), &kind, &name);
        if (code == kNoResource) {
            number = i;
            continue;
        }
        if (code != KVDBRET_OK)
            return code;
        if (kind != KVDB_VIRTUAL_VIEW)
            return KVDBRET_NOTSUPPORTED;
        if (view->name != nullptr && name == view->name)
            return KVDBRET_DUPNAME;
    }
    if (number < 0) {
        if (top + 1 > KVDB_VIRTUAL_DEF_LAST)
            return KVDBRET_NOVIEWNUMBER;
        number = top + 1;
    }
    std::vector<uint8_t> data;
    if ((code = build_def(physical, view, &data)) != KVDBRET_OK)
        return code;
    // a number taken below the top leaves it; the first one writes it
    if ((number > top || !present) && (code = kvdbSetVirtualDefTop(physical, number)) != KVDBRET_OK)
        return code;
    kvdbResource* resource = kvdbResourceAlloc(physical, KVDB_VIRTUAL_DEF_TYPE, uint32_t(number), KVDB_VIRTUAL_DEF_NAME);
    if (resource == nullptr)
        return KVDBRET_NOMEMORY;
    code = kvdbResourceAdd(resource, data.data(), int32_t(data.size()));
    kvdbResourceFree(resource);
    if (code == KVDBRET_OK)
        view->virtualNumber = uint32_t(number);
    return code;
}

int32_t kvdbVirtualTableRemoveDef(void* handle, uint32_t number)
{
    int32_t code = KVDBRET_OK;
    kvdbTable* physical = open_table(handle, &code);
    if (physical == nullptr)
        return kvdbSessionFail(handle, code);
    kvdbResource* resource = kvdbResourceAlloc(physical, KVDB_VIRTUAL_DEF_TYPE, number, KVDB_VIRTUAL_DEF_NAME);
    if (resource == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NOMEMORY);
    code = kvdbResourceDelete(resource);
    kvdbResourceFree(resource);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    int32_t top = 0;
    if ((code = read_top(physical, &top)) != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    if (top != int32_t(number))
        return KVDBRET_OK;
    int32_t highest = -1;
    for (int32_t i = int32_t(number) - 1; i >= 0 && highest < 0; --i) {
        kvdbResource* found = nullptr;
        code = read_resource(physical, KVDB_VIRTUAL_DEF_TYPE, uint32_t(i), KVDB_VIRTUAL_DEF_NAME, 0, &found);
        if (code == KVDBRET_OK) {
            kvdbResourceFree(found);
            highest = i;
        } else if (code != kNoResource) {
            return kvdbSessionFail(handle, code);
        }
    }
    return kvdbSessionFail(handle, kvdbSetVirtualDefTop(physical, highest));
}

int32_t kvdbVirtualTableReadDef(void* handle, uint32_t number, uint32_t* kind, void** filter)
{
    if (kvdbGetTable(handle) == nullptr)
        return KVDBRET_NOTABLE;
    if (kind == nullptr || filter == nullptr)
        return KVDBRET_NULLARG;
    kvdbResource* resource = nullptr;
    kvdbVirtualDef def;
    if (int32_t code = read_def(handle, number, &resource, &def); code != KVDBRET_OK)
        return code;
    int32_t code = KVDBRET_OK;
    void* made = nullptr;
    if (def.kind == KVDB_VIRTUAL_VIEW) {
        auto* view = static_cast<kvdbVirtualFilter*>(kvdbVirtualFilterNew(def.name));
        if (view == nullptr || (def.filterText[0] != '\0' &&
                                (view->filterText = kvdbStrDup(def.filterText)) == nullptr))
            code = KVDBRET_NOMEMORY;
        made = view;
    }
    kvdbResourceFree(resource);
    if (code != KVDBRET_OK) {
        kvdbVirtualFilterFree(made);
        return code;
    }
    *kind = def.kind;
    *filter = made;
    return KVDBRET_OK;
}

int32_t kvdbVirtualDefGetName(kvdbResource* resource, char* buffer, int32_t size)
{
    if (resource == nullptr || kvdbHandleKindWord(resource) != KVDB_KIND_RESOURCE ||
        resource->data == nullptr || resource->dataLength == 0)
        return KVDBRET_BADMODE;
    if (buffer == nullptr)
        return KVDBRET_NULLARG;
    kvdbVirtualDef def;
    if (int32_t code = kvdbVirtualDefParse(resource->data, resource->dataLength, &def); code != KVDBRET_OK)
        return code;
    if (def.kind != KVDB_VIRTUAL_VIEW)
        return KVDBRET_NOTSUPPORTED;
    const size_t length = std::strlen(def.name);
    if (size < 0 || length >= size_t(size))
        return KVDBRET_SMALLBUF;
    std::memcpy(buffer, def.name, length + 1);
    return KVDBRET_OK;
}
