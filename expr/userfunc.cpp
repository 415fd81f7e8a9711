// The registry of user-defined functions: a singly linked list in the
// engine instance, newest first, visible to the keyword lookup only while
// the instance's switch is on.
//
// Every entry owns its name copy, its type array, its result block and one
// block per argument; names are unique without regard to the case of ASCII
// letters.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "expr/expr.h"
#include "expr/tree.h"
#include "isam/isam.h"

namespace {

constexpr int32_t kTextBlock = 256;

ExprUserFunction*& head()
{
    return reinterpret_cast<ExprUserFunction*&>(kvCur().userFunctions);
}

bool same_name(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// Block size of a value type; a type without a size gets a text's block.
int32_t block_size(uint32_t value_type)
{
    switch (value_type) {
    case PT_INTEGER: case PT_DATE: case PT_TIME: case PT_TIMEMS: return 4;
    case PT_STAMP: return 8;
    case PT_NUMBER: return static_cast<int32_t>(sizeof(NumberValue));
    default: return kTextBlock;
    }
}

void free_entry(ExprUserFunction* e)
{
    if (e == nullptr) return;
    if (e->argBuffers != nullptr)
        for (uint32_t i = 0; i < e->argCount; ++i) kvFree(e->argBuffers[i]);
    kvFree(e->argBuffers);
    kvFree(e->argTypes);
    kvFree(const_cast<char*>(e->keyword.name));
    kvFree(e->resultBuffer);
    kvFree(e);
}

ExprUserFunction* build_entry(const char* name, ExprUserFn function, uint32_t result_type,
                              const uint32_t* arg_types, uint32_t arg_count)
{
    auto* e = static_cast<ExprUserFunction*>(kvAlloc(sizeof(ExprUserFunction)));
    if (e == nullptr) return nullptr;
    std::memset(e, 0, sizeof *e);
    e->function = function;
    e->resultType = result_type;
    e->argCount = arg_count;
    const size_t name_length = std::strlen(name);
    auto* copy = static_cast<char*>(kvAlloc(static_cast<int32_t>(name_length + 1)));
    e->keyword.name = copy;
    e->resultBuffer = kvAlloc(block_size(result_type));
    const int32_t n = static_cast<int32_t>(arg_count == 0 ? 1 : arg_count);
    e->argTypes = static_cast<uint32_t*>(kvAlloc(n * static_cast<int32_t>(sizeof(uint32_t))));
    e->argBuffers = static_cast<void**>(kvAlloc(n * static_cast<int32_t>(sizeof(void*))));
    if (copy == nullptr || e->resultBuffer == nullptr || e->argTypes == nullptr ||
        e->argBuffers == nullptr) {
        if (e->argBuffers != nullptr) std::memset(e->argBuffers, 0, sizeof(void*) * n);
        e->argCount = 0;
        free_entry(e);
        return nullptr;
    }
    std::memcpy(copy, name, name_length + 1);
    std::memset(e->argBuffers, 0, sizeof(void*) * n);
    bool complete = true;
    for (uint32_t i = 0; i < arg_count; ++i) {
        e->argTypes[i] = arg_types[i];
        e->argBuffers[i] = kvAlloc(block_size(arg_types[i]));
        if (e->argBuffers[i] == nullptr) complete = false;
    }
    if (!complete) {
        free_entry(e);
        return nullptr;
    }
    e->keyword.code = kKeywordFunction;
    e->keyword.minArgs = static_cast<int32_t>(arg_count);
    e->keyword.maxArgs = static_cast<int32_t>(arg_count);
    e->keyword.resultType = static_cast<int32_t>(result_type);
    e->keyword.functionId = kFunctionUser;
    e->keyword.userFunction = e;
    return e;
}

}  // namespace

uint32_t ExprUserValueType(uint32_t field_type)
{
    switch (field_type) {
    case 8: case 16: case 24: case 33: case 41: case 51: case 59: return PT_INTEGER;
    case 67: case 91: case 103: case 105: case 119: case 143: case 231: case 239: return PT_NUMBER;
    case 75: return PT_DATE;
    case 83: return PT_TIME;
    case 124: case 257: return PT_STAMP;
    case 258: return PT_TIMEMS;
    case 128: case 144: case 146: case 152: case 154: case 160: case 162: case 168: case 170:
        return PT_TEXT;
    default: return 0;
    }
}

const ExprKeyword* ExprFindUserFunction(const char* name)
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst == nullptr || name == nullptr) return nullptr;
    for (auto* e = static_cast<ExprUserFunction*>(inst->userFunctions); e != nullptr; e = e->next)
        if (same_name(e->keyword.name, name)) return &e->keyword;
    return nullptr;
}

int32_t ExprRegisterUserFunction(const char* name, ExprUserFn function,
                                 uint32_t result_field_type, const uint32_t* arg_field_types,
                                 uint32_t arg_count)
{
    if (name == nullptr || function == nullptr || (arg_count != 0 && arg_field_types == nullptr) ||
        arg_count > 0xFFFF)
        return 4;
    if (ExprFindUserFunction(name) != nullptr) return 13;
    // an argument without a value type could not be popped into its slot
    for (uint32_t i = 0; i < arg_count; ++i)
        if (ExprUserValueType(arg_field_types[i]) == 0) return 4;
    auto* value_types = static_cast<uint32_t*>(
        kvAlloc(static_cast<int32_t>(sizeof(uint32_t) * (arg_count == 0 ? 1 : arg_count))));
    if (value_types == nullptr) return 5;
    for (uint32_t i = 0; i < arg_count; ++i) value_types[i] = ExprUserValueType(arg_field_types[i]);
    ExprUserFunction* e =
        build_entry(name, function, ExprUserValueType(result_field_type), value_types, arg_count);
    kvFree(value_types);
    if (e == nullptr) return 5;
    e->next = head();
    head() = e;
    return 0;
}

void ExprUserFuncInit()
{
    EngineInstanceState& inst = kvCur();
    inst.userFunctions = nullptr;
    inst.userFunctionsEnabled = 0;
}

void ExprUserFuncFree()
{
    ExprUserFunction* e = head();
    head() = nullptr;
    while (e != nullptr) {
        ExprUserFunction* next = e->next;
        free_entry(e);
        e = next;
    }
}
