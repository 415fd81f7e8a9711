// The dictionary object of a session or database. Until the dictionary
// tables land it is a block without table or record: allocation, free and
// the close of a closed dictionary work; open and create answer 454 with
// the code in uerr_cod (interim.cpp).
#pragma once

#include <cstdint>

#include "tableapi/handles.h"

struct kvdbFileObject;

constexpr uint32_t kvdbDictSession = 1;
constexpr uint32_t kvdbDictDatabase = 0;

struct kvdbDictionary {
    kvdbSession* session;
    kvdbFileObject* host;             // names the superfile; closed: file number -1
    kvdbTable* table;                 // the "kvdbdict" table; null until the tables land
    kvdbRecord* record;
    uint32_t kind;                    // 1 session, 0 database
    uint32_t openMode;                // 0 shared, 1 exclusive
    uint32_t isOpen;
    char* baseName;
    uint32_t accessActive[2];
    uint32_t savedLockState;
};

constexpr const char* kvdbDictionaryName = "kvdbdict";

// A new dictionary object or null (no session; 4001 stored).
kvdbDictionary* kvdbDictionaryAlloc(void* handle, uint32_t kind);
// Frees the base name, record, table and host file object; null is nothing.
void kvdbDictionaryFree(kvdbDictionary* dictionary);
// 0; 4007 null.
int32_t kvdbDictionaryClose(kvdbDictionary* dictionary);
int32_t kvdbDictionaryOpen(kvdbDictionary* dictionary, const char* baseName, uint32_t openMode,
                           uint32_t superfile);
int32_t kvdbDictionaryCreate(kvdbDictionary* dictionary, const char* baseName, uint32_t superfile);

// A dictionary entry as read from its record; every text ends in a 0 byte.
struct kvdbDictEntry {
    uint32_t type;
    uint32_t status;
    char name[129];
    char physicalName[129];
    char link[129];
    uint32_t linkNumber;
    char path[256];                   // without the mirror part
    char superExtension[17];
    char dataExtension[17];
    char indexExtension[17];
    uint32_t version;
    uint32_t counter;
    uint32_t uid;
    char owner[129];
    char mirrorName[129];
    char mirrorPath[256];
};

// The table entry of the name in the handle's database dictionary (type 2,
// else a virtual table's 0x10002): 0 and *entry, or the look-up's code.
int32_t kvdbDictionaryFindTable(void* handle, const char* name, kvdbDictEntry* entry);
