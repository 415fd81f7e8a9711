// Names in stored definitions: resolving relative names, directory parts,
// names with mirror parts, and binding a definition's index names to a new
// data file name; each case in drive and "/" form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "isam/isam.h"
#include "support/instance_guard.h"

namespace {

// The "/" form of a drive-form name.
std::string slashed(std::string s)
{
    if (s.size() >= 2 && s[1] == ':') s.erase(0, 2);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

TEST(IfilNames, ResolveDirPartAndMirrors)
{
    ScratchInstance inst;
    struct Row {
        const char* name;
        const char* base;   // null: none
        uint32_t size;      // 0: room enough
        int16_t rc;
        const char* out;
    };
    const Row rows[] = {
        {"?x", "d:\\a\\cust", 0, 0, "d:\\a\\custx"},
        {"*x", "d:\\a\\cust", 0, 0, "d:\\a\\x"},
        {"+x", "d:\\a\\cust", 0, 0, "d:\\a\\x"},
        {"*d:\\x", "d:\\a\\cust", 0, 139, nullptr},
        {"**x", "d:\\a\\cust", 0, 139, nullptr},
        {"?+x", "d:\\a\\cust", 0, 139, nullptr},
        {"*x", nullptr, 0, 540, nullptr},
        {"d:\\b\\y", nullptr, 0, 0, "d:\\b\\y"},        // not relative: copied
        {"*x", "d:\\a\\cust", 6, 153, nullptr},          // one byte too little
        {"*x", "d:\\a\\cust", 7, 0, "d:\\a\\x"},
        {"*x", "cust", 0, 0, "x"},                       // a base without a directory
    };
    for (bool drive : {true, false}) {
        for (const Row& r : rows) {
            std::string name = r.name;
            std::string base = r.base ? r.base : "";
            std::string out = r.out ? r.out : "";
            uint32_t size = r.size;
            if (!drive) {
                if (name == "*d:\\x") name = "*/x";
                name = slashed(name);
                base = slashed(base);
                out = slashed(out);
                if (size != 0) size -= 2;
            }
            char buffer[64];
            std::memset(buffer, 'z', sizeof buffer);
            const int16_t rc = kvnameresolve(buffer, name.c_str(), size ? size : sizeof buffer,
                                             r.base ? base.c_str() : nullptr);
            EXPECT_EQ(rc, r.rc) << name << " " << base;
            if (r.out != nullptr && rc == 0) {
                EXPECT_EQ(std::string(buffer), out) << name;
            }
        }
    }

    struct Dir {
        const char* name;
        const char* dir;
    };
    for (const Dir& d : {Dir{"d:\\a\\cust", "d:\\a\\"}, Dir{"d:cust", "d:"}, Dir{"cust", ""},
                         Dir{"/a/b/cust", "/a/b/"}, Dir{"a/b\\c", "a/b\\"}, Dir{"", ""}}) {
        char out[32] = "junk";
        EXPECT_EQ(kvdirpart(out, d.name), std::strlen(d.dir)) << d.name;
        EXPECT_STREQ(out, d.dir);
        EXPECT_EQ(kvdirpart(nullptr, d.name), std::strlen(d.dir));
    }

    // a mirror part resolves against the base's mirror part
    for (bool drive : {true, false}) {
        auto f = [&](const char* s) { return drive ? std::string(s) : slashed(s); };
        std::string name = f("*x|?m");
        std::string base = f("d:\\a\\cust|e:\\b\\mir");
        char out[64];
        EXPECT_EQ(kvnameext(out, name.data(), sizeof out, base.data()), 0);
        EXPECT_EQ(std::string(out), f("d:\\a\\x|e:\\b\\mirm"));
        EXPECT_EQ(name, f("*x|?m"));   // the inputs stay
        EXPECT_EQ(base, f("d:\\a\\cust|e:\\b\\mir"));
        name = f("*x|e:\\z\\m");
        EXPECT_EQ(kvnameext2(out, name.data(), sizeof out, f("d:\\a\\cust").c_str(), nullptr), 0);
        EXPECT_EQ(std::string(out), f("d:\\a\\x|e:\\z\\m"));
        EXPECT_EQ(kvnameext(out, name.data(), std::strlen(out), base.data()), 153);
        name = f("*x|*m");
        EXPECT_EQ(kvnameext2(out, name.data(), sizeof out, f("d:\\a\\cust").c_str(), nullptr), 540);
    }
}

// A name given in full is used whole or refused: cut to the buffer it would
// name another file. 255 characters fit 256 bytes, 256 do not; the mirror
// part follows the same rule.
TEST(IfilNames, FullNameThatDoesNotFitIsRefusedNotCut)
{
    ScratchInstance inst;
    char base[] = "/d/a/cust";
    struct Row {
        std::string name;
        int16_t rc;
    };
    const Row rows[] = {
        {std::string(255, 'f'), 0},
        {std::string(256, 'f'), 153},
        {std::string(300, 'f'), 153},
        {"/d/a/" + std::string(400, 'g'), 153},
        {"*x|" + std::string(256, 'm'), 153},
        {"*x|" + std::string(200, 'm'), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name.size());
        std::vector<char> out(512, 'z');
        std::string name = r.name;
        EXPECT_EQ(kvnameext(out.data(), name.data(), 256, base), r.rc);
        name = r.name;
        EXPECT_EQ(kvnameext2(out.data(), name.data(), 256, "/d/a/cust", "/e/b/mir"), r.rc);
        if (r.rc == 0 && r.name[0] != '*') {
            EXPECT_EQ(std::string(out.data()), r.name);
        }
        if (r.rc != 0) {
            EXPECT_EQ(out[300], 'z');   // nothing written past the size
        }
    }
}

// A definition with one index per name, bound to a new data file name.
struct Rebase {
    std::vector<std::string> texts;
    std::vector<IIDX> idx;
    IFIL ifil{};
    Rebase(const std::string& data, const std::vector<const char*>& names)
    {
        texts.push_back(data);
        for (const char* n : names) texts.push_back(n ? n : "");
        idx.resize(names.size());
        for (size_t i = 0; i < names.size(); ++i) idx[i].aidxnam = names[i] ? texts[i + 1].data() : nullptr;
        ifil.pfilnam = texts[0].data();
        ifil.dnumidx = static_cast<int16_t>(names.size());
        ifil.iidxarr = idx.data();
    }
    std::vector<std::string> bind(const char* name, uint32_t flags)
    {
        char* block = kvifilrebase(&ifil, name, flags);
        EXPECT_NE(block, nullptr);
        std::vector<std::string> out;
        if (block == nullptr) return out;
        EXPECT_STREQ(block, name);
        for (const IIDX& x : idx) out.push_back(x.aidxnam ? x.aidxnam : "(null)");
        // an unchanged name keeps pointing at the caller's text
        for (size_t i = 0; i < idx.size(); ++i) {
            if (idx[i].aidxnam != nullptr && out[i] == texts[i + 1]) {
                EXPECT_EQ(idx[i].aidxnam, texts[i + 1].data());
            }
        }
        kvFree(block);
        return out;
    }
};

TEST(IfilNames, BindingIndexNamesToTheDataFile)
{
    ScratchInstance inst;
    struct Row {
        const char* what;
        const char* stored;                  // pfilnam
        std::vector<const char*> names;      // aidxnam
        const char* now;                     // the data file name now
        uint32_t flags;
        std::vector<std::string> expect;
    };
    const Row rows[] = {
        {"strip: the data file's directory becomes *", "d:\\data\\cust",
         {"d:\\data\\custidx", "D:/DATA/custix2", "+plus", "d:\\other\\oidx", nullptr, "?x"}, "cust", 1,
         {"*custidx", "*custix2", "+plus", "d:\\other\\oidx", "(null)", "?x"}},
        {"moved: names in the old directory follow", "d:\\data\\cust",
         {"d:\\data\\custidx", "d:\\other\\oidx", "*star"}, "e:\\new\\cust.dat", 0,
         {"e:\\new\\custidx", "d:\\other\\oidx", "*star"}},
        {"same directory: nothing moves", "d:\\data\\cust", {"d:\\data\\custidx"}, "D:\\Data\\cust.dat", 0,
         {"d:\\data\\custidx"}},
        {"relative names bind to the new directory", "cust", {"*custidx", "+plus", "d:\\x\\y"},
         "e:\\new\\cust.dat", 0x10000000, {"e:\\new\\custidx", "+plus", "d:\\x\\y"}},
        {"mirror parts apart", "d:\\data\\cust|m:\\mir\\cust",
         {"d:\\data\\i1|m:\\mir\\i1", "d:\\data\\i2|q:\\elsewhere\\i2", "d:\\data\\i3"}, "e:\\new\\cust|n:\\m2\\cust", 0,
         {"e:\\new\\i1|n:\\m2\\i1", "e:\\new\\i2|q:\\elsewhere\\i2", "e:\\new\\i3"}},
        {"a relative mirror part", "cust|cust", {"*i1|*i1"}, "e:\\a\\cust|f:\\b\\cust", 0x10000000,
         {"e:\\a\\i1|f:\\b\\i1"}},
    };
    for (bool drive : {true, false}) {
        for (const Row& r : rows) {
            auto f = [&](std::string s) { return drive ? s : slashed(s); };
            std::vector<std::string> names;
            std::vector<const char*> ptrs;
            for (const char* n : r.names) names.push_back(n ? f(n) : "");
            for (size_t i = 0; i < r.names.size(); ++i) ptrs.push_back(r.names[i] ? names[i].c_str() : nullptr);
            Rebase b(f(r.stored), ptrs);
            std::vector<std::string> expect;
            for (const std::string& e : r.expect) expect.push_back(e == "(null)" ? e : f(e));
            EXPECT_EQ(b.bind(f(r.now).c_str(), r.flags), expect) << r.what << (drive ? "" : " (/)");
        }
    }
}

}  // namespace
