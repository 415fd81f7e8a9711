// Compiling filter and condition texts: an expression tree, or for a text
// that begins with "@" a callback object that is never parsed.
//
// A callback object is one block: a u32 reference count (1), then the text
// bytes as given with a NUL after them. Callers hold a pointer to the text,
// just after the count; the release of conditions and filters frees it
// (kind 1).
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "expr/expr.h"
#include "expr/host.h"
#include "expr/parser.h"
#include "files/fcb.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kNullText = 540;
constexpr uint16_t kNoMemory = 82;
constexpr uint16_t kBadFilter = 597;

void* callback_object(const char* text, int32_t text_length)
{
    const size_t n = text_length < 0 ? 0 : static_cast<size_t>(text_length);
    // the block's size must fit the allocator's signed 32-bit size
    if (n > static_cast<size_t>(INT32_MAX) - sizeof(uint32_t) - 1) return nullptr;
    auto* block = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(sizeof(uint32_t) + n + 1)));
    if (block == nullptr) return nullptr;
    const uint32_t count = 1;
    std::memcpy(block, &count, sizeof count);
    std::memcpy(block + sizeof count, text, n);
    block[sizeof count + n] = 0;
    return block + sizeof count;
}

}  // namespace

void* ExprCompile(const RecordLayoutDef* layout, const void* field_names, const char* text,
                  int32_t text_length, int32_t* is_callback)
{
    EngineInstanceState& inst = kvCur();
    int32_t ignored = 0;
    if (is_callback == nullptr) is_callback = &ignored;
    *is_callback = 0;
    if (text == nullptr) {
        inst.uerr_cod = kNullText;
        return nullptr;
    }
    if (text[0] == '@') {
        *is_callback = 1;
        void* object = callback_object(text, text_length);
        if (object == nullptr) inst.uerr_cod = kNoMemory;
        return object;
    }
    if (text[0] == '#') {
        inst.uerr_cod = NOT_SUPPORTED_ERR;
        return nullptr;
    }
    ExprNode* tree = nullptr;
    const uint32_t length = text_length < 0 ? 0 : static_cast<uint32_t>(text_length);
    inst.exprStatus = ExprParse(layout, field_names, text, length, &tree);
    return inst.exprStatus == kExprParseOk ? tree : nullptr;
}

int32_t ExprCompileForFile(int16_t datno, const char* text, void** object, int32_t* is_callback)
{
    EngineInstanceState& inst = kvCur();
    int32_t kind = 0;
    if (is_callback != nullptr) *is_callback = 0;
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return 0;
    inst.uerr_cod = 0;
    void* names = exprHost().read_field_names(datno);
    if (names == nullptr && inst.uerr_cod != 0) return 0;

    void* compiled = nullptr;
    if (text == nullptr) {
        inst.uerr_cod = kNullText;
    } else {
        // the length counts the NUL, which the parser reads as a blank
        const size_t n = std::strlen(text);
        if (n < 0x7FFFFFFF)
            compiled = ExprCompile(reinterpret_cast<const RecordLayoutDef*>(f->layout), names, text,
                                   static_cast<int32_t>(n + 1), &kind);
        else
            inst.uerr_cod = kBadFilter;
    }
    kvFree(names);
    if (is_callback != nullptr) *is_callback = kind;

    if (compiled == nullptr) {
        if (inst.uerr_cod == 0) inst.uerr_cod = kBadFilter;
        return 0;
    }
    if (object == nullptr) kvcondfree(compiled, kind);   // a syntax check keeps nothing
    else *object = compiled;
    return 1;
}

void ExprFree(void* tree)
{
    ExprNodeRelease(static_cast<ExprNode*>(tree));
}
