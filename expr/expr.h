// Services of the expression language that the file layer calls: compiling
// a record filter, evaluating it on a record image, and starting the
// callback filters of a file.
#pragma once

#include <cstdint>

struct RecordLayoutDef;

// Kinds of a compiled filter object.
constexpr int32_t kExprKindTree = 0;        // an expression tree
constexpr int32_t kExprKindCallback = 1;    // a callback filter held as its text
constexpr int32_t kExprKindCondList = 2;    // a condition list

// Compiles an expression over a record layout: the filter, or null with the
// error in the expression error word and uerr_cod (454 for a text that
// begins with "#"). text_length counts the terminator.
void* ExprCompile(const RecordLayoutDef* layout, const void* field_names, const char* text,
                  int32_t text_length, int32_t* kind);
// 1 true, 0 false; an evaluation error goes to the expression error word.
int32_t ExprEvaluate(void* tree, const uint8_t* record, const RecordLayoutDef* layout,
                     uint32_t fixed_length, uint32_t record_length);
// The callback's result (0 rejects the record); a negative result becomes
// the expression error.
int32_t ExprEvalCallback(void* filter, int32_t kind, int16_t filno, const uint8_t* record,
                         const RecordLayoutDef* layout, uint32_t fixed_length,
                         uint32_t record_length);
// The number of callback filters started for a filter object: 1 for an
// expression tree, 0 for none; 0 with an error when a start fails.
int32_t ExprCallbackInit(const char* file_name, void* object, int32_t kind);
