// Name parsing against names built from their parts (so the expected parts
// are known by construction), the listed edge cases, path joins and full
// paths, directories, and the full-path copy of a file definition.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "support/handle_builders.h"
#include "support/ifil_build.h"
#include "support/tempdir.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/names.h"

namespace {

std::string split(int32_t (*fn)(const char*, char*, int32_t, char), const std::string& name,
                  int32_t* code = nullptr, int32_t size = 256)
{
    std::vector<char> buffer(static_cast<size_t>(std::max(size, 1)), 'x');
    int32_t got = fn(name.c_str(), buffer.data(), size, '/');
    if (code != nullptr)
        *code = got;
    return got == 0 ? std::string(buffer.data()) : "<" + std::to_string(got) + ">";
}

std::string base_ext(const std::string& name, const char* ext)
{
    char buffer[256];
    int32_t got = kvdbSplitBaseNameExt(name.c_str(), buffer, sizeof buffer, '/', ext);
    return got == 0 ? std::string(buffer) : "<" + std::to_string(got) + ">";
}

// A random name with the parts it was made of.
struct Built {
    std::string text, directory, base, extension, mirror;
};

Built generate(std::mt19937& rng)
{
    auto word = [&](bool dots) {
        std::string w;
        int n = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i)
            w += static_cast<char>('a' + rng() % 26);
        if (dots && rng() % 2)
            w += ".d" + std::to_string(rng() % 10);
        return w;
    };
    Built b;
    std::string dirs;
    for (int i = static_cast<int>(rng() % 3); i > 0; --i)
        dirs += word(true) + "/";
    std::string host = rng() % 3 == 0 ? word(true) + "!" : "";
    b.base = word(false);
    b.extension = rng() % 2 ? "." + word(false) : "";
    std::string mirror, mirrorDir;
    if (rng() % 3 == 0) {
        mirrorDir = rng() % 2 ? word(true) + "/" : "";
        b.mirror = word(false);
        mirror = "|" + mirrorDir + b.mirror + (rng() % 2 ? "." + word(false) : "");
    }
    b.text = dirs + host + b.base + b.extension + mirror;
    std::string data = dirs + host + b.base + b.extension;
    if (!mirrorDir.empty())
        b.directory = data + "|" + mirrorDir.substr(0, mirrorDir.size() - 1);
    else if (!host.empty())
        b.directory = dirs + host;
    else if (!dirs.empty())
        b.directory = dirs.substr(0, dirs.size() - 1);
    return b;
}

TEST(Names, GeneratedNamesSplitIntoTheirParts)
{
    std::mt19937 rng(61);
    int rounds = std::getenv("KV_TABLEAPI_SEEDS") != nullptr ? 200000 : 20000;
    for (int i = 0; i < rounds; ++i) {
        Built b = generate(rng);
        const std::string before = b.text;
        ASSERT_EQ(split(kvdbSplitDirectory, b.text), b.directory) << b.text;
        ASSERT_EQ(split(kvdbSplitBaseName, b.text), b.base) << b.text;
        ASSERT_EQ(split(kvdbSplitExtension, b.text), b.extension) << b.text;
        ASSERT_EQ(split(kvdbSplitMirrorName, b.text), b.mirror) << b.text;
        std::string upper = b.extension;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_EQ(base_ext(b.text, upper.c_str()), b.base) << b.text;
        ASSERT_EQ(base_ext(b.text, ".zzz"), b.base + b.extension) << b.text;
        ASSERT_EQ(b.text, before);
    }
}

