// Record filters of data files: attaching a compiled filter to a file,
// clearing it, and applying it to a record image that was read.
//
// A file holds at most one filter (`filter`, `filter_kind`); kinds 1 and 5
// are callback filters, any other kind an expression tree. All filters share
// the instance's 49,152-byte evaluation buffer, allocated on first use.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "expr/expr.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/records.h"
#include "isam/isam.h"

namespace {

int16_t fail(int16_t code)
{
    kvCur().uerr_cod = static_cast<uint16_t>(code);
    return code;
}

// The expression language's evaluation; an error it reports (the language
// is not built yet: 454) comes back negative.
int32_t evaluate(void* filter, int32_t kind, int16_t filno, const uint8_t* record, const void* layout,
                 uint32_t fixed_length, uint32_t record_length)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    const auto* l = static_cast<const RecordLayoutDef*>(layout);
    const int32_t r = (kind == 1 || kind == 5)
                          ? ExprEvalCallback(filter, kind, filno, record, l, fixed_length, record_length)
                          : ExprEvaluate(filter, record, l, fixed_length, record_length);
    if (inst.uerr_cod != 0) return -static_cast<int32_t>(inst.uerr_cod);
    return r;
}

void release(FCB* f)
{
    kvcondfree(f->filter, static_cast<int32_t>(f->filter_kind));
    f->filter = nullptr;
    f->filter_kind = 0;
}

bool eval_buffer()
{
    EngineInstanceState& inst = kvCur();
    if (inst.exprStack == nullptr) inst.exprStack = kvAlloc(kFilterBufferBytes);
    return inst.exprStack != nullptr;
}

// Attaches the compiled object and starts its callbacks: a non-zero count
// without an error keeps it; otherwise it is released and the error given
// (597 when the start reported none, so that a dropped filter is never
// reported as attached).
int16_t attach(FCB* f, const char* name, void* object, int32_t kind)
{
    EngineInstanceState& inst = kvCur();
    f->filter = object;
    f->filter_kind = static_cast<uint32_t>(kind);
    inst.uerr_cod = 0;
    const int32_t count = ExprCallbackInit(name, object, kind);
    const uint16_t err = inst.uerr_cod;
    if (count != 0 && err == 0) return 0;
    release(f);
    return fail(err != 0 ? static_cast<int16_t>(err) : 597);
}

}  // namespace

RecordFilterEval g_kvRecordFilterEval = evaluate;

int16_t kvapplyfilter(FCB* filter_fcb, int16_t filno, const uint8_t* image, uint32_t length)
{
    if (filter_fcb->filter == nullptr) return 0;
    const int32_t r = g_kvRecordFilterEval(filter_fcb->filter, static_cast<int32_t>(filter_fcb->filter_kind),
                                           filno, image, filter_fcb->layout,
                                           hget16(filter_fcb, hdroff::kRecLen), length);
    if (r == -454) return fail(454);
    if (r < 0) return fail(598);
    if (r == 0) return fail(739);
    return 0;
}

int16_t SETRECFILTER(int16_t datno, const char* text)
{
    return kvsetfilter(datno, 0, 0, text);
}

int16_t kvsetfilter(int16_t datno, uint32_t ignored_size, uint32_t ignored_word, const char* text)
{
    (void)ignored_size;
    (void)ignored_word;
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (hdr_filetype(f) == 1) return fail(48);
    const size_t n = text ? std::strlen(text) : 0;
    if (n > 0 && text[0] == '#') return fail(454);
    if (n >= 3 && text[0] == '@' && text[1] == '@' && (text[2] == '?' || text[2] == '!')) return fail(454);
    release(f);
    if (n == 0) return 0;
    // a file with a record layout names its fields in its stored list
    void* names = nullptr;
    if (f->layout != nullptr) {
        inst.uerr_cod = 0;
        names = kvReadDoda(datno);
        if (names == nullptr && inst.uerr_cod != 0) return fail(596);
    }
    if (!eval_buffer()) {
        kvFree(names);
        return fail(82);
    }
    int32_t kind = 0;
    inst.uerr_cod = 0;
    const auto* layout = f->layoutlen >= sizeof(RecordLayoutDef) ? reinterpret_cast<const RecordLayoutDef*>(f->layout)
                                                                 : nullptr;
    void* tree = ExprCompile(layout, names, text, static_cast<int32_t>(n + 1), &kind);
    kvFree(names);
    if (tree == nullptr) return fail(inst.uerr_cod != 0 ? static_cast<int16_t>(inst.uerr_cod) : 597);
    return attach(f, f->name, tree, kind);
}

int16_t kvsetfiltertree(int16_t datno, void* tree)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (hdr_filetype(f) == 1) return fail(48);
    release(f);
    if (tree == nullptr) return 0;
    if (!eval_buffer()) return fail(82);
    return attach(f, "", tree, kExprKindTree);
}

int16_t kvclearfilter(int16_t datno, int32_t mode)
{
    if (mode != 2) return fail(116);
    return kvsetfilter(datno, 0, 0, "");
}
