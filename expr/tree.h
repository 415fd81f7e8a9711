// Expression trees: the typed value that a constant node and a stack entry
// carry, the reference-counted node, the binding of a compiled filter to a
// record layout, the node constructors, release and the "ptree.txt" dump.
//
// Every node exclusively owns its children; a text constant owns its bytes
// unless it was made borrowed; a PT_INFO node owns its ExprRecordInfo with
// the slot and ordinal arrays; the layout and the name list are not owned.
// Release and dump walk the tree without recursion, and evaluation walks
// chains of binary operators and argument lists without it, so a tree of
// any depth is safe to free and print, and a chain of any length to
// evaluate.
#pragma once

#include <cstdint>
#include <cstdio>

#include "expr/number.h"
#include "isam/isam.h"

// One code space for node kinds and value types.
enum ExprNodeType : uint16_t {
    PT_NONE = 0, PT_NULL, PT_BOOL, PT_UNSIGN, PT_MONEY, PT_BIGINT, PT_CURRENCY, PT_FLOAT,
    PT_FIELD, PT_INTEGER, PT_DATE, PT_TIME, PT_TIMEMS, PT_STAMP, PT_NUMBER, PT_TEXT, PT_VSET,
    PT_INFO, PT_RECINFO, PT_CONSTANT, PT_LOGOR, PT_LOGAND, PT_BINOR, PT_BINXOR, PT_BINAND,
    PT_EQ, PT_NE, PT_LT, PT_LE, PT_GT, PT_GE, PT_ADD, PT_SUB, PT_MUL, PT_DIV, PT_MOD,
    PT_MINUS, PT_PLUS, PT_BINNOT, PT_LOGNOT, PT_CAST, PT_FUNCTION, PT_ARGUMENT, PT_ISNULL,
    PT_NOTNULL
};

// The printed name of a code 0..44; "UNKNOWN" beyond.
const char* ExprNodeTypeName(uint32_t code);

struct ExprValue {
    uint32_t valueType;         // PT_NULL, PT_INTEGER .. PT_VSET
    uint32_t elementCount;      // value set: elements in use
    uint32_t textLength;        // text: bytes; value set: capacity
    uint8_t borrowed;           // 1: the text bytes belong to someone else
    uint8_t fixedText;          // 1: raw bytes of a KV_ARRAY field
    uint8_t spare[2];
    union {
        int64_t integer;
        uint32_t u32;           // date, time, millisecond time
        double stamp;
        NumberValue number;
        const uint8_t* text;
        ExprValue* set;         // position 0 a header, elements from 1
        void* pointer;
    } value;
    void* userFunction;         // constant nodes only
};
static_assert(sizeof(ExprValue) == 48);

struct ExprNode {
    // Operator nodes keep left and right at the start of the payload and
    // zero in the rest; constants hold an ExprValue; field-number nodes
    // (PT_FIELD, PT_ISNULL, PT_NOTNULL) the number in value.integer.
    union {
        ExprValue constant;
        struct {
            ExprNode* left;
            ExprNode* right;
            // release's worklist, or the way back up while an evaluation
            // walks a chain of binary operators or an argument list; zero
            // otherwise
            ExprNode* link;
        } op;
    } payload;
    uint16_t nodeType;
    uint16_t valueType;         // PT_ARGUMENT: the argument count so far
    int32_t refCount;
};

struct ExprFieldSlot {
    const char* name;           // into the copied name list, or null
    const uint8_t* address;     // bound per evaluation
    uint16_t fieldType;
    uint16_t length;
};

struct ExprRecordInfo {
    ExprFieldSlot* slots;       // slotCount + 1 (the last zeroed), names behind them
    const RecordLayoutDef* layout;
    ExprFieldSlot* nullFieldSlot;
    const uint8_t* record;
    int32_t* visibleOrdinal;    // per slot; -1 hidden
    const uint8_t* rowIdAddress;
    uint32_t fixedLength;
    uint32_t recordLength;
    uint32_t slotCount;
    uint32_t flags;
    // Fields the tree's own evaluation binds: those up to the highest one
    // it reads (and the null bitmap); 0 every field.
    uint32_t bindLimit;
};

// Constructors: a node with refCount 1, or null when memory runs out.
ExprNode* ExprNewInteger(int64_t value);
ExprNode* ExprNewDate(uint32_t day);
ExprNode* ExprNewTime(uint32_t seconds);
ExprNode* ExprNewTimeMs(uint32_t milliseconds);
ExprNode* ExprNewTimestamp(double value);
ExprNode* ExprNewNumber(const NumberValue* value);
ExprNode* ExprNewText(const uint8_t* bytes, int32_t length, int borrowed);
ExprNode* ExprNewNull();
ExprNode* ExprNewValueSet(int32_t capacity);
ExprNode* ExprValueSetAdd(ExprNode* set, const ExprValue* value);
ExprNode* ExprNewField(uint16_t node_type, uint16_t value_type, int32_t field_number);
ExprNode* ExprNewOperator(uint16_t node_type, uint16_t value_type, ExprNode* left,
                          ExprNode* right);
ExprNode* ExprNewArgument(ExprNode* previous, ExprNode* argument);
void ExprSetUserFunction(ExprNode* constant, void* entry);
ExprNode* ExprNewFieldByName(const RecordLayoutDef* layout, const void* field_names,
                             const char* name);
ExprNode* ExprBuildRecordInfo(const RecordLayoutDef* layout, const void* field_names,
                              ExprNode* expression);

// The static value type of a field type; 0 when it cannot be referenced.
uint16_t ExprFieldStaticType(uint32_t field_type);

// Accessors.
uint16_t ExprNodeValueType(const ExprNode* node);
ExprNode* ExprNodeLeft(const ExprNode* node);
ExprNode* ExprNodeRight(const ExprNode* node);
int32_t ExprArgumentCount(const ExprNode* node);
int64_t ExprConstantInteger(const ExprNode* node);
uint32_t ExprConstantDate(const ExprNode* node);
double ExprConstantDouble(const ExprNode* node);
const NumberValue* ExprConstantNumber(const ExprNode* node);
int32_t ExprConstantTextLength(const ExprNode* node);
// The record information of a PT_RECINFO root, or null.
ExprRecordInfo* ExprTreeRecordInfo(const ExprNode* tree);

ExprNode* ExprNodeAddRef(ExprNode* node);
void ExprNodeRelease(ExprNode* node);
// 0, or 16 for a null tree.
int32_t ExprSetRecordInfoFlag(ExprNode* tree);
// Writes the tree to "ptree.txt" in the working directory.
void ExprDumpTree(const ExprNode* tree);
// The same lines into an open stream (the dump's body).

void ExprDumpTreeTo(const ExprNode* tree, std::FILE* out);