TEST(Names, EdgeCasesAndMends)
{
    struct Row {
        int32_t (*fn)(const char*, char*, int32_t, char);
        const char* name;
        const char* expected;
    };
    const Row rows[] = {
        {kvdbSplitDirectory, "db!tbl", "db!"},
        {kvdbSplitDirectory, "a/b.dat", "a"},
        {kvdbSplitDirectory, "plain", ""},
        {kvdbSplitDirectory, "/x", ""},
        {kvdbSplitBaseName, "dir/base.dat|mir.dat", "base"},
        {kvdbSplitBaseName, "db.fdd!orders", "orders"},   // the host's "." is no extension
        {kvdbSplitBaseName, "a.b/c", "c"},
        {kvdbSplitBaseName, ".hidden", ""},
        {kvdbSplitExtension, "dir.x/name", ""},
        {kvdbSplitExtension, "db.fdd!orders", ""},
        {kvdbSplitExtension, "db.fdd!orders.dat", ".dat"},
        {kvdbSplitExtension, "a.dat|m.idx", ".dat"},
        {kvdbSplitMirrorName, "data.dat|mirror.dat", "mirror"},
        {kvdbSplitMirrorName, "data.dat|m/dir/mirror.dat", "mirror"},
        {kvdbSplitMirrorName, "data.dat", ""},
        {kvdbSplitMirrorName, "d|m", "m"},
        {kvdbSplitBaseName, "a\\b.dat", "a\\b"},   // '\' is no separator here
    };
    for (const Row& row : rows)
        EXPECT_EQ(split(row.fn, row.name), row.expected) << row.name;

    EXPECT_EQ(base_ext("x.DAT", ".dat"), "x");
    EXPECT_EQ(base_ext(".dat", ".dat"), ".dat");   // not longer than the extension
    EXPECT_EQ(base_ext("x.dat", ""), "x.dat");
    EXPECT_EQ(base_ext("d/x.dat|m.dat", ".dat"), "x");

    int32_t code = 0;
    EXPECT_EQ(split(kvdbSplitBaseName, "abcd", &code, 4), "<4006>");   // not shorter than size
    EXPECT_EQ(split(kvdbSplitBaseName, "abc", &code, 4), "abc");
    EXPECT_EQ(split(kvdbSplitBaseName, "abc", &code, 0), "<4006>");
    char buffer[8];
    EXPECT_EQ(kvdbSplitBaseName(nullptr, buffer, 8, '/'), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbSplitDirectory("a/b", nullptr, 8, '/'), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbSplitExtension(nullptr, buffer, 8, '/'), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbSplitMirrorName(nullptr, buffer, 8, '/'), KVDBRET_NULLARG);

    EXPECT_EQ(kvdbLastCharPos("a.b.c", '.'), 3);
    EXPECT_EQ(kvdbLastCharPos("abc", '.'), -1);
    EXPECT_EQ(kvdbLastCharPos(nullptr, '.'), -1);
    char text[] = "name.ext.more";
    kvdbCutAtDot(text);
    EXPECT_STREQ(text, "name");
    kvdbCutAtDot(nullptr);
}

std::string join(const char* path, const char* name, int32_t* code = nullptr)
{
    char* text = kvdbPathJoin(path, name, '/', code);
    std::string out = text != nullptr ? text : "(null)";
    kvdbFree(text);
    return out;
}

TEST(Paths, JoinAndItsLimit)
{
    EXPECT_EQ(join("c:/data/", "t"), "c:/data/t");
    EXPECT_EQ(join("db!", "t"), "db!t");
    EXPECT_EQ(join(nullptr, "t"), "t");
    EXPECT_EQ(join("dir", "t"), "dir/t");
    EXPECT_EQ(join("dir/  ", "t"), "dir/  t");
    EXPECT_EQ(join("  ", "t"), "  t");
    EXPECT_EQ(join("dir", nullptr), "dir");
    int32_t code = -1;
    std::string path(380, 'p');
    EXPECT_EQ(join(path.c_str(), "abcd", &code).size(), 385u);   // 380 + "/" + 4
    EXPECT_EQ(code, 0);
    EXPECT_EQ(join(path.c_str(), "abcde", &code), "(null)");     // 386: refused, not cut
    EXPECT_EQ(code, KVDBRET_NAMELONG);
}

