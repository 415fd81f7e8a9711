// The plain-file object: one engine data file without records of its own,
// the host file of a table or a dictionary file. Its name is completed with
// the owner's session base path at open and create time. The routines give
// their codes and store nothing; their callers store them in the session.
#pragma once

#include <cstdint>

constexpr uint32_t kvdbFileKindHost = 0;          // a table's host file
constexpr uint32_t kvdbFileKindDictionary = 1;    // 1 and 2: dictionary files

struct kvdbFileObject {
    char* name;
    int16_t fileNumber;               // -1 while closed
    uint32_t exclusive;               // 1 when opened exclusively
    void* owner;                      // the handle that leads to the session
    uint32_t kind;                    // 0 host file, 1 or 2 dictionary file
    uint32_t transactionMode;         // dictionary files: 0 none, 1, 3 (default)
    uint32_t modeBits;                // host files: the table's create mode (default 2)
};

// New object (closed, transaction mode 3, mode bits 2); null when memory is short.
kvdbFileObject* kvdbFileObjectCreate(void* handle);
// Closes an open file (0, 127, 128 mark it closed), frees name and object. 0.
int32_t kvdbFileObjectFree(kvdbFileObject* object);
// 0; 4008 null object or name; 4001.
int32_t kvdbFileObjectSetName(kvdbFileObject* object, const char* name);
// name = directory joined with name + extension: 0; 4007 any null; 4001; 4043.
int32_t kvdbFileObjectSetPath(kvdbFileObject* object, const char* directory, const char* name,
                              const char* extension);
const char* kvdbFileObjectGetName(const kvdbFileObject* object);
uint32_t kvdbFileObjectIsOpen(const kvdbFileObject* object);
uint32_t kvdbFileObjectIsExclusive(const kvdbFileObject* object);
// 0 (also when closed, and for close answers 127 and 128); 4007; another
// close answer, the object then still open.
int32_t kvdbFileObjectClose(kvdbFileObject* object);
// Creates the file: 0; 4007; 4025 dictionary file with a transaction mode
// other than 0, 1, 3; the free-number failure; 83; the engine's code.
int32_t kvdbFileObjectCreateFile(kvdbFileObject* object);
// Opens it (512 exclusive, 513 shared): 0; 4007; the engine's code.
int32_t kvdbFileObjectOpen(kvdbFileObject* object, uint32_t exclusive);
// 0 when open in that mode already; else close and open.
int32_t kvdbFileObjectReopen(kvdbFileObject* object, uint32_t exclusive);
// Deletes the file, reopening it exclusively first: 0; 4007; the engine's code.
int32_t kvdbFileObjectDelete(kvdbFileObject* object);

// The engine file mode of a create: dictionary files by transaction mode (0
// 514, 1 530, 3 562, else -1), other files by mode bits (0x2 562, 0x1 530,
// else 514).
int32_t kvdbFileObjectEngineMode(const kvdbFileObject* object);
