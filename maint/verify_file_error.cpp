// Problem reports of the file verification: each problem is counted in the
// running scan's context, the first one's code and system code kept as the
// scan's result, and its text handed to the error callback (or printed to
// the console stream after "ERROR: [code] ").
//
// The callback's answer: 0 goes on; any other stops the run (the scan ends
// and no further scan starts); 910 also makes this problem's code and
// system code the result in place of the first one's.
#include <cstdarg>
#include <cstdio>

#include "base/helpers_console.h"
#include "maint/verify.h"
#include "maint/verify_file_run.h"

int kvVerifyError(VerifyFileParams* params, VerifyErrorInfo* info, const char* format, ...)
{
    EngineInstanceState& inst = kvCur();
    info->kind = 1;
    info->system_code = inst.sysiocod;
    const uint16_t code = static_cast<uint16_t>(info->code);
    const uint16_t system_code = static_cast<uint16_t>(info->system_code);

    VerifyFileRun* run = inst.verify_file_run;
    if (run != nullptr) {
        ++run->errors;
        if (run->code == 0) {
            run->code = code;
            run->system_code = system_code;
        }
    }

    char text[kVerifyMessageBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);

    const VerifyErrorFn callback = params != nullptr && params->error != nullptr ? params->error : inst.verify_error;
    if (callback == nullptr) {
        kvConsolePrint("ERROR: [%d] %s", static_cast<int>(code), text);
        return 0;
    }
    const int answer = callback(info, text);
    if (answer != 0 && run != nullptr) {
        run->stopped = true;
        if (answer == VERIFY_STOPPED_ERR) {
            run->code = code;
            run->system_code = system_code;
        }
    }
    return answer;
}