TEST(Paths, FullPathUnderTheBasePath)
{
    HandleBuilder b;
    kvdbSession* s = b.session();
    kvdbTable* t = b.table(s);
    char buffer[kvdbFullPathSize];
    auto full = [&](const char* name) {
        int32_t code = kvdbFullPath(t, name, buffer);
        return code == 0 ? std::string(buffer) : "<" + std::to_string(code) + ">";
    };
    EXPECT_EQ(full("x"), "x");   // no base path
    s->basePath = b.text("base");
    struct Row {
        const char* name;
        const char* expected;
    };
    const Row rows[] = {{"base/x", "base/x"},   {"/x", "/x"},
                        {"c:/x", "c:/x"},       {"x", "base/x"},
                        {"base", "base"},       {"basement/x", "base/basement/x"},
                        {"c:x", "base/c:x"}};
    for (const Row& row : rows)
        EXPECT_EQ(full(row.name), row.expected) << row.name;
    s->basePath = b.text("base/");
    EXPECT_EQ(full("x"), "base/x");
    EXPECT_EQ(full("base/x"), "base/x");
    std::string name(506, 'n');
    EXPECT_EQ(full(name.c_str()).size(), 511u);
    name += 'n';
    EXPECT_EQ(full(name.c_str()), "<4043>");
    EXPECT_EQ(full(nullptr), "<4007>");
    EXPECT_EQ(kvdbFullPath(t, "x", nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbFullPath(b.table(nullptr), "x", buffer), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbGetPathSeparator(t), '/');
    EXPECT_EQ(s->pathSeparator, '/');
    EXPECT_EQ(kvdbGetPathSeparator(nullptr), '/');
}

TEST(Paths, AbsoluteDirectoryAndFileExists)
{
    TempDir dir;
    std::string real = dir.path();
    char resolved[4096];
    ASSERT_NE(realpath(real.c_str(), resolved), nullptr);
    real = resolved;
    ASSERT_EQ(mkdir((real + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink((real + "/sub").c_str(), (real + "/link").c_str()), 0);
    write_file(real + "/file.dat", "x");

    char buffer[4096];
    std::snprintf(buffer, sizeof buffer, "%s/link", real.c_str());
    EXPECT_EQ(kvdbAbsoluteDirectory(buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), real + "/sub");
    std::snprintf(buffer, sizeof buffer, "%s/sub/../sub", real.c_str());
    EXPECT_EQ(kvdbAbsoluteDirectory(buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), real + "/sub");
    {
        ScopedCwd cwd(real);
        buffer[0] = '\0';
        EXPECT_EQ(kvdbAbsoluteDirectory(buffer, sizeof buffer), 0);
        EXPECT_EQ(std::string(buffer), real);
        char* here = getcwd(nullptr, 0);
        EXPECT_EQ(std::string(here), real);   // the working directory stays
        std::free(here);
    }
    for (const std::string& bad : {real + "/missing", real + "/file.dat"}) {
        std::snprintf(buffer, sizeof buffer, "%s", bad.c_str());
        EXPECT_EQ(kvdbAbsoluteDirectory(buffer, sizeof buffer), KVDBRET_NODIRECTORY) << bad;
        EXPECT_EQ(std::string(buffer), bad);
    }
    std::string sub = real + "/sub";
    std::snprintf(buffer, sizeof buffer, "%s", sub.c_str());
    EXPECT_EQ(kvdbAbsoluteDirectory(buffer, static_cast<int32_t>(sub.size())), KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbAbsoluteDirectory(buffer, static_cast<int32_t>(sub.size() + 1)), 0);
    EXPECT_EQ(kvdbAbsoluteDirectory(nullptr, 10), KVDBRET_NULLARG);

    EXPECT_EQ(kvdbFileExists(real.c_str(), "file", ".dat", '/'), 0);
    EXPECT_EQ(kvdbFileExists((real + "/").c_str(), "file", ".dat", '/'), 0);
    EXPECT_EQ(kvdbFileExists(real.c_str(), "file", ".idx", '/'), KVDBRET_NOTINLIST);
    EXPECT_EQ(kvdbFileExists(nullptr, (real + "/file.dat").c_str(), nullptr, '/'), 0);
}

// A definition with a named index file and a second index without one.
ifilbuild::Set cust_set()
{
    ifilbuild::Set set;
    set.data = "cust";
    set.reclen = 32;
    set.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, std::string("cidx")));
    set.indexes.push_back(ifilbuild::index({{4, 8, 0}, {12, 2, 0}}, 1));
    set.indexes[1].name = "second";
    set.first = "id";
    return set;
}

TEST(IfilCopy, NamesBecomeFullPathsAndTheRestIsShared)
{
    HandleBuilder b;
    kvdbSession* s = b.session();
    s->basePath = b.text("/base");
    ifilbuild::Built built(cust_set());
    IFIL* copy = nullptr;
    ASSERT_EQ(kvdbIfilFullPathCopy(s, &built.ifil, &copy), 0);
    EXPECT_STREQ(copy->pfilnam, "/base/cust");
    EXPECT_STREQ(copy->iidxarr[0].aidxnam, "/base/cidx");
    EXPECT_EQ(copy->iidxarr[1].aidxnam, nullptr);
    EXPECT_NE(copy->iidxarr, built.ifil.iidxarr);
    EXPECT_NE(copy->iidxarr[1].isegarr, built.ifil.iidxarr[1].isegarr);
    EXPECT_EQ(copy->iidxarr[1].isegarr[1].soffset, 12);
    EXPECT_EQ(copy->iidxarr[1].ridxnam, built.ifil.iidxarr[1].ridxnam);
    EXPECT_EQ(copy->rfstfld, built.ifil.rfstfld);
    EXPECT_EQ(copy->dreclen, 32);
    EXPECT_STREQ(built.ifil.pfilnam, "cust");   // the source keeps its names
    kvdbIfilFreeCopy(copy);

    // an index name too long for a full path: the code, nothing returned
    std::string longName(510, 'i');
    built.ifil.iidxarr[0].aidxnam = longName.data();
    IFIL* untouched = reinterpret_cast<IFIL*>(1);
    EXPECT_EQ(kvdbIfilFullPathCopy(s, &built.ifil, &untouched), KVDBRET_NAMELONG);
    EXPECT_EQ(untouched, reinterpret_cast<IFIL*>(1));
    EXPECT_EQ(kvdbIfilFullPathCopy(b.table(nullptr), &built.ifil, &copy), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbIfilFullPathCopy(s, nullptr, &copy), KVDBRET_NULLARG);
    kvdbIfilFreeCopy(nullptr);
}

// Every allocation of the copy refused in turn (and the ones after it): the
// copy answers 4001, returns nothing and leaves nothing allocated (LSan in
// the sanitizer build frees nothing twice and loses nothing).
TEST(IfilCopy, ARefusedAllocationAnywhereLeavesNothing)
{
    HandleBuilder b;
    kvdbSession* s = b.session();
    s->basePath = b.text("/base");
    ifilbuild::Set set = cust_set();
    set.indexes[1].file = "cidx2";
    set.indexes.push_back(ifilbuild::index({{14, 2, 0}}, 1));
    ifilbuild::Built built(set);
    for (int k = 1;; ++k) {
        IFIL* copy = reinterpret_cast<IFIL*>(1);
        int32_t code = 0;
        bool fired = false;
        {
            SeamGuard guard;
            countdown_fault::install_calloc();
            countdown_fault::arm(k, true);
            code = kvdbIfilFullPathCopy(s, &built.ifil, &copy);
            fired = countdown_fault::fired;
        }
        if (!fired) {
            ASSERT_EQ(code, 0);
            EXPECT_STREQ(copy->iidxarr[1].aidxnam, "/base/cidx2");
            kvdbIfilFreeCopy(copy);
            EXPECT_GT(k, 6);   // block, name, IIDX array, three segment arrays, two index names
            break;
        }
        EXPECT_EQ(code, KVDBRET_NOMEMORY) << "allocation " << k;
        EXPECT_EQ(copy, reinterpret_cast<IFIL*>(1)) << "allocation " << k;
        ASSERT_LT(k, 50);
    }
}

TEST(Names, EmptyText)
{
    HandleBuilder b;
    char* text = nullptr;
    EXPECT_EQ(kvdbGetEmptyText(b.session(), &text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[0], '\0');
    kvdbFree(text);
    EXPECT_EQ(kvdbGetEmptyText(b.session(), nullptr), 0);
    EXPECT_EQ(kvdbGetEmptyText(nullptr, &text), KVDBRET_BADMODE);
}

} // namespace
