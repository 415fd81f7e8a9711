// Conditional indexes: the condition texts of a data file's indexes, stored
// in its "QZ!CIDX" resource, and their compiled list in the data file's FCB.
//
// The resource record (type 0, number 5, name "QZ!CIDX") carries a body,
// little-endian:
//   0 u16 A     the index conditions
//   2 u16 B     entries of a second group of the same form (kept, compiled
//               at open, never looked up by relative key)
//   4 8 x (A + B) entries, the A index conditions first:
//               u16 relative key, u16 text length with its NUL, u32 kind
//   then the texts in entry order, each exactly its entry's length and
//   ending with its NUL, then zero bytes up to the stored body length L.
// A body built here has L = ((n + 2093) & ~2047) - 46 for the n bytes its
// counts, entries and texts need: L >= n and L + 46 is a multiple of 2048.
//
// The compiled list is an ExprCondList (expr/expr.h), kind 2 in the FCB's
// condlist/condlist_kind, one ExprCondEntry per stored entry in body order.
#pragma once

#include <cstdint>

constexpr uint32_t kCidxResNumber = 5;       // resource type 0, number 5
constexpr uint32_t kCidxRecordHead = 16;     // type, number, 8-byte name
constexpr uint32_t kCidxCountBytes = 4;      // A and B
constexpr uint32_t kCidxEntryBytes = 8;
constexpr uint16_t kCidxTreeSelector = 65431;   // kvcondeval: the first argument is a tree

// Key-map flags of a conditional index: a condition stored in the data
// file's "QZ!CIDX" resource, or one held by the index file itself.
constexpr uint16_t kCidxStoredFlag = 0x10;
constexpr uint16_t kCidxHeldFlag = 0x20;

// kvcidxset and kvcidxget mode: the index file may be closed (643), and a
// store leaves the data file's condition list as it is.
constexpr int32_t kCidxModeNoReload = 2;

// The stored body length for n needed bytes.
constexpr uint32_t kvcidxbodylen(uint32_t n)
{
    return ((n + 2093u) & ~2047u) - 46u;
}

// Sets (text), replaces or removes (null or empty text) the condition of
// index file keyno through kvcidxset (mode 0, relative key of the key map).
// 0, or: 614 the file is no index of a data file at ISAM level, 597 (or the
// compiler's code) a text that does not compile, 749 a text whose length
// with its NUL passes 65535, 83 no memory, the lookup's and resource
// layer's codes. The ISAM error pair is set.
int16_t kvSetIdxCondition(int16_t keyno, const char* text);
// The length with its NUL of the index's stored condition (copied into
// buffer only when length is at least that), 0 when it has none; a negative
// code (the ISAM error pair set) when the index or its data file cannot be
// looked up, or the stored body is damaged (-595).
int32_t kvGetIdxCondition(int16_t keyno, int32_t length, char* buffer);

// As kvSetIdxCondition, with a mode (kCidxModeNoReload: a closed index file
// is accepted, the data file's list is not rebuilt) and a relative key (-1:
// the key map's). An index file whose extended-mode bits have 0x20
// (temporary) keeps its condition in its own FCB only (filter/filter_kind,
// key flag 0x20); nothing is stored. Otherwise key flag 0x10 follows the
// stored condition.
int16_t kvcidxset(int16_t keyno, const char* text, int32_t mode, int32_t relative_key);
// As kvGetIdxCondition, with a mode (kCidxModeNoReload: a closed index file
// is accepted).
int32_t kvcidxget(int16_t keyno, int32_t length, char* buffer, int32_t mode);
// Replaces the data file's whole "QZ!CIDX" body (length bytes) or removes
// the resource (a null body, or both counts 0). Unless mode is
// kCidxModeNoReload the data file's condition list is compiled from the new
// body first and replaces the FCB's after the store (registered through
// ExprCallbackInit). 0, or: 48 an index file, 595 a body shorter than its
// counts, entries and texts, 596/597/435 the new list does not compile, the
// resource layer's codes. Nothing is changed on failure. The ISAM error
// pair is set (the data file).
int16_t kvcidxput(int16_t datno, const uint8_t* body, uint32_t length, int32_t mode = 0);
// The data file's stored body: a kvAlloc block of *length bytes the caller
// frees (*length 0 and null otherwise). Null with uerr_cod and isamerr_cod
// 401 (no resources) or 408 (no such resource) when the file has none,
// which callers take for an empty body; else null with uerr_cod and
// isamerr_cod set (83 no memory, 595 a length too short for the counts, the
// resource layer's codes).
uint8_t* kvcidxread(int16_t datno, uint32_t* length);
// 0 when the body's counts, entries and texts lie inside its length and
// every text is at least its NUL and ends with it; else 595.
uint16_t kvcidxcheck(const uint8_t* body, uint32_t length);
// Compiles a body into a condition list against the data file's layout and
// field names: the list (kind 2), or null with uerr_cod and isamerr_cod set
// (596 no layout or names, 597 or the compiler's code, 435 no memory, 595 a
// damaged body).
void* kvcidxcompile(int16_t datno, const uint8_t* body, uint32_t length);
