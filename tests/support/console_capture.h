// Console output of the engine (the default callback-filter hooks among
// others), captured in a temporary file for one test scope.
#pragma once

#include <cstdio>
#include <string>

#include "base/helpers_console.h"

class ConsoleCapture {
public:
    ConsoleCapture() : was_(kvConsoleStream()) { kvSetConsoleStream(out_ = std::tmpfile()); }
    ~ConsoleCapture()
    {
        kvSetConsoleStream(was_);
        std::fclose(out_);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Everything written since the capture began.
    std::string text()
    {
        std::fflush(out_);
        std::rewind(out_);
        std::string s;
        for (int c; (c = std::fgetc(out_)) != EOF;) s += static_cast<char>(c);
        std::fseek(out_, 0, SEEK_END);
        return s;
    }

private:
    std::FILE* was_;
    std::FILE* out_;
};
