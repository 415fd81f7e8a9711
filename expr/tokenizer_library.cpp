// The library tokenizer: a tokenizer library loaded by name through
// KVDLL_LOAD, kept loaded for the tokenizer's life; every operation passes to
// the library's entry of the same name.
#include "base/errors.h"
#include "expr/fulltext.h"
#include "expr/host.h"

namespace {

constexpr const char* kEntryNames[kTokenizerEntryCount] = {"Tokenizer_init", "Tokenizer_reset",
                                                           "Tokenizer_next", "Tokenizer_end"};

template <typename Fn>
Fn entry(const LibraryTokenizer* t, int slot)
{
    return reinterpret_cast<Fn>(t->entries[slot]);
}

}  // namespace

void* LibraryTokenizerInit(const char* text, uint32_t length, uint32_t max_token,
                           const TokenizerOptions* options, int32_t* error)
{
    int32_t ignored = 0;
    if (error == nullptr) error = &ignored;
    auto* t = static_cast<LibraryTokenizer*>(exprHost().alloc_zero(1, sizeof(LibraryTokenizer)));
    if (t == nullptr) {
        *error = NO_MEMORY_ERR;
        return nullptr;
    }
    LibraryBinding& b = t->binding;
    b.size = kLibraryBindingSize;
    b.library = options != nullptr ? options->library : nullptr;
    b.entry_count = kTokenizerEntryCount;
    b.entry_names = kEntryNames;
    b.entries = t->entries;
    if (int rc = KVDLL_LOAD(&b); rc != 0) {
        *error = rc;
        exprHost().free_block(t);
        return nullptr;
    }
    uint32_t code = 0;
    t->handle = entry<LibTokenizerInit>(t, 0)(options->option_word, text, length, max_token,
                                              options->option_value, &code);
    if (t->handle == nullptr) {
        *error = static_cast<int32_t>(code);
        KVDLL_UNLOAD(&b);
        exprHost().free_block(t);
        return nullptr;
    }
    return t;
}

int32_t LibraryTokenizerReset(void* tokenizer, const char* text, uint32_t length)
{
    auto* t = static_cast<LibraryTokenizer*>(tokenizer);
    return entry<LibTokenizerReset>(t, 1)(t->handle, text, length);
}

const char* LibraryTokenizerNext(void* tokenizer, uint32_t* token_length)
{
    auto* t = static_cast<LibraryTokenizer*>(tokenizer);
    return entry<LibTokenizerNext>(t, 2)(t->handle, token_length);
}

void LibraryTokenizerEnd(void* tokenizer)
{
    auto* t = static_cast<LibraryTokenizer*>(tokenizer);
    if (t == nullptr) return;
    entry<LibTokenizerEnd>(t, 3)(t->handle);
    KVDLL_UNLOAD(&t->binding);
    exprHost().free_block(t);
}
