// Definition texts of the full-text aux objects, as the full-text request
// entry reads them. Absent texts count as empty; a text with a length prefix
// carries its length as four hex digits, so it holds at most 65535
// characters.
#include <cstring>
#include <new>
#include <string>

#include "tableapi/codes.h"
#include "tableapi/lists.h"
#include "tableapi/support.h"

namespace {

constexpr size_t kMaxCountedText = 65535;

const char* text_or_empty(const char* text)
{
    return text != nullptr ? text : "";
}

void append_hex(std::string& out, const char* format, unsigned value)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, format, value);
    out += digits;
}

// "len," + text when the text is not empty, nothing otherwise.
void append_counted(std::string& out, const char* text)
{
    size_t length = std::strlen(text);
    if (length > 0) {
        append_hex(out, "%04x,", static_cast<unsigned>(length));
        out += text;
    }
}

// Hands the text over in a block of the layer: 0 or 4001; a null out frees
// it at once.
int32_t hand_over(const std::string& text, char** out)
{
    char* copy = kvdbStrDup(text.c_str());
    if (copy == nullptr)
        return KVDBRET_NOMEMORY;
    if (out != nullptr)
        *out = copy;
    else
        kvdbFree(copy);
    return KVDBRET_OK;
}

int32_t session_text(const kvdbSessionAux* aux, std::string& out)
{
    const char* t1 = text_or_empty(aux->text[0]);
    const char* t2 = text_or_empty(aux->text[1]);
    const char* t3 = text_or_empty(aux->text[2]);
    if (std::strlen(t1) > kMaxCountedText || std::strlen(t2) > kMaxCountedText)
        return KVDBRET_NAMELONG;
    out = "0002|";
    append_hex(out, "%04x,", aux->word1);
    append_hex(out, "%04x|", aux->word2);
    append_counted(out, t1);
    out += '|';
    append_counted(out, t2);
    out += '|';
    out += text_or_empty(aux->text[3]);
    out += '|';
    if (aux->flag != 0)
        out += '!';
    out += text_or_empty(aux->text[4]);
    out += '|';
    append_hex(out, "%08x", static_cast<unsigned>(std::strlen(t3)));
    out += '|';
    out += t3;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbSessionAuxText(const kvdbSessionAux* aux, char** out)
{
    // the text is built in a std::string: a refused allocation is the
    // interface's out-of-memory code, never an exception
    try {
        if (aux == nullptr)
            return KVDBRET_BADMODE;
        std::string text;
        int32_t code = session_text(aux, text);
        return code != KVDBRET_OK ? code : hand_over(text, out);
    } catch (const std::bad_alloc&) {
        return KVDBRET_NOMEMORY;
    }
}

int32_t kvdbTableAuxText(const kvdbTableAux* item, char** out)
{
    // the text is built in a std::string: a refused allocation is the
    // interface's out-of-memory code, never an exception
    try {
        if (item == nullptr || item->sessionAux == nullptr)
            return KVDBRET_BADMODE;
        int32_t pairs = PtrArrayCount(item->pairs);
        if (pairs == 0)
            return KVDBRET_AUXEMPTY;
        const char* second = text_or_empty(item->secondText);
        if (std::strlen(second) > kMaxCountedText)
            return KVDBRET_NAMELONG;
        std::string session;
        int32_t code = session_text(item->sessionAux, session);
        if (code != KVDBRET_OK)
            return code;
        std::string text = "0004|";
        switch (item->kindByte) {
        case 1: text += '!'; break;
        case 2: text += '*'; break;
        case 3: text += '+'; break;
        default: break;
        }
        text += text_or_empty(item->firstText);
        append_hex(text, "|%04x|", item->optionWord);
        text += session;
        char count[16];
        std::snprintf(count, sizeof count, "|%03d", pairs);
        text += count;
        for (int32_t i = 0; i < pairs; ++i) {
            const auto* pair = static_cast<const kvdbAuxPair*>(PtrArrayGet(item->pairs, i));
            text += ';';
            text += text_or_empty(pair->name);
            append_hex(text, ",%04x", pair->value);
        }
        text += '|';
        append_counted(text, second);
        text += "||";
        return hand_over(text, out);
    } catch (const std::bad_alloc&) {
        return KVDBRET_NOMEMORY;
    }
}
