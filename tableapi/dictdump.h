// Listings of the session and database dictionaries as fixed-width text:
// a header, a line of 181 "-", one line of 227 characters per record in the
// order of the dictionary record's current index (physical order when none
// was chosen), and a closing line of dashes after the last record. An empty
// dictionary has no closing line.
#pragma once

#include <cstdint>
#include <cstdio>

struct kvdbDictionary;

// Writes "kvdbdict.txt" in the current directory (replacing it): "Session
// dictionary" and its listing when session leads to a session, "Database
// dictionary" and its listing when database leads to a database. Answers 0
// always; when the file cannot be opened nothing is written.
int32_t kvdbDictionaryDump(void* session, void* database);
// The title line and the listing of the handle's session dictionary:
// 4003 without a session, else kvdbDictionaryDumpTable's answer.
int32_t kvdbDictionaryDumpSession(FILE* stream, void* handle);
// The same for the handle's database dictionary: 4010 without a database.
int32_t kvdbDictionaryDumpDatabase(FILE* stream, void* handle);
// The listing of one dictionary: 0 (also for a null stream, which gets
// nothing); 4058 for a null dictionary; the code of the first failing
// record read other than the end (101). A failing field read is stored as
// the session's last error and ends the reading of that record; its line is
// written with the fields not read left empty.
int32_t kvdbDictionaryDumpTable(FILE* stream, kvdbDictionary* dictionary);
