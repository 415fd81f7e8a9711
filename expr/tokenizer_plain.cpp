// The plain tokenizer: lower-cased runs of ASCII letters and digits, cut to
// the maximum token length. The position never passes the end of the text or
// a zero byte.
#include <cctype>

#include "base/errors.h"
#include "expr/fulltext.h"
#include "expr/host.h"

namespace {

// Letters and digits by the C library's classification; bytes above 127
// never are.
bool word_byte(unsigned char c)
{
    return c < 128 && std::isalnum(c) != 0;
}

void set_text(PlainTokenizer* t, const char* text, uint32_t length)
{
    t->position = text;
    t->end = text == nullptr ? nullptr : text + length;
}

}  // namespace

void* PlainTokenizerInit(const char* text, uint32_t length, uint32_t max_token,
                         const TokenizerOptions* options, int32_t* error)
{
    (void)options;
    auto* t = static_cast<PlainTokenizer*>(exprHost().alloc_zero(1, sizeof(PlainTokenizer)));
    char* token = nullptr;
    if (t != nullptr && max_token < INT32_MAX)
        token = static_cast<char*>(exprHost().alloc_zero(1, static_cast<int32_t>(max_token) + 1));
    if (token == nullptr) {
        exprHost().free_block(t);
        if (error != nullptr) *error = NO_MEMORY_ERR;
        return nullptr;
    }
    t->token = token;
    t->max_token = max_token;
    set_text(t, text, length);
    return t;
}

int32_t PlainTokenizerReset(void* tokenizer, const char* text, uint32_t length)
{
    set_text(static_cast<PlainTokenizer*>(tokenizer), text, length);
    return 0;
}

const char* PlainTokenizerNext(void* tokenizer, uint32_t* token_length)
{
    auto* t = static_cast<PlainTokenizer*>(tokenizer);
    const char* p = t->position;
    const char* end = t->end;
    while (p != end && *p != 0 && !word_byte(static_cast<unsigned char>(*p))) ++p;
    uint32_t n = 0;
    while (p != end && word_byte(static_cast<unsigned char>(*p))) {
        if (n < t->max_token)
            t->token[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        ++p;
    }
    t->position = p;
    t->token[n] = 0;
    *token_length = n;
    return n == 0 ? nullptr : t->token;
}

void PlainTokenizerEnd(void* tokenizer)
{
    auto* t = static_cast<PlainTokenizer*>(tokenizer);
    if (t == nullptr) return;
    exprHost().free_block(t->token);
    exprHost().free_block(t);
}
