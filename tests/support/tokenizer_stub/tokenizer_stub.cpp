// A stand-in tokenizer library for tests: splits the text at spaces and
// hands each piece back upper-cased, so a caller can tell its tokens from
// the engine's own. The option word 99 makes Tokenizer_init fail with the
// code in the option value. Built without TOKENIZER_STUB_NO_END it has all
// four entry points; with it, Tokenizer_end is missing.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Stub {
    const char* p;
    const char* end;
    uint32_t max;
    char token[256];
};

}  // namespace

extern "C" {

void* Tokenizer_init(uint32_t option_word, const char* text, uint32_t length, uint32_t max_token,
                     void* option_value, uint32_t* error)
{
    if (option_word == 99) {
        *error = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(option_value));
        return nullptr;
    }
    auto* s = static_cast<Stub*>(std::calloc(1, sizeof(Stub)));
    s->p = text;
    s->end = text + length;
    s->max = max_token < 255 ? max_token : 255;
    return s;
}

int32_t Tokenizer_reset(void* handle, const char* text, uint32_t length)
{
    auto* s = static_cast<Stub*>(handle);
    s->p = text;
    s->end = text + length;
    return 0;
}

const char* Tokenizer_next(void* handle, uint32_t* token_length)
{
    auto* s = static_cast<Stub*>(handle);
    while (s->p != s->end && *s->p == ' ') ++s->p;
    uint32_t n = 0;
    while (s->p != s->end && *s->p != ' ') {
        if (n < s->max) s->token[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*s->p)));
        ++s->p;
    }
    s->token[n] = 0;
    *token_length = n;
    return n == 0 ? nullptr : s->token;
}

#ifndef TOKENIZER_STUB_NO_END
void Tokenizer_end(void* handle)
{
    std::free(handle);
}
#endif

}  // extern "C"
