#include "support/openssl_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "support/run_program.h"

namespace {
constexpr const char* kOpenssl = "/usr/bin/openssl";
}

bool openssl_available() { return access(kOpenssl, X_OK) == 0; }

std::string openssl_run(std::vector<std::string> args, std::string input)
{
    ProgramRun run;
    run.program = kOpenssl;
    run.args = std::move(args);
    run.input = std::move(input);
    ProgramResult r = run_program(run);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

std::string openssl_hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}
