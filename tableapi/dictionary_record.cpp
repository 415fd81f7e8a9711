// The record level of a dictionary: field values by number, finds, walks
// of a kind, entries parsed from and written into the record, and UIDs.
// Texts are written zero-padded; a read takes a text up to its first zero
// byte and never past the field's length, so a damaged record gives a
// shorter text, not bytes of the next field.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary_internal.h"
#include "tableapi/fields.h"
#include "tableapi/names.h"
#include "tableapi/record.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"
#include "tableapi/session.h"
#include "tableapi/slots.h"
#include "tableapi/table.h"

namespace {

constexpr int32_t kNotSupported = 454;
constexpr const char* kPhysicalField = "PHY_NAME";
constexpr const char* kMirrorExtension = ".ext";
constexpr size_t kPathRoom = 256;

int32_t fail(kvdbDictionary* d, int32_t code)
{
    return kvdbSessionFail(d->session, code);
}

int32_t slot_of(kvdbDictionary* d, int32_t field, RecordFieldSlot** slot)
{
    kvdbRecord* record = nullptr;
    kvdbTable* table = nullptr;
    return kvdbRecordFieldAccess(d->record, field, &record, &table, slot);
}

bool type_matches(uint32_t stored, uint32_t wanted)
{
    return wanted <= 0xFFFF ? (stored & 0xFFFF) == wanted : stored == wanted;
}

// Reads forward from the current record (first: the record read) until an
// entry of the type and status: 0; 101 at the end; a read's code.
int32_t seek_type(kvdbDictionary* d, int32_t code, uint32_t type, uint32_t status)
{
    while (code == KVDBRET_OK) {
        uint32_t t = 0, s = 0;
        code = kvdbDictionaryGetNumber(d, kvdbDictFieldType, &t);
        if (code == KVDBRET_OK)
            code = kvdbDictionaryGetNumber(d, kvdbDictFieldStatus, &s);
        if (code != KVDBRET_OK || (type_matches(t, type) && s == status))
            return code;
        code = kvdbRecordNext(d->record);
    }
    return code;
}

// The mirror part "dir/name.ext" split into directory and base name.
void split_mirror(const char* part, kvdbDictEntry* entry)
{
    const std::string text = part;
    const size_t slash = text.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? std::string() : text.substr(0, slash);
    std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
    if (const size_t dot = base.find_last_of('.'); dot != std::string::npos)
        base.resize(dot);
    kvdbDictCopy(entry->mirrorName, sizeof entry->mirrorName, base.c_str());
    kvdbDictCopy(entry->mirrorPath, sizeof entry->mirrorPath, directory.c_str());
}

struct TextField {
    int32_t field;
    size_t offset;
    size_t size;
};
#define KV_DICT_TEXT(f, m) {f, offsetof(kvdbDictEntry, m), sizeof(kvdbDictEntry::m)}
constexpr TextField kTexts[] = {
    KV_DICT_TEXT(kvdbDictFieldName, name),
    KV_DICT_TEXT(kvdbDictFieldLink, link),
    KV_DICT_TEXT(kvdbDictFieldPath, path),
    KV_DICT_TEXT(kvdbDictFieldSuperExt, superExtension),
    KV_DICT_TEXT(kvdbDictFieldDataExt, dataExtension),
    KV_DICT_TEXT(kvdbDictFieldIndexExt, indexExtension),
    KV_DICT_TEXT(kvdbDictFieldOwner, owner),
};
#undef KV_DICT_TEXT

struct NumberField {
    int32_t field;
    size_t offset;
};
constexpr NumberField kNumbers[] = {
    {kvdbDictFieldType, offsetof(kvdbDictEntry, type)},
    {kvdbDictFieldStatus, offsetof(kvdbDictEntry, status)},
    {kvdbDictFieldLinkNumber, offsetof(kvdbDictEntry, linkNumber)},
    {kvdbDictFieldVersion, offsetof(kvdbDictEntry, version)},
    {kvdbDictFieldCounter, offsetof(kvdbDictEntry, counter)},
    {kvdbDictFieldUid, offsetof(kvdbDictEntry, uid)},
};

} // namespace

bool kvdbDictHasPhysicalField(kvdbDictionary* dictionary)
{
    const char* name = kvdbFieldGetName(kvdbFieldGet(dictionary->table, kvdbDictFieldPhysical));
    return name != nullptr && std::strcmp(name, kPhysicalField) == 0;
}

