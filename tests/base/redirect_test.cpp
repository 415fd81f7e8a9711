// Redirection rules: adding them, rewriting names, the bounds of every
// field, and the redirection of stored definitions through a list file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/helpers_console.h"
#include "base/redirect.h"
#include "files/open_fixture.h"
#include "files/resources.h"
#include "isam/isam.h"
#include "support/instance_guard.h"
#include "support/log_capture.h"

namespace {

// Console output of one test, read back as text.
class ConsoleCapture {
public:
    ConsoleCapture() : stream_(std::tmpfile()), saved_(kvConsoleStream()) { kvSetConsoleStream(stream_); }
    ~ConsoleCapture()
    {
        kvSetConsoleStream(saved_);
        std::fclose(stream_);
    }
    std::string text()
    {
        std::fflush(stream_);
        std::string out;
        std::rewind(stream_);
        for (int c; (c = std::fgetc(stream_)) != EOF;) out += static_cast<char>(c);
        return out;
    }

private:
    FILE* stream_;
    FILE* saved_;
};

class Redirect : public ::testing::Test {
protected:
    void TearDown() override
    {
        kvFreeRedirectRules(nullptr);
        kvFreeRedirectRules(&own_);
        kvSetRedirectBackslashes(false);
    }
    // The rewrite of name with the rules of own_: (result, output).
    std::pair<int, std::string> redirect(const std::string& name, const char* ok = nullptr,
                                         const char* too_long = nullptr)
    {
        char out[256];
        std::strcpy(out, "untouched");
        const int rc = kvRedirectName(name.c_str(), out, ok, too_long, &own_);
        return {rc, out};
    }

