// The console password prompt, fed key codes through the tty calls of the
// seam; the real terminal is exercised by the keywright process tests.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/helpers_console.h"
#include "crypto/pwprompt.h"
#include "platform/seam.h"

namespace {

// The fake console: the keys still to come and what the prompt did with
// the terminal.
struct FakeConsole {
    std::string keys;
    size_t next = 0;
    bool terminal = true;
    bool echo_off_works = true;
    int echo_off_calls = 0;
    int restore_calls = 0;
    int opens = 0;
    int closes = 0;
    int reads_with_echo = 0;
    bool quiet = false;
};
FakeConsole* g_console = nullptr;

class Prompt : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_console = &console_;
        out_ = std::tmpfile();
        ASSERT_NE(out_, nullptr);
        kvSetConsoleStream(out_);
        TtyCalls& t = plat().tty;
        t.open_input = [](bool* terminal) {
            ++g_console->opens;
            *terminal = g_console->terminal;
            return 7;
        };
        t.echo_off = [](int) {
            ++g_console->echo_off_calls;
            g_console->quiet = g_console->echo_off_works;
            return g_console->echo_off_works;
        };
        t.echo_restore = [](int) {
            ++g_console->restore_calls;
            g_console->quiet = false;
        };
        t.read_key = [](int) {
            if (g_console->terminal && !g_console->quiet)
                ++g_console->reads_with_echo;
            if (g_console->next >= g_console->keys.size())
                return -1;
            return static_cast<int>(static_cast<unsigned char>(g_console->keys[g_console->next++]));
        };
        t.close_input = [](int) { ++g_console->closes; };
    }
    void TearDown() override
    {
        kvSetConsoleStream(nullptr);
        std::fclose(out_);
        kvWipePromptBuffer();
    }
    // The text the prompt returns for keys, or "<null>".
    std::string type(const std::string& keys)
    {
        console_.keys = keys;
        console_.next = 0;
        const char* got = kvPromptPassword("Password: ");
        return got == nullptr ? "<null>" : std::string(got);
    }
    std::string shown()
    {
        std::fflush(out_);
        std::rewind(out_);
        std::string text;
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0)
            text.append(buf, n);
        return text;
    }

    SeamGuard guard_;
    FakeConsole console_;
    FILE* out_ = nullptr;
};

TEST_F(Prompt, EditingKeys)
{
    const std::string k127(127, 'a');
    struct Case {
        std::string keys;
        std::string text;
    };
    const Case cases[] = {
        {"secret\r", "secret"},
        {"secret\n", "secret"},
        {"\x08\x08" "ab\r", "ab"},               // Backspace on an empty line
        {"abc\x08\x7f" "d\r", "ad"},            // 8 and 127 both erase
        {"abc\x15\r", ""},                        // Ctrl-U then Enter: empty
        {"abc\x15xy\r", "xy"},
        {"a\x01\x1b\tb\r", "ab"},                 // other control codes are ignored
        {k127 + "\r", k127},                      // 127 kept whole
        {k127 + "bcd\r", k127},                   // further ones dropped
        {k127 + "b\x08z\r", std::string(126, 'a') + "z"},
        {"\xc3\xa9t\xc3\xa9\r", "\xc3\xa9t\xc3\xa9"},   // bytes from 128 up are text
        {"first\rsecond\r", "first"},             // one line per call
    };
    for (const Case& c : cases)
        EXPECT_EQ(type(c.keys), c.text) << c.keys;
    EXPECT_EQ(console_.echo_off_calls, static_cast<int>(std::size(cases)));
    EXPECT_EQ(console_.restore_calls, console_.echo_off_calls);
    EXPECT_EQ(console_.closes, console_.opens);
    EXPECT_EQ(console_.reads_with_echo, 0);
}