void kvdbDictCopy(char* buffer, size_t size, const char* text)
{
    if (size == 0)
        return;
    const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n > 0)
        std::memcpy(buffer, text, n);
    buffer[n] = 0;
}

int32_t kvdbDictNameFits(const char* name)
{
    return name != nullptr && std::strlen(name) >= kvdbDictNameLength ? KVDBRET_NAMELONG
                                                                       : KVDBRET_OK;
}

int32_t kvdbDictionarySetText(kvdbDictionary* dictionary, int32_t field, const char* text)
{
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    RecordFieldSlot* slot = nullptr;
    int32_t code = slot_of(dictionary, field, &slot);
    const char* value = text != nullptr ? text : "";
    const size_t length = std::strlen(value);
    // a text filling its field leaves no room for the zero that ends it
    if (code == KVDBRET_OK && length >= size_t(std::max(slot->definedLength, 0)))
        code = KVDBRET_NAMELONG;
    if (code == KVDBRET_OK)
        code = kvdbSlotPutString(slot, reinterpret_cast<const uint8_t*>(value), int32_t(length), 0,
                                 0, false);
    if (code != KVDBRET_OK)
        return fail(dictionary, code);
    slot->changed = 1;
    dictionary->record->isChanged = 1;
    return KVDBRET_OK;
}

int32_t kvdbDictionarySetNumber(kvdbDictionary* dictionary, int32_t field, uint32_t value)
{
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    RecordFieldSlot* slot = nullptr;
    int32_t code = slot_of(dictionary, field, &slot);
    if (code == KVDBRET_OK)
        code = kvdbSlotPutSigned(slot, int32_t(value));   // KV_INT4 holds the word
    if (code != KVDBRET_OK)
        return fail(dictionary, code);
    slot->changed = 1;
    dictionary->record->isChanged = 1;
    return KVDBRET_OK;
}

int32_t kvdbDictionaryGetText(kvdbDictionary* dictionary, int32_t field, char* buffer, int32_t size)
{
    if (dictionary == nullptr || buffer == nullptr)
        return KVDBRET_NULLARG;
    if (size < 1)
        return fail(dictionary, KVDBRET_SMALLBUF);
    buffer[0] = 0;
    RecordFieldSlot* slot = nullptr;
    if (int32_t code = slot_of(dictionary, field, &slot); code != KVDBRET_OK)
        return fail(dictionary, code);
    if (slot->data == nullptr)
        return KVDBRET_OK;
    const int32_t room = std::min(std::max(slot->definedLength, 0), size - 1);
    const auto* bytes = static_cast<const uint8_t*>(slot->data);
    const void* zero = std::memchr(bytes, 0, size_t(room));
    const size_t n = zero != nullptr ? size_t(static_cast<const uint8_t*>(zero) - bytes) : size_t(room);
    std::memcpy(buffer, bytes, n);
    buffer[n] = 0;
    return KVDBRET_OK;
}

int32_t kvdbDictionaryGetNumber(kvdbDictionary* dictionary, int32_t field, uint32_t* value)
{
    if (dictionary == nullptr || value == nullptr)
        return KVDBRET_NULLARG;
    RecordFieldSlot* slot = nullptr;
    int32_t code = slot_of(dictionary, field, &slot);
    int32_t word = 0;
    if (code == KVDBRET_OK)
        code = kvdbSlotGetSigned(slot, &word);
    if (code == KVDBRET_OK)
        *value = uint32_t(word);
    return code != KVDBRET_OK ? fail(dictionary, code) : KVDBRET_OK;
}

int32_t kvdbDictionaryClearRecord(kvdbDictionary* dictionary)
{
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    return fail(dictionary, kvdbRecordClear(dictionary->record));
}

int32_t kvdbDictionaryWriteRecord(kvdbDictionary* dictionary)
{
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    return fail(dictionary, kvdbRecordWrite(dictionary->record));
}

int32_t kvdbDictionaryFind(kvdbDictionary* dictionary, uint32_t type, uint32_t status, const char* name)
{
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    kvdbDictionary* d = dictionary;
    int32_t code = kvdbRecordClear(d->record);
    if (code == KVDBRET_OK)
        code = kvdbRecordSetIndex(d->record, kvdbDictIndexName);
    if (code == KVDBRET_OK)
        code = kvdbDictionarySetNumber(d, kvdbDictFieldType, type);
    if (code == KVDBRET_OK)
        code = kvdbDictionarySetNumber(d, kvdbDictFieldStatus, status);
    if (code == KVDBRET_OK)
        code = kvdbDictionarySetText(d, kvdbDictFieldName, name);
    if (code == KVDBRET_OK)
        code = kvdbRecordFind(d->record, KVDB_FIND_EQ);
    return fail(d, code);
}

