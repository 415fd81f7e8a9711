// Stems every line of standard input through the Porter tokenizer and
// writes one line per input line: the tokens, space-separated.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "expr/fulltext.h"

int main()
{
    int32_t error = 0;
    void* t = PorterTokenizerInit("", 0, 200, nullptr, &error);
    if (t == nullptr) {
        std::fprintf(stderr, "tokenizer init failed: %d\n", error);
        return 1;
    }
    std::string line;
    std::string out;
    while (std::getline(std::cin, line)) {
        PorterTokenizerReset(t, line.data(), static_cast<uint32_t>(line.size()));
        uint32_t n = 0;
        bool first = true;
        while (const char* token = PorterTokenizerNext(t, &n)) {
            if (!first) out += ' ';
            out.append(token, n);
            first = false;
        }
        out += '\n';
    }
    PorterTokenizerEnd(t);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
