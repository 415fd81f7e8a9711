#include "support/verify_clean.h"

#include "maint/verify.h"

namespace {

std::string* g_findings = nullptr;

int quiet(const char*)
{
    return 0;
}

int collect(VerifyErrorInfo* info, const char* text)
{
    *g_findings += "\n  [" + std::to_string(info->code) + "] " + text;
    return 0;
}

}  // namespace

std::string verify_file_findings(const std::string& data_name, uint32_t options)
{
    std::string findings;
    std::string* outer = g_findings;
    g_findings = &findings;
    VerifyFileParams p{};
    p.options = options;
    p.file_name = data_name.c_str();
    p.output = quiet;
    p.error = collect;
    const int16_t rc = kvVerifyFile(&p);
    g_findings = outer;
    if (rc == 0 && findings.empty()) return {};
    return "file verification answered " + std::to_string(rc) + findings;
}
