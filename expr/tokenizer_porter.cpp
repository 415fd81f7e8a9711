// The Porter tokenizer: the plain tokenizer's words, each stemmed.
#include <cstring>

#include "base/errors.h"
#include "expr/fulltext.h"
#include "expr/host.h"

void* PorterTokenizerInit(const char* text, uint32_t length, uint32_t max_token,
                          const TokenizerOptions* options, int32_t* error)
{
    auto* t = static_cast<PorterTokenizer*>(exprHost().alloc_zero(1, sizeof(PorterTokenizer)));
    if (t == nullptr) {
        if (error != nullptr) *error = NO_MEMORY_ERR;
        return nullptr;
    }
    auto* plain = static_cast<PlainTokenizer*>(
        PlainTokenizerInit(text, length, max_token, options, error));
    if (plain == nullptr) {
        exprHost().free_block(t);
        return nullptr;
    }
    t->plain = *plain;
    exprHost().free_block(plain);
    return t;
}

int32_t PorterTokenizerReset(void* tokenizer, const char* text, uint32_t length)
{
    return PlainTokenizerReset(&static_cast<PorterTokenizer*>(tokenizer)->plain, text, length);
}

const char* PorterTokenizerNext(void* tokenizer, uint32_t* token_length)
{
    auto* t = static_cast<PorterTokenizer*>(tokenizer);
    char* token = const_cast<char*>(PlainTokenizerNext(&t->plain, token_length));
    if (token == nullptr) return nullptr;
    int last = porterStem(&t->stemmer, token, static_cast<int>(*token_length) - 1);
    token[last + 1] = 0;
    *token_length = static_cast<uint32_t>(last + 1);
    return token;
}

void PorterTokenizerEnd(void* tokenizer)
{
    auto* t = static_cast<PorterTokenizer*>(tokenizer);
    if (t == nullptr) return;
    exprHost().free_block(t->plain.token);
    exprHost().free_block(t);
}
