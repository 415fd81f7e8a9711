// The face of the expression language to the rest of the engine: compiling
// a filter or condition text, evaluating it on a record image, callback
// filters and their hooks, and the registry of user-defined functions.
#pragma once

#include <cstdint>

#include "expr/functions_table.h"

struct RecordLayoutDef;
struct ExprNode;
struct ExprRecordInfo;

// Kinds of a compiled filter object.
constexpr int32_t kExprKindTree = 0;        // an expression tree
constexpr int32_t kExprKindCallback = 1;    // a callback filter held as its text
constexpr int32_t kExprKindCondList = 2;    // a condition list
constexpr int32_t kExprKindBlock = 3;       // a plain engine allocation
constexpr int32_t kExprKindForeign = 5;     // an object the engine does not free

// A data file's condition list in memory: `first` index conditions, then
// `second` entries of a second group; `entries` holds first + second
// pointers, `secondGroup` the first entry of the second group.
struct ExprCondEntry {
    uint16_t relativeKey;
    uint16_t textLength;        // with the NUL
    uint32_t kind;              // the compiled object's kind
    void* object;               // the compiled condition
};
struct ExprCondList {
    uint16_t first;
    uint16_t second;
    ExprCondEntry** entries;
    ExprCondEntry* secondGroup;
};

// ---- compile ---------------------------------------------------------------

// A tree over a record layout, or a callback object for a text that begins
// with "@" (*is_callback 1; the object is the text, a reference count sits
// in the u32 in front of it). Null with uerr_cod 540 (null text), 82 (no
// memory for a callback object), 454 (a text that begins with "#"), or with
// exprStatus 1, 2 or 4 for a text that does not parse. text_length counts
// the bytes to read (the terminator included when the caller counts it).
void* ExprCompile(const RecordLayoutDef* layout, const void* field_names, const char* text,
                  int32_t text_length, int32_t* is_callback);
// The same over an open data file's layout and field names: 1 with the
// object in *object (released at once when object is null: a syntax
// check), or 0 with uerr_cod set (597 for a text that does not compile).
int32_t ExprCompileForFile(int16_t datno, const char* text, void** object, int32_t* is_callback);
// Releases a tree; null is ignored.
void ExprFree(void* tree);

// ---- evaluate --------------------------------------------------------------

// 1 the record passes, 0 it does not (exprStatus says why), -435 with
// uerr_cod 435 when the value stack cannot be allocated. The stack is
// empty afterwards.
int32_t ExprEvaluate(void* tree, const uint8_t* record, const RecordLayoutDef* layout,
                     uint32_t fixed_length, uint32_t record_length);
// Evaluates and leaves the result on the value stack for a typed pop; the
// status (16 for a null tree, 5 when a temporary binding cannot be made).
// The caller makes sure the value stack exists.
int32_t ExprEvaluateTree(void* tree, const uint8_t* record, const RecordLayoutDef* layout,
                         uint32_t fixed_length, uint32_t record_length);
// Binds a record image to the record information: field addresses, the
// number of fields the image holds, the row id's place. 0, or 16 for null.
int32_t ExprBindRecord(ExprRecordInfo* info);
// The same for the first `limit` fields only (0: all): the slot count is
// then the least of the limit and the full binding's count, so every field
// below the limit is bound and counted as the full binding would. A tree's
// own evaluation binds up to the fields it reads (ExprRecordInfo::bindLimit).
int32_t ExprBindRecordFields(ExprRecordInfo* info, uint32_t limit);

// ---- callback filters --------------------------------------------------------

// The callback's result (non-zero passes); a negative result becomes
// exprStatus (negated) and gives 0.
int32_t ExprEvalCallback(void* text, int32_t kind, int16_t datno, const uint8_t* record,
                         const RecordLayoutDef* layout, uint32_t fixed_length,
                         uint32_t record_length);
// The hook's result unchanged; exprStatus is left alone.
int32_t ExprCallCallback(void* text, int32_t kind, int16_t datno, const uint8_t* record,
                         const RecordLayoutDef* layout, uint32_t fixed_length,
                         uint32_t record_length);
// The number of callback filters started for an object: 0 for none, 1 for
// a tree or a callback object, the callback entries of a condition list
// (0 with uerr_cod 454 at an entry of kind 5).
int32_t ExprCallbackInit(const char* file_name, void* object, int32_t kind);

// The application's hooks. The engine's own definitions are weak: each
// prints one line with the filter text to the console and returns 1.
extern "C" {
int32_t kvfiltercb(const char* text, const uint8_t* record, const RecordLayoutDef* layout,
                   uint32_t fixed_length, uint32_t record_length);
int32_t kvfiltercb_init(const char* text);
int32_t kvfiltercb_uninit(const char* text);
}

// ---- user-defined functions -------------------------------------------------

// Called with one block per argument (slot 0 holds the last argument of
// the call) and the result block.
using ExprUserFn = void (*)(void** arguments, void* result);

struct ExprUserFunction {
    ExprUserFunction* next;     // newer entries first
    ExprUserFn function;
    uint32_t resultType;        // a value type; 0 when the field type has none
    uint32_t argCount;
    uint32_t* argTypes;         // value types, argCount of them
    ExprKeyword keyword;        // its row for the keyword lookup
    void* resultBuffer;
    void** argBuffers;
};

// The value type that a field type gives a user function; 0 for none.
uint32_t ExprUserValueType(uint32_t field_type);
// 0; 13 for a name already registered (any case), 5 without memory, 4 for
// a null name or function, or an argument field type without a value type
// (nothing is registered then).
int32_t ExprRegisterUserFunction(const char* name, ExprUserFn function,
                                 uint32_t result_field_type, const uint32_t* arg_field_types,
                                 uint32_t arg_count);
// Forgets the list (frees nothing) and turns the switch off.
void ExprUserFuncInit();
// Frees every entry.
void ExprUserFuncFree();
// Runs a user-defined call whose arguments are on the stack (the handler of
// function calls, identifier -1).
uint16_t ExprCallUserFunction(const ExprUserFunction* entry, int32_t arg_count);