int32_t kvdbDictionaryFindUid(kvdbDictionary* dictionary, uint32_t uid)
{
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    kvdbDictionary* d = dictionary;
    int32_t code = kvdbRecordSetIndex(d->record, kvdbDictIndexUid);
    if (code == KVDBRET_OK)
        code = kvdbRecordClear(d->record);
    if (code == KVDBRET_OK)
        code = kvdbDictionarySetNumber(d, kvdbDictFieldUid, uid);
    if (code == KVDBRET_OK)
        code = kvdbRecordFind(d->record, KVDB_FIND_EQ);
    return fail(d, code);
}

int32_t kvdbDictionaryDeleteEntry(kvdbDictionary* dictionary, uint32_t type, uint32_t status,
                                  const char* name)
{
    int32_t code = kvdbDictionaryFind(dictionary, type, status, name);
    if (code == KVDBRET_OK)
        code = fail(dictionary, kvdbRecordDelete(dictionary->record));
    return code;
}

int32_t kvdbDictionaryDeleteByUid(kvdbDictionary* dictionary, uint32_t uid)
{
    int32_t code = kvdbDictionaryFindUid(dictionary, uid);
    if (code == KVDBRET_OK)
        code = fail(dictionary, kvdbRecordDelete(dictionary->record));
    return code;
}

int32_t kvdbDictionaryFirstOfType(kvdbDictionary* dictionary, uint32_t type, uint32_t status)
{
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    int32_t code = kvdbRecordSetIndex(dictionary->record, kvdbDictIndexName);
    if (code == KVDBRET_OK)
        code = kvdbRecordFirst(dictionary->record);
    return fail(dictionary, seek_type(dictionary, code, type, status));
}

int32_t kvdbDictionaryNextOfType(kvdbDictionary* dictionary, uint32_t type, uint32_t status)
{
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    return fail(dictionary, seek_type(dictionary, kvdbRecordNext(dictionary->record), type, status));
}

int32_t kvdbDictionaryCount(kvdbDictionary* dictionary, uint32_t type, uint32_t status)
{
    if (dictionary == nullptr)
        return -1;
    int32_t count = 0;
    int32_t code = kvdbDictionaryFirstOfType(dictionary, type, status);
    for (; code == KVDBRET_OK; code = kvdbDictionaryNextOfType(dictionary, type, status))
        ++count;
    return code == kvdbDictNotFound ? count : -1;
}

// Record sets on DICTLINK come with the record sets: until then callers
// scan the entries of the type.
int32_t kvdbDictionarySetOnLink(kvdbDictionary* dictionary, uint32_t type, uint32_t status,
                                const char* link)
{
    (void)type, (void)status, (void)link;
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    kvSetUserError(kNotSupported);
    return kNotSupported;
}

int32_t kvdbDictionarySetOff(kvdbDictionary* dictionary)
{
    return dictionary == nullptr ? KVDBRET_NULLARG : KVDBRET_OK;
}

int32_t kvdbDictionaryReadEntry(kvdbDictionary* dictionary, kvdbDictEntry* entry)
{
    if (dictionary == nullptr || entry == nullptr)
        return KVDBRET_NULLARG;
    kvdbDictionary* d = dictionary;
    kvdbDictEntry e = {};
    auto* bytes = reinterpret_cast<unsigned char*>(&e);
    int32_t code = KVDBRET_OK;
    for (const NumberField& n : kNumbers) {
        if (code == KVDBRET_OK)
            code = kvdbDictionaryGetNumber(d, n.field, reinterpret_cast<uint32_t*>(bytes + n.offset));
    }
    for (const TextField& t : kTexts) {
        if (code == KVDBRET_OK)
            code = kvdbDictionaryGetText(d, t.field, reinterpret_cast<char*>(bytes + t.offset),
                                         int32_t(t.size));
    }
    if (code == KVDBRET_OK && kvdbDictHasPhysicalField(d))
        code = kvdbDictionaryGetText(d, kvdbDictFieldPhysical, e.physicalName, sizeof e.physicalName);
    if (code != KVDBRET_OK)
        return code;
    if (e.physicalName[0] == 0)
        std::memcpy(e.physicalName, e.name, sizeof e.name);
    if (char* bar = std::strrchr(e.path, '|'); bar != nullptr) {
        *bar = 0;
        split_mirror(bar + 1, &e);
    }
    *entry = e;
    return KVDBRET_OK;
}

