// The read by mode number with an optional filter text: one record by a
// first, next, previous or last read or a key search, accepted only when
// the filter holds for it.
//
// Invariant: a call that read a record and then fails at the filter (the
// field list, the value stack, the compile, the evaluation, or the filter
// saying no) leaves the data file's current record state as it was before
// the call; only a record that passes becomes current. The compiled filter
// lives for the call alone.
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "expr/expr.h"
#include "expr/value_stack.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "isam/currec.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/reads.h"

namespace {

constexpr uint16_t kNoRecord = 101;
constexpr uint16_t kNoTarget = 80;
constexpr uint16_t kNoMemory = 82;
constexpr uint16_t kBadKeyMap = 614;
constexpr uint16_t kBadMode = 446;
constexpr uint16_t kNoFieldList = 596;
constexpr uint16_t kNoCompile = 597;
constexpr uint16_t kEvalFailed = 598;

constexpr int32_t kForward = 1;
constexpr int32_t kBackward = 2;

// The read the mode names, with the length word when there is one (the
// variable-length form of each read) or without it (the fixed-length one).
uint16_t read_by_mode(int16_t filno, int32_t mode, void* target, void* buffer, uint32_t* length, bool* known)
{
    *known = true;
    switch (mode) {
    case kReadModeFirst: return kvreadend(kForward, filno, buffer, length);
    case kReadModeNext: return kvreadstep(kForward, filno, buffer, length);
    case kReadModePrevious: return kvreadstep(kBackward, filno, buffer, length);
    case kReadModeLast: return kvreadend(kBackward, filno, buffer, length);
    case kReadModeGreater: return kvreadbykey(kKeyOpGrt, filno, target, buffer, length);
    case kReadModeGreaterOrEqual: return kvreadbykey(kKeyOpGrtEq, filno, target, buffer, length);
    case kReadModeEqual: return kvreadbykey(kKeyOpEql, filno, target, buffer, length);
    case kReadModeLessOrEqual: return kvreadbykey(kKeyOpLesEq, filno, target, buffer, length);
    case kReadModeLess: return kvreadbykey(kKeyOpLes, filno, target, buffer, length);
    default: *known = false; return kBadMode;
    }
}

// The filter text compiled against the data file's layout and field names
// and evaluated on the record just read: 0 it holds, 101 it does not, or
// the filter's error. A callback filter's hooks bracket its life here as
// for a filter attached to a file.
uint16_t apply_filter(FCB* data, int16_t datno, const char* text, const uint8_t* image, uint32_t record_length)
{
    EngineInstanceState& inst = kvCur();
    void* names = nullptr;
    if (data->layout != nullptr) {
        inst.uerr_cod = 0;
        names = kvReadDoda(datno);
        if (names == nullptr && inst.uerr_cod != 0) return kNoFieldList;
    }
    if (ExprStackReady() != 0) {
        kvFree(names);
        return kNoMemory;
    }
    const auto* layout = reinterpret_cast<const RecordLayoutDef*>(data->layout);
    int32_t kind = kExprKindTree;
    inst.uerr_cod = 0;
    void* filter = ExprCompile(layout, names, text, static_cast<int32_t>(std::strlen(text) + 1), &kind);
    kvFree(names);
    if (filter == nullptr) return kNoCompile;

    const bool callback = kind == kExprKindCallback || kind == kExprKindForeign;
    if (callback) ExprCallbackInit(data->name, filter, kind);
    const uint32_t fixed_length = hget16(data, hdroff::kRecLen);
    inst.exprStatus = 0;
    const int32_t holds =
        callback ? ExprEvalCallback(filter, kind, datno, image, layout, fixed_length, record_length)
                 : ExprEvaluate(filter, image, layout, fixed_length, record_length);
    const int32_t status = inst.exprStatus;
    kvcondfree(filter, kind);
    if (status != 0 || holds < 0) return kEvalFailed;
    return holds != 0 ? 0 : kNoRecord;
}

// The code in both error words and the result, the ISAM pair naming filno.
uint16_t finish(uint16_t code, int16_t filno)
{
    kvisamerr(code, filno);
    kvCur().uerr_cod = code;
    return code;
}

}  // namespace

uint16_t kvFilteredRead(int16_t filno, int32_t mode, int32_t time_limit, const char* filter, void* target,
                        void* buffer, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    const bool filtered = filter != nullptr && filter[0] != '\0';
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return kvisamerr(inst.uerr_cod, filno);
    const uint32_t room = length != nullptr ? *length : 0;

    int16_t datno = filno;
    FCB* data = f;
    if (currec::is_index(f)) {
        if (mode > kReadModeLast && target == nullptr) return finish(kNoTarget, filno);
        datno = currec::data_file_of_index(filno);
        data = datno >= 0 ? kvgetfcb(datno) : nullptr;
        if (data == nullptr) return finish(kBadKeyMap, filno);
    } else if (target != nullptr) {
        return finish(kNoTarget, filno);
    }
    // a wait for a matching record needs a notification layer
    if (time_limit != 0) return finish(NOT_SUPPORTED_ERR, 0);

    if (const uint16_t rc = IsamCurrentPos(static_cast<uint32_t>(datno), kCurSave); rc != 0)
        return finish(rc, datno);
    bool known = false;
    uint16_t rc = read_by_mode(filno, mode, target, buffer, length, &known);
    if (!known) return finish(kBadMode, static_cast<int16_t>(mode));
    if (rc != 0 || !filtered) return finish(rc, datno);

    // only the bytes the buffer holds are the record's to the filter
    const uint32_t record_length =
        length != nullptr ? (*length < room ? *length : room) : uint32_t{hget16(data, hdroff::kRecLen)};
    rc = apply_filter(data, datno, filter, static_cast<const uint8_t*>(buffer), record_length);
    if (rc != 0) IsamCurrentPos(static_cast<uint32_t>(datno), kCurRestore);
    return finish(rc, datno);
}
