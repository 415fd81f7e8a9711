// Full-text services: the entry points of full-text indexing, which this
// system does not offer (every one answers 454), and the text tokenizers a
// full-text index splits documents with, behind one method table of four
// kinds: a tokenizer from a library loaded by name, a plain one, one that
// stems every word with the Porter algorithm, and an unavailable kind.
#pragma once

#include <cstdint>

#include "base/libload.h"

// The table interface's full-text index requests: sets uerr_cod to 454 and
// returns 454.
int32_t kvftRequest(void* request);
// Called when a record that carries full-text state is cleared or freed:
// returns 454 and leaves uerr_cod as it was.
int32_t kvftNotSupported();

// Options of the library kind; the other kinds ignore them.
struct TokenizerOptions {
    const char* library;   // the library's name, as KVDLL_LOAD takes it
    void* option_value;    // passed through to Tokenizer_init
    uint32_t option_word;  // passed through to Tokenizer_init
};

// One signature per operation for every kind. init returns the tokenizer, or
// null with *error set; next returns a zero-terminated token owned by the
// tokenizer and valid until the next call of next, reset or end, or null
// (length 0) at the end of the text.
using TokenizerInitFn = void* (*)(const char* text, uint32_t length, uint32_t max_token,
                                  const TokenizerOptions* options, int32_t* error);
using TokenizerResetFn = int32_t (*)(void* tokenizer, const char* text, uint32_t length);
using TokenizerNextFn = const char* (*)(void* tokenizer, uint32_t* token_length);
using TokenizerEndFn = void (*)(void* tokenizer);

struct TokenizerKind {
    TokenizerInitFn init;  // null for the unavailable kind
    TokenizerResetFn reset;
    TokenizerNextFn next;
    TokenizerEndFn end;
};

constexpr int kTokenizerLibrary = 0;
constexpr int kTokenizerPlain = 1;
constexpr int kTokenizerPorter = 2;
constexpr int kTokenizerUnavailable = 3;
constexpr int kTokenizerKinds = 4;

extern const TokenizerKind TokenizerMethods[kTokenizerKinds];

// The init of the unavailable kind, for callers that need one: *error = 454,
// null.
void* UnavailableTokenizerInit(const char* text, uint32_t length, uint32_t max_token,
                               const TokenizerOptions* options, int32_t* error);

// The plain tokenizer: the token buffer holds max_token bytes and a
// terminator; the position never passes the end or a zero byte.
struct PlainTokenizer {
    char* token;
    const char* position;
    const char* end;
    uint32_t max_token;
};

struct PorterStemmer {
    char* b;  // the word being stemmed
    int k;    // index of its last letter
    int j;    // end of the stem being tested
};

struct PorterTokenizer {
    PlainTokenizer plain;
    PorterStemmer stemmer;
};

// The entry points of a tokenizer library, in the order they are bound.
using LibTokenizerInit = void* (*)(uint32_t option_word, const char* text, uint32_t length,
                                   uint32_t max_token, void* option_value, uint32_t* error);
using LibTokenizerReset = int32_t (*)(void* handle, const char* text, uint32_t length);
using LibTokenizerNext = const char* (*)(void* handle, uint32_t* token_length);
using LibTokenizerEnd = void (*)(void* handle);
constexpr int kTokenizerEntryCount = 4;

struct LibraryTokenizer {
    void* handle;
    LibraryBinding binding;
    OsProc entries[kTokenizerEntryCount];
};

// Stems b[0..k] in place (lower-case letters) and returns the index of the
// new last letter; words of one or two letters are returned unchanged.
int porterStem(PorterStemmer* z, char* b, int k);

// The plain and Porter operations, also reached through TokenizerMethods.
void* PlainTokenizerInit(const char* text, uint32_t length, uint32_t max_token,
                         const TokenizerOptions* options, int32_t* error);
int32_t PlainTokenizerReset(void* tokenizer, const char* text, uint32_t length);
const char* PlainTokenizerNext(void* tokenizer, uint32_t* token_length);
void PlainTokenizerEnd(void* tokenizer);
void* PorterTokenizerInit(const char* text, uint32_t length, uint32_t max_token,
                          const TokenizerOptions* options, int32_t* error);
int32_t PorterTokenizerReset(void* tokenizer, const char* text, uint32_t length);
const char* PorterTokenizerNext(void* tokenizer, uint32_t* token_length);
void PorterTokenizerEnd(void* tokenizer);
void* LibraryTokenizerInit(const char* text, uint32_t length, uint32_t max_token,
                           const TokenizerOptions* options, int32_t* error);
int32_t LibraryTokenizerReset(void* tokenizer, const char* text, uint32_t length);
const char* LibraryTokenizerNext(void* tokenizer, uint32_t* token_length);
void LibraryTokenizerEnd(void* tokenizer);