int32_t kvdbDictionaryWriteEntry(kvdbDictionary* dictionary, const kvdbDictEntry* entry)
{
    if (dictionary == nullptr || entry == nullptr)
        return KVDBRET_NULLARG;
    kvdbDictionary* d = dictionary;
    kvdbDictEntry e = *entry;
    const bool physical = kvdbDictHasPhysicalField(d);
    if (!physical && std::strcmp(e.physicalName, e.name) != 0)
        return fail(d, KVDBRET_OLDDICT);
    if (e.mirrorName[0] != 0 || e.mirrorPath[0] != 0) {
        std::string path = std::string(e.path) + "|";
        if (e.mirrorPath[0] != 0) {
            path += e.mirrorPath;
            const char separator = kvdbGetPathSeparator(d->session);
            if (path.back() != separator && path.back() != '/')
                path += separator;
        }
        path += std::string(e.mirrorName) + kMirrorExtension;
        if (path.size() >= kPathRoom)
            return fail(d, KVDBRET_NAMELONG);
        std::memcpy(e.path, path.c_str(), path.size() + 1);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(&e);
    int32_t code = KVDBRET_OK;
    for (const NumberField& n : kNumbers) {
        uint32_t value = 0;
        std::memcpy(&value, bytes + n.offset, sizeof value);
        if (code == KVDBRET_OK)
            code = kvdbDictionarySetNumber(d, n.field, value);
    }
    for (const TextField& t : kTexts) {
        if (code == KVDBRET_OK)
            code = kvdbDictionarySetText(d, t.field, reinterpret_cast<const char*>(bytes + t.offset));
    }
    if (code == KVDBRET_OK && physical)
        code = kvdbDictionarySetText(d, kvdbDictFieldPhysical, e.physicalName);
    return code;
}

int32_t kvdbDictionaryNextUid(kvdbDictionary* dictionary, uint32_t* uid)
{
    if (dictionary == nullptr || uid == nullptr)
        return KVDBRET_NULLARG;
    uint32_t low = 0;
    const int32_t code = kvdbTableNextSerial(dictionary->table, nullptr, &low, 1);
    if (code != KVDBRET_OK)
        return fail(dictionary, code);
    *uid = low + kvdbDictUidBase;
    return KVDBRET_OK;
}

int32_t kvdbDictFindEntry(kvdbDictionary* dictionary, uint32_t type, uint32_t status,
                          const char* name, kvdbDictEntry* entry)
{
    int32_t code = kvdbDictionaryFind(dictionary, type, status, name);
    if (code == KVDBRET_OK && entry != nullptr)
        code = kvdbDictionaryReadEntry(dictionary, entry);
    return code;
}

int32_t kvdbDictFindUidEntry(kvdbDictionary* dictionary, uint32_t uid, kvdbDictEntry* entry)
{
    int32_t code = kvdbDictionaryFindUid(dictionary, uid);
    if (code == KVDBRET_OK && entry != nullptr)
        code = kvdbDictionaryReadEntry(dictionary, entry);
    return code;
}

int32_t kvdbDictAddEntry(kvdbDictionary* dictionary, const kvdbDictEntry* entry)
{
    int32_t code = kvdbDictionaryClearRecord(dictionary);
    if (code == KVDBRET_OK)
        code = kvdbDictRewriteEntry(dictionary, entry);
    return code;
}

int32_t kvdbDictRewriteEntry(kvdbDictionary* dictionary, const kvdbDictEntry* entry)
{
    int32_t code = kvdbDictionaryWriteEntry(dictionary, entry);
    if (code == KVDBRET_OK)
        code = kvdbDictionaryWriteRecord(dictionary);
    return code;
}

int32_t kvdbDictNewEntry(kvdbDictionary* dictionary, uint32_t type, uint32_t status,
                         const char* name, const char* physical, kvdbDictEntry* entry)
{
    *entry = {};
    entry->type = type;
    entry->status = status;
    kvdbDictCopy(entry->name, sizeof entry->name, name);
    kvdbDictCopy(entry->physicalName, sizeof entry->physicalName, physical);
    entry->version = kvdbDictVersion;
    return kvdbDictionaryNextUid(dictionary, &entry->uid);
}
