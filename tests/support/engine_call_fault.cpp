#include "support/engine_call_fault.h"

#include <cstdlib>
#include <cstdio>

#include "base/instance.h"
#include "isam/engine_calls.h"

namespace {

EngineCallFault* g_active = nullptr;
IsamEngineCalls g_saved;

int16_t injected(int16_t code)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = static_cast<uint16_t>(code);
    inst.high_word = 0;
    return code;
}

}  // namespace

// The wrappers reach the guard's private state through this.
struct EngineCallFaultAccess {
    static bool decide(EngineCall entry) { return g_active->decide(entry); }
    static int16_t code() { return g_active->code_; }
};

namespace {

int16_t add_key(uint16_t keyno, const void* key, uint32_t pos_low, int16_t flags)
{
    if (EngineCallFaultAccess::decide(EngineCall::AddKeyPos)) return injected(EngineCallFaultAccess::code());
    return g_saved.ADDKEYPOS(keyno, key, pos_low, flags);
}

int16_t del_key(uint16_t keyno, const void* key, uint32_t pos_low)
{
    if (EngineCallFaultAccess::decide(EngineCall::DelKeyPos)) return injected(EngineCallFaultAccess::code());
    return g_saved.DELKEYPOS(keyno, key, pos_low);
}

uint32_t new_rec(int16_t datno)
{
    if (EngineCallFaultAccess::decide(EngineCall::NewRec)) {
        injected(EngineCallFaultAccess::code());
        return 0;
    }
    return g_saved.NEWREC(datno);
}

int16_t write_rec(int16_t datno, uint32_t pos_low, const void* image)
{
    if (EngineCallFaultAccess::decide(EngineCall::WriteRec)) return injected(EngineCallFaultAccess::code());
    return g_saved.WRITEREC(datno, pos_low, image);
}

int16_t free_rec(int16_t datno, uint32_t pos_low)
{
    if (EngineCallFaultAccess::decide(EngineCall::FreeRec)) return injected(EngineCallFaultAccess::code());
    return g_saved.FREEREC(datno, pos_low);
}

uint32_t new_var_rec(int16_t datno, uint32_t length)
{
    if (EngineCallFaultAccess::decide(EngineCall::NewVarRec)) {
        injected(EngineCallFaultAccess::code());
        return 0;
    }
    return g_saved.NEWVARREC(datno, length);
}

int16_t write_var_rec(int16_t datno, uint32_t pos_low, const void* buffer, uint32_t length)
{
    if (EngineCallFaultAccess::decide(EngineCall::WriteVarRec)) return injected(EngineCallFaultAccess::code());
    return g_saved.WRITEVARREC(datno, pos_low, buffer, length);
}

int16_t free_var_rec(int16_t datno, uint32_t pos_low)
{
    if (EngineCallFaultAccess::decide(EngineCall::FreeVarRec)) return injected(EngineCallFaultAccess::code());
    return g_saved.FREEVARREC(datno, pos_low);
}

uint32_t new_space(FCB* fcb, int16_t filno, uint32_t length, uint32_t alignment, int32_t space_mode,
                   int32_t count_flag, int32_t serial_flag)
{
    if (EngineCallFaultAccess::decide(EngineCall::NewSpace)) {
        injected(EngineCallFaultAccess::code());
        return 0;
    }
    return g_saved.kvnewspace(fcb, filno, length, alignment, space_mode, count_flag, serial_flag);
}

int16_t del_spc_key(uint16_t keyno, const void* key, uint32_t pos_low, uint32_t flags)
{
    if (EngineCallFaultAccess::decide(EngineCall::DelSpcKey)) return injected(EngineCallFaultAccess::code());
    return g_saved.kvdelspckey(keyno, key, pos_low, flags);
}

}  // namespace

const char* engine_call_name(EngineCall which)
{
    switch (which) {
    case EngineCall::AddKeyPos: return "ADDKEYPOS";
    case EngineCall::DelKeyPos: return "DELKEYPOS";
    case EngineCall::NewRec: return "NEWREC";
    case EngineCall::WriteRec: return "WRITEREC";
    case EngineCall::FreeRec: return "FREEREC";
    case EngineCall::NewVarRec: return "NEWVARREC";
    case EngineCall::WriteVarRec: return "WRITEVARREC";
    case EngineCall::FreeVarRec: return "FREEVARREC";
    case EngineCall::NewSpace: return "kvnewspace";
    case EngineCall::DelSpcKey: return "kvdelspckey";
    default: return "any";
    }
}

EngineCallFault::EngineCallFault(EngineCall which, uint32_t nth, int16_t code) : which_(which), code_(code)
{
    if (g_active != nullptr) {
        std::fprintf(stderr, "EngineCallFault: a second guard while one is alive\n");
        std::abort();
    }
    if (nth != 0) failing_.insert(nth);
    g_saved = g_kvEngineCalls;
    g_active = this;
    g_kvEngineCalls = {&add_key,      &del_key,       &new_rec,      &write_rec,  &free_rec,
                       &new_var_rec, &write_var_rec, &free_var_rec, &new_space, &del_spc_key};
}

EngineCallFault::~EngineCallFault()
{
    g_kvEngineCalls = g_saved;
    g_active = nullptr;
}

void EngineCallFault::also_fail(uint32_t nth)
{
    if (nth != 0) failing_.insert(nth);
}

void EngineCallFault::fail_from(uint32_t nth)
{
    from_ = nth;
}

uint32_t EngineCallFault::calls(EngineCall which) const
{
    return counts_[static_cast<int>(which)];
}

uint32_t EngineCallFault::failures() const
{
    return failures_;
}

void EngineCallFault::reset_counts()
{
    for (uint32_t& c : counts_) c = 0;
    failures_ = 0;
    first_failed_ = 0;
}

bool EngineCallFault::decide(EngineCall entry)
{
    ++counts_[static_cast<int>(entry)];
    ++counts_[static_cast<int>(EngineCall::Any)];
    if (which_ != EngineCall::Any && which_ != entry) return false;
    const uint32_t n = counts_[static_cast<int>(which_)];
    const bool fail = failing_.count(n) != 0 || (from_ != 0 && n >= from_);
    if (fail && ++failures_ == 1) first_failed_ = counts_[static_cast<int>(EngineCall::Any)];
    return fail;
}
