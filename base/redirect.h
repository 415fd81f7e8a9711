// File-name redirection rules: each rule maps the names that begin with an
// old name onto the same names beginning with a new name, so that files
// moved to another directory can still be found under the names stored in
// other files.
//
// A rule's old name is a pattern (base/names.h: '*', '?', 0x01, a leading
// '^', a host and a member part); the rule stores it with "*" appended, so
// it matches every name that begins with it. Rules apply in the order they
// were added; the first that matches rewrites the name. One process-wide
// list serves callers that give none.
#pragma once

#include <cstdint>
#include <cstdio>

struct FCB;

constexpr int kRedirectOldBytes = 255;   // the old name and its '*'
constexpr int kRedirectNewBytes = 257;
constexpr int kRedirectNameMax = 254;    // a rewritten name has at most 254 characters

struct RedirectRule {
    uint32_t old_length;                 // without the '*'
    uint32_t new_length;
    char old_name[kRedirectOldBytes];    // the old name followed by "*"
    char new_name[kRedirectNewBytes];
};
static_assert(sizeof(RedirectRule) == 520, "a redirection rule is 520 bytes");

struct RedirectRuleList {
    RedirectRule* rules;
    int32_t capacity;
    int32_t count;
};

// Results of kvRedirectName.
constexpr int32_t kRedirectNone = 0;
constexpr int32_t kRedirectDone = 1;
constexpr int32_t kRedirectTooLong = 77;   // 'M'

// Adds the rule of a text holding an old and a new name: 0, or 2 when the
// text does not hold two names, a name does not fit its field (an old name
// of at most 253 characters, a new one of at most 256), or the list cannot
// grow. Every refusal is logged with code 5.
int32_t kvAddRedirectRule(const char* text);
int32_t kvAddRedirectRuleTo(const char* text, RedirectRuleList* list);
// Frees a list's rules (the process-wide list for null).
void kvFreeRedirectRules(RedirectRuleList* list);

// Rewrites name into out (at least 255 bytes) by the first rule that
// matches: 1 rewritten, 0 no rule applies, 77 the result would exceed 254
// characters. out is written only for a result of 1. log_ok and log_long,
// when given, head the status-log and console report of a rewrite and of
// a refusal.
int32_t kvRedirectName(const char* name, char* out, const char* log_ok, const char* log_long,
                       const RedirectRuleList* list);
int32_t kvRedirectNameDefault(const char* name, char* out, const char* log_ok,
                              const char* log_long);
// The process-wide setting that turns every '/' after the first character
// of a redirected name into '\' (off unless set).
void kvSetRedirectBackslashes(bool on);

// Splits a text into two names (white-space separated; a name in double
// quotes may hold blanks). Each buffer holds 256 bytes: 0 when two names
// were found, 1 otherwise (also when a name has more than 255 characters;
// names are never cut).
int32_t kvSplitTwoNames(const char* text, char* first, char* second);
// Reads one line of at most 509 characters, drops its last character (the
// line feed) and splits it: as kvSplitTwoNames, 1 at the end of the stream.
int32_t kvReadTwoNames(FILE* stream, char* first, char* second);

// Rewrites the file names stored in an open data file's definition: 0 or
// an error.
int32_t kvRedirectIfilNames(FCB* fcb);
// Rewrites the definitions of every data file named in a list file: 0 or
// the last error.
int32_t kvRedirectFileList(const char* list_file);
