// A guard over the ISAM level's engine-call table (isam/engine_calls.h): it
// counts the calls of each entry and fails chosen ones with a chosen code
// instead of making them, and puts the table back as it found it when it
// goes out of scope.
//
// Calls are numbered from 1, either per entry or over all entries
// together (EngineCall::Any). A failed call does not reach the file layer:
// it sets uerr_cod to the code, clears the high-word cell and returns the
// code (NEWREC, NEWVARREC, kvnewspace: position 0). Only one guard may be alive at a time.
#pragma once

#include <cstdint>
#include <set>

enum class EngineCall {
    AddKeyPos,
    DelKeyPos,
    NewRec,
    WriteRec,
    FreeRec,
    NewVarRec,
    WriteVarRec,
    FreeVarRec,
    NewSpace,
    DelSpcKey,
    Any
};
constexpr int kEngineCallKinds = 10;

const char* engine_call_name(EngineCall which);

class EngineCallFault {
public:
    // Fails call number nth of `which` (0: none; the guard only counts).
    explicit EngineCallFault(EngineCall which = EngineCall::Any, uint32_t nth = 0, int16_t code = 0);
    ~EngineCallFault();
    EngineCallFault(const EngineCallFault&) = delete;
    EngineCallFault& operator=(const EngineCallFault&) = delete;

    // Fails call number nth (counted as the constructor's) as well.
    void also_fail(uint32_t nth);
    // Fails every call from number nth on (0: stops doing so).
    void fail_from(uint32_t nth);
    // Calls made (failed ones included) of one entry, or of all.
    uint32_t calls(EngineCall which = EngineCall::Any) const;
    // Calls that were failed.
    uint32_t failures() const;
    // The number, over all entries, of the first call that was failed (0:
    // none was).
    uint32_t first_failed_call() const { return first_failed_; }
    // Starts counting (and numbering) again from 0; the failures stay chosen.
    void reset_counts();

private:
    friend struct EngineCallFaultAccess;
    EngineCall which_;
    int16_t code_;
    std::set<uint32_t> failing_;
    uint32_t from_ = 0;
    uint32_t counts_[kEngineCallKinds + 1] = {};
    uint32_t failures_ = 0;
    uint32_t first_failed_ = 0;
    bool decide(EngineCall entry);
};
