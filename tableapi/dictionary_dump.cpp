// Listings of the session and database dictionaries. Each record is read
// into a line cleared beforehand, so that a field read that fails leaves the
// fields after it empty on the line instead of bytes of the record before.
#include <cstdio>
#include <cstring>

#include "tableapi/codes.h"
#include "tableapi/dictdump.h"
#include "tableapi/dictionary_internal.h"
#include "tableapi/handles.h"
#include "tableapi/recordnav.h"
#include "tableapi/session.h"

namespace {

constexpr const char* kDumpFile = "kvdbdict.txt";
constexpr int kRuleLength = 181;

void rule(FILE* stream)
{
    for (int i = 0; i < kRuleLength; ++i)
        std::fputc('-', stream);
    std::fputc('\n', stream);
}

// Reads the current record's fields in listing order into a cleared entry
// until one fails (the failure is stored by the field read): 0 or that
// code. PATH is cut before its mirror part.
int32_t read_line(kvdbDictionary* d, kvdbDictEntry* line)
{
    int32_t code = KVDBRET_OK;
    auto number = [&](int32_t field, uint32_t* value) {
        if (code == KVDBRET_OK)
            code = kvdbDictionaryGetNumber(d, field, value);
    };
    auto text = [&](int32_t field, char* buffer, size_t size) {
        if (code == KVDBRET_OK)
            code = kvdbDictionaryGetText(d, field, buffer, int32_t(size));
    };
    number(kvdbDictFieldType, &line->type);
    number(kvdbDictFieldStatus, &line->status);
    text(kvdbDictFieldName, line->name, sizeof line->name);
    text(kvdbDictFieldLink, line->link, sizeof line->link);
    number(kvdbDictFieldLinkNumber, &line->linkNumber);
    text(kvdbDictFieldPath, line->path, sizeof line->path);
    text(kvdbDictFieldSuperExt, line->superExtension, sizeof line->superExtension);
    text(kvdbDictFieldDataExt, line->dataExtension, sizeof line->dataExtension);
    text(kvdbDictFieldIndexExt, line->indexExtension, sizeof line->indexExtension);
    number(kvdbDictFieldVersion, &line->version);
    number(kvdbDictFieldCounter, &line->counter);
    number(kvdbDictFieldUid, &line->uid);
    text(kvdbDictFieldOwner, line->owner, sizeof line->owner);
    if (kvdbDictHasPhysicalField(d))
        text(kvdbDictFieldPhysical, line->physicalName, sizeof line->physicalName);
    if (code == KVDBRET_OK && line->physicalName[0] == 0)
        std::memcpy(line->physicalName, line->name, sizeof line->name);
    // the mirror part after the last "|" is not listed
    if (char* bar = std::strrchr(line->path, '|'); bar != nullptr)
        *bar = 0;
    return code;
}

void write_line(FILE* stream, const kvdbDictEntry& l)
{
    std::fprintf(stream, "%04u %04u %-40s %-40s %4u %-40s %-9s %-9s %-9s %08x %04u %04u %-40s\n",
                 l.type, l.status, l.name, l.link, l.linkNumber, l.path, l.superExtension,
                 l.dataExtension, l.indexExtension, l.version, l.counter, l.uid, l.physicalName);
}

} // namespace

int32_t kvdbDictionaryDumpTable(FILE* stream, kvdbDictionary* dictionary)
{
    if (stream == nullptr)
        return KVDBRET_OK;
    std::fprintf(stream, "TYPE STAT %-40s %-40s LNBR %-40s %-9s %-9s %-9s VERSION  CNT  UID %-40s\n",
                 "LOGICAL NAME", "LINK", "PATH", "SUPEXT", "DATEXT", "IDXEXT", "PHYSICAL NAME");
    rule(stream);
    if (dictionary == nullptr || dictionary->record == nullptr)
        return KVDBRET_NODICT;
    int32_t code = kvdbRecordFirst(dictionary->record);
    if (code == kvdbDictNotFound)
        return KVDBRET_OK;
    if (code != KVDBRET_OK)
        return code;
    for (; code == KVDBRET_OK; code = kvdbRecordNext(dictionary->record)) {
        kvdbDictEntry line = {};
        read_line(dictionary, &line);
        write_line(stream, line);
    }
    rule(stream);
    return code == kvdbDictNotFound ? KVDBRET_OK : code;
}

int32_t kvdbDictionaryDumpSession(FILE* stream, void* handle)
{
    kvdbSession* session = kvdbGetSession(handle);
    if (session == nullptr)
        return KVDBRET_NOSESSION;
    if (stream != nullptr)
        std::fputs("Session dictionary\n", stream);
    return kvdbDictionaryDumpTable(stream, session->dictionary);
}

int32_t kvdbDictionaryDumpDatabase(FILE* stream, void* handle)
{
    kvdbDatabase* database = kvdbGetDatabase(handle);
    if (database == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NODATABASE);
    if (stream != nullptr)
        std::fputs("Database dictionary\n", stream);
    return kvdbDictionaryDumpTable(stream, database->dictionary);
}

int32_t kvdbDictionaryDump(void* session, void* database)
{
    FILE* stream = std::fopen(kDumpFile, "wt");
    if (stream == nullptr)
        return KVDBRET_OK;
    if (kvdbGetSession(session) != nullptr)
        kvdbDictionaryDumpSession(stream, session);
    if (kvdbGetDatabase(database) != nullptr)
        kvdbDictionaryDumpDatabase(stream, database);
    std::fclose(stream);
    return KVDBRET_OK;
}