    LogCapture log_;
    ScratchInstance inst_;
    RedirectRuleList own_{};
};

TEST_F(Redirect, RulesRewriteNamesInOrder)
{
    struct Row {
        std::string name;
        int rc;
        std::string out;
    };
    // no rules: nothing applies and the output stays
    EXPECT_EQ(redirect("C:\\OLD\\x.dat"), std::make_pair(0, std::string("untouched")));

    ASSERT_EQ(kvAddRedirectRuleTo("C:\\old d:\\new", &own_), 0);
    ASSERT_EQ(kvAddRedirectRuleTo("C:\\o  e:\\second", &own_), 0);      // matches too: added later
    ASSERT_EQ(kvAddRedirectRuleTo("\"c:\\my files\" \"f:\\our files\"", &own_), 0);
    ASSERT_EQ(kvAddRedirectRuleTo("h.dat!Mem h2.dat!Mem", &own_), 0);
    ASSERT_EQ(kvAddRedirectRuleTo("a*z q", &own_), 0);
    ASSERT_EQ(own_.count, 5);
    EXPECT_STREQ(own_.rules[0].old_name, "C:\\old*");
    EXPECT_EQ(own_.rules[0].old_length, 6u);
    EXPECT_EQ(own_.rules[0].new_length, 6u);

    const Row rows[] = {
        {"C:\\OLD\\x.dat", 1, "d:\\new\\x.dat"},       // the old part is case-blind
        {"c:/old/sub/y.idx", 1, "d:\\new/sub/y.idx"},  // and '/' matches '\'
        {"C:\\other\\z.dat", 1, "e:\\secondther\\z.dat"},
        {"c:\\my files\\a.dat", 1, "f:\\our files\\a.dat"},
        {"H.DAT!Mem1", 1, "h2.dat!Mem1"},
        {"h.dat!mem1", 0, "untouched"},                // member parts compare exactly
        {"az", 1, "q"},                                // shorter than the old text: no rest
        {"abcz.dat", 1, "qz.dat"},                     // the old text's length is cut, not the match
        {"b.dat", 0, "untouched"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(redirect(r.name), std::make_pair(r.rc, r.out)) << r.name;
}

TEST_F(Redirect, RefusedRulesAreLoggedWithCodeTwo)
{
    const std::string at_most_old(253, 'o');
    const std::string at_most_new(256, 'n');
    struct Row {
        std::string text;
        int rc;
    };
    const Row rows[] = {
        {"single", 2},
        {"   ", 2},
        {"\"unterminated new", 2},
        {"old \"unterminated", 2},
        {at_most_old + " " + at_most_new, 0},
        {at_most_old + "o " + "n", 2},          // the '*' would not fit
        {"o " + at_most_new + "n", 2},
    };
    for (const Row& r : rows) {
        const size_t before = log_.entries().size();
        EXPECT_EQ(kvAddRedirectRuleTo(r.text.c_str(), &own_), r.rc) << r.text.substr(0, 20);
        const auto entries = log_.entries();
        if (r.rc == 2) {
            ASSERT_EQ(entries.size(), before + 1);
            EXPECT_EQ(entries.back().message, "could not read REDIRECT file names");
            EXPECT_EQ(entries.back().code, 5);
        } else {
            EXPECT_EQ(entries.size(), before);
        }
    }
    EXPECT_EQ(own_.count, 1);
    EXPECT_EQ(std::strlen(own_.rules[0].old_name), 254u);
    EXPECT_EQ(std::string(own_.rules[0].new_name), at_most_new);
}

TEST_F(Redirect, OverlongResultsAreRefusedAndReported)
{
    ASSERT_EQ(kvAddRedirectRuleTo(("old " + std::string(250, 'n')).c_str(), &own_), 0);
    ConsoleCapture console;
    // 250 + 4 = 254 characters fit; one more does not
    EXPECT_EQ(redirect("old1234").first, 1);
    EXPECT_EQ(redirect("old12345", nullptr, "too long: "), std::make_pair(77, std::string("untouched")));
    const auto entries = log_.entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].message, "too long: ");
    EXPECT_EQ(entries[1].message, "old12345");
    EXPECT_EQ(entries[2].message, "old*");
    EXPECT_EQ(console.text(), "too long: old12345\n<old*><" + std::string(250, 'n') + ">\n");
    EXPECT_EQ(redirect("old12345").first, 77);  // without a log text: quiet
    EXPECT_EQ(log_.entries().size(), 4u);
}

TEST_F(Redirect, RewritesAreReportedAndTheProcessWideListServes)
{
    ASSERT_EQ(kvAddRedirectRule("/srv/a /srv/b"), 0);
    ConsoleCapture console;
    char out[256] = "";
    EXPECT_EQ(kvRedirectNameDefault("/srv/a/x.dat", out, "redirecting files:", nullptr), 1);
    EXPECT_STREQ(out, "/srv/b/x.dat");
    EXPECT_EQ(console.text(), "redirecting files:\n\t/srv/a/x.dat -> /srv/b/x.dat\n");
    const auto entries = log_.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].message, "/srv/b/x.dat");

    // the backslash setting turns '/' after the first character, and
    // copies a name no rule applies to
    kvSetRedirectBackslashes(true);
    EXPECT_EQ(kvRedirectNameDefault("/srv/a/x.dat", out, nullptr, nullptr), 1);
    EXPECT_STREQ(out, "/srv\\b\\x.dat");
    EXPECT_EQ(kvRedirectNameDefault("/other/y", out, nullptr, nullptr), 1);
    EXPECT_STREQ(out, "/other\\y");
}

TEST_F(Redirect, SplitAndReadTwoNames)
{
    struct Row {
        const char* text;
        int rc;
        const char* a;
        const char* b;
    };
    const Row rows[] = {
        {"one two", 0, "one", "two"},
        {"  one\ttwo  ", 0, "one", "two"},
        {"one two three", 0, "one", "two"},
        {"\"o n e\" \"t w o\"", 0, "o n e", "t w o"},
        {"one\"x two", 0, "one\"x", "two"},
        {"one", 1, "", ""},
        {"one ", 1, "", ""},
        {"", 1, "", ""},
        {"\"one two", 1, "", ""},
    };
    for (const Row& r : rows) {
        char a[256] = "";
        char b[256] = "";
        EXPECT_EQ(kvSplitTwoNames(r.text, a, b), r.rc) << r.text;
        EXPECT_STREQ(a, r.a) << r.text;
        EXPECT_STREQ(b, r.b) << r.text;
    }
    char a[256];
    char b[256];
    EXPECT_EQ(kvSplitTwoNames((std::string(256, 'x') + " y").c_str(), a, b), 1);  // never cut

    FILE* f = std::tmpfile();
    std::fputs("first second\n\"third name\" fourth\n", f);
    std::rewind(f);
    EXPECT_EQ(kvReadTwoNames(f, a, b), 0);
    EXPECT_STREQ(b, "second");
    EXPECT_EQ(kvReadTwoNames(f, a, b), 0);
    EXPECT_STREQ(a, "third name");
    EXPECT_EQ(kvReadTwoNames(f, a, b), 1);
    std::fclose(f);
}