// A key of a UTF-8 terminal sends a sequence of bytes; Backspace takes the
// whole character back, never half of it. Bytes that are no such sequence
// (text of an 8-bit code page) go one at a time.
TEST_F(Prompt, BackspaceRemovesAWholeUtf8Character)
{
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xc3\xa9\x7f" "e\r", "cafe"},                 // 2 bytes
        {"a\xe2\x82\xac\x08" "b\r", "ab"},                // 3 bytes
        {"x\xf0\x9f\x94\x91\x7f\x7f\r", ""},              // 4 bytes, then x
        {"\xc3\xa9\xc3\xa9\x7f\r", "\xc3\xa9"},            // only the last one
        {"a\xb1\x7f\r", "a"},                             // a lone byte from 128 up
        {"\xe9\xb1\x7f\r", "\xe9"},                       // no sequence: one byte
        {"ab\xb1\xb1\x7f\r", "ab\xb1"},
    };
    for (const auto& [keys, text] : cases)
        EXPECT_EQ(type(keys), text) << keys;
}

TEST_F(Prompt, ShowsThePromptAndALineEndButNeverTheText)
{
    EXPECT_EQ(type("hidden\r"), "hidden");
    EXPECT_EQ(shown(), "Password: \n");
}

TEST_F(Prompt, EndOfInput)
{
    EXPECT_EQ(type(""), "<null>");
    EXPECT_EQ(type("ab\x08\x08"), "<null>");   // nothing left when it ended
    EXPECT_EQ(type("last line"), "last line");  // a final line without Enter
    EXPECT_EQ(console_.restore_calls, 3);
}

TEST_F(Prompt, TerminalThatKeepsEchoingIsNotReadFrom)
{
    console_.echo_off_works = false;
    EXPECT_EQ(type("visible\r"), "<null>");
    EXPECT_EQ(console_.next, 0u);
    EXPECT_EQ(console_.reads_with_echo, 0);
}

TEST_F(Prompt, PipedInputIsReadAsLines)
{
    console_.terminal = false;
    EXPECT_EQ(type("from a pipe\nnext\n"), "from a pipe");
    EXPECT_EQ(console_.echo_off_calls, 0);
    EXPECT_EQ(console_.next, 12u);   // the next line is left for the next prompt
}

// Answers written with CR LF line ends (a file made on Windows, piped in)
// are one answer per line: the LF of a CR LF pair is not a second, empty
// answer, which would cost the server one of its three tries. A LF after a
// LF is still an empty line.
TEST_F(Prompt, CrLfEndsOneLine)
{
    console_.terminal = false;
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"wrong\r", "wrong"}, {"\nright\r", "right"}, {"\nlf\n", "lf"}, {"\n", ""},
        {"cr\r", "cr"},       {"\r", ""},             {"\n", "<null>"},
    };
    for (const auto& [keys, text] : calls)
        EXPECT_EQ(type(keys), text) << keys;
}

TEST_F(Prompt, EachCallOverwritesTheOneBuffer)
{
    const char* first = kvPromptPassword(nullptr);   // no keys: null
    EXPECT_EQ(first, nullptr);
    console_.keys = "longer text\r";
    console_.next = 0;
    char* a = kvPromptPassword("");
    console_.keys = "short\r";
    console_.next = 0;
    char* b = kvPromptPassword("");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::string(b, 12), std::string("short\0\0\0\0\0\0\0", 12));
    kvWipePromptBuffer();
    EXPECT_EQ(b[0], '\0');
}

// The real terminal calls on a pseudo-terminal. A signal the program was
// started with ignored (nohup, a script's trap '' INT) does not end it, so
// it must not put echo back while the password is still being typed; the
// terminal stays quiet until the prompt itself restores it, and the signal
// stays ignored afterwards.
TEST(TerminalCalls, IgnoredSignalsLeaveEchoOffUntilThePromptEnds)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios mode;
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    mode.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
    const TtyCalls tty = default_tty_calls();
    auto echoing = [&] {
        struct termios now;
        return tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO) != 0;
    };
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(sig);
        struct sigaction ignore {}, before {}, after {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ASSERT_EQ(sigaction(sig, &ignore, &before), 0);
        ASSERT_TRUE(tty.echo_off(slave));
        EXPECT_FALSE(echoing());
        raise(sig);
        EXPECT_FALSE(echoing()) << "echo came back while the password is typed";
        tty.echo_restore(slave);
        EXPECT_TRUE(echoing());
        sigaction(sig, &before, &after);
        EXPECT_EQ(after.sa_handler, SIG_IGN);
    }
    close(slave);
    close(master);
}

} // namespace
