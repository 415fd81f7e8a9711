#include "crypto/pwprompt.h"

#include "base/helpers_console.h"
#include "crypto/secure_zero.h"
#include "platform/seam.h"

namespace {

char g_prompt_buffer[kPromptBufferSize];
// The last line ended with CR: a LF that starts the next one is the rest of
// a CR LF pair, not an empty line.
bool g_after_cr = false;

constexpr int kKeyEnter = 13;
constexpr int kKeyLineFeed = 10;
constexpr int kKeyBackspace = 8;
constexpr int kKeyDelete = 127;
constexpr int kKeyClearLine = 21;
constexpr size_t kMaxTyped = kPromptBufferSize - 1;

// The bytes of the last character of text: a whole UTF-8 sequence when the
// text ends in one (what one key of a UTF-8 terminal sends), else one byte.
size_t last_character_bytes(const char* text, size_t length)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    size_t tail = 0;   // continuation bytes at the end
    while (tail < 3 && tail < length && (byte(length - 1 - tail) & 0xC0) == 0x80)
        ++tail;
    if (tail == 0 || tail == length)
        return 1;
    const unsigned char lead = byte(length - 1 - tail);
    const size_t sequence = lead >= 0xC2 && lead <= 0xDF   ? 2
                            : lead >= 0xE0 && lead <= 0xEF ? 3
                            : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                           : 0;
    return sequence == tail + 1 ? sequence : 1;
}

// Holds the input open and the terminal out of echo mode for one prompt.
class PromptInput {
public:
    PromptInput()
    {
        handle_ = plat().tty.open_input(&terminal_);
        if (handle_ >= 0 && terminal_)
            quiet_ = plat().tty.echo_off(handle_);
    }
    ~PromptInput()
    {
        if (quiet_)
            plat().tty.echo_restore(handle_);
        if (handle_ >= 0)
            plat().tty.close_input(handle_);
    }
    PromptInput(const PromptInput&) = delete;
    PromptInput& operator=(const PromptInput&) = delete;

    // Readable, and not a terminal that would echo the password.
    bool usable() const { return handle_ >= 0 && (!terminal_ || quiet_); }
    int next() { return plat().tty.read_key(handle_); }

private:
    int handle_ = -1;
    bool terminal_ = false;
    bool quiet_ = false;
};

} // namespace

char* kvPromptPassword(const char* prompt)
{
    kvSecureZero(g_prompt_buffer, sizeof g_prompt_buffer);
    size_t kept = 0;
    bool ended = false;
    {
        // Echo goes off before the prompt shows, so that nothing typed as
        // soon as it appears can be echoed or thrown away.
        PromptInput input;
        kvPrintOut("%s", prompt != nullptr ? prompt : "");
        plat().base.flush_stream(kvConsoleStream());
        if (!input.usable()) {
            ended = true;
        } else {
            bool first = true;
            for (;;) {
                int code = input.next();
                if (code < 0) {
                    ended = true;
                    break;
                }
                const bool pair_end = first && g_after_cr && code == kKeyLineFeed;
                first = false;
                if (pair_end)
                    continue;
                if (code == kKeyEnter || code == kKeyLineFeed) {
                    g_after_cr = code == kKeyEnter;
                    break;
                }
                if (code == kKeyBackspace || code == kKeyDelete) {
                    if (kept > 0) {
                        const size_t n = last_character_bytes(g_prompt_buffer, kept);
                        kept -= n;
                        kvSecureZero(g_prompt_buffer + kept, n);
                    }
                } else if (code == kKeyClearLine) {
                    kvSecureZero(g_prompt_buffer, kept);
                    kept = 0;
                } else if (code >= 32 && kept < kMaxTyped) {
                    g_prompt_buffer[kept++] = static_cast<char>(code);
                }
            }
        }
    }
    if (ended)
        g_after_cr = false;
    g_prompt_buffer[kept] = '\0';
    kvPrintOut("\n");
    plat().base.flush_stream(kvConsoleStream());
    if (ended && kept == 0)
        return nullptr;
    return g_prompt_buffer;
}

void kvWipePromptBuffer()
{
    kvSecureZero(g_prompt_buffer, sizeof g_prompt_buffer);
}
