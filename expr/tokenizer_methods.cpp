// The tokenizer method table and the unavailable kind.
#include "base/errors.h"
#include "expr/fulltext.h"

namespace {

int32_t unavailable_reset(void*, const char*, uint32_t)
{
    return NOT_SUPPORTED_ERR;
}

// There is never a token: null with length 0.
const char* unavailable_next(void*, uint32_t* token_length)
{
    if (token_length != nullptr) *token_length = 0;
    return nullptr;
}

void unavailable_end(void*) {}

}  // namespace

void* UnavailableTokenizerInit(const char*, uint32_t, uint32_t, const TokenizerOptions*,
                               int32_t* error)
{
    if (error != nullptr) *error = NOT_SUPPORTED_ERR;
    return nullptr;
}

const TokenizerKind TokenizerMethods[kTokenizerKinds] = {
    {LibraryTokenizerInit, LibraryTokenizerReset, LibraryTokenizerNext, LibraryTokenizerEnd},
    {PlainTokenizerInit, PlainTokenizerReset, PlainTokenizerNext, PlainTokenizerEnd},
    {PorterTokenizerInit, PorterTokenizerReset, PorterTokenizerNext, PorterTokenizerEnd},
    {nullptr, unavailable_reset, unavailable_next, unavailable_end},
};