// Stored definitions: a file without resources has none (408); one whose
// "QZ!DEF" body is shorter than its 1048-byte head is damaged and does not
// open (749).
class RedirectFiles : public openfix::OpenTest {};

TEST_F(RedirectFiles, DefinitionsOfAListOfFiles)
{
    const std::string plain = write("plain.dat", openfix::data_header());
    const std::string stored = write("stored.dat", openfix::data_header());
    {
        ASSERT_EQ(OPENFILE(4, stored.c_str(), 0), 0);
        ASSERT_EQ(kvEnableResources(4), 0);
        uint8_t def[32] = {};  // type 0, number 1, "QZ!DEF", then a cut body
        std::memcpy(def + 8, "QZ!DEF", 7);
        def[4] = 1;
        ASSERT_EQ(kvAddResource(4, def, sizeof def), 0);
        ASSERT_EQ(CLOSEFILE(4, 0), 0);
    }

    ASSERT_EQ(OPENFILE(3, plain.c_str(), 0), 0);
    EXPECT_EQ(kvRedirectIfilNames(kvgetfcb(3)), 408);
    ASSERT_EQ(CLOSEFILE(3, 0), 0);

    // a real definition: the rules rewrite the index name in another
    // directory, and the data file's own name stays
    {
        const std::string cust = path("cust.dat");
        XCREblk x{};
        ASSERT_EQ(CREATEDATFILX(5, cust.c_str(), 32, 4096, 0, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
        ISEG seg{0, 4, 0};
        IIDX idx{};
        idx.ikeylen = 4;
        idx.inumseg = 1;
        idx.isegarr = &seg;
        idx.aidxnam = const_cast<char*>("/elsewhere/custidx");
        IFIL ifil{};
        const std::string data = path("cust");
        ifil.pfilnam = const_cast<char*>(data.c_str());
        ifil.dreclen = 32;
        ifil.dnumidx = 1;
        ifil.iidxarr = &idx;
        ASSERT_EQ(kvPutIfil(5, &ifil, ".dat", ".idx", 0, 0), 0);
        ASSERT_EQ(kvAddRedirectRule("/elsewhere /moved"), 0);
        EXPECT_EQ(kvRedirectIfilNames(kvgetfcb(5)), 0);
        kvFreeRedirectRules(nullptr);
        char* names = nullptr;
        char data_ext[9] = {};
        char index_ext[9] = {};
        IFIL* back = kvLoadIfil(&names, cust.c_str(), data_ext, index_ext, 5);
        ASSERT_NE(back, nullptr) << inst().uerr_cod;
        EXPECT_STREQ(back->pfilnam, data.c_str());
        EXPECT_STREQ(back->iidxarr[0].aidxnam, "/moved/custidx");
        EXPECT_STREQ(data_ext, ".dat");
        EXPECT_STREQ(index_ext, ".idx");
        kvFree(back);
        kvFree(names);
        ASSERT_EQ(CLOSEFILE(5, 0), 0);
    }

    const std::string list = path("files.txt");
    write_file(list, "; the files to update\n  " + plain + "  \n" + path("missing.dat") + "\n" +
                         stored + "\r\n\n" + plain + "\n");
    ConsoleCapture console;
    EXPECT_EQ(kvRedirectFileList(list.c_str()), 749);
    EXPECT_EQ(console.text(),
              "Updating the file paths in the IFIL resources of the specified files...\n\n\n"
              "[  OK   ] " + plain + " (No IFIL resource)\n"
              "[ ERROR ] " + path("missing.dat") + ": Could not open file: 12\n"
              "[ ERROR ] " + stored + ": Could not open file: 749\n"
              "\nError: Failed to update IFIL resource for 2 files\n\n");
    // every file opened for the update is closed again
    EXPECT_EQ(inst().fcbs_open, 0);

    write_file(list, plain + "\n");
    ConsoleCapture again;
    EXPECT_EQ(kvRedirectFileList(list.c_str()), 0);
    EXPECT_NE(again.text().find("\nSuccessfully changed IFIL resource for all specified files\n"),
              std::string::npos);

    ConsoleCapture missing;
    EXPECT_EQ(kvRedirectFileList(path("no-list.txt").c_str()), 12);
    EXPECT_EQ(missing.text(), "Error: Could not open file " + path("no-list.txt") + "\n");
}

} // namespace
