// Replay of handcrafted key-change recovery logs at start-up: the entries
// are built here from the entry table (name 255, contents 1, two words, a
// length, the data), not by the engine's writer, and the files' resource
// images are read back from the raw file bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/cmprecov.h"
#include "files/close.h"
#include "files/create.h"
#include "files/files_fixture.h"
#include "files/header_io.h"
#include "files/resources.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes entry(const std::string& name, uint8_t contents, uint32_t w1, uint32_t w2, const Bytes& data)
{
    Bytes e(268, 0);
    std::memcpy(e.data(), name.data(), name.size() < 255 ? name.size() : 255);
    e[255] = contents;
    put32(e, 256, w1);
    put32(e, 260, w2);
    put32(e, 264, static_cast<uint32_t>(data.size()));
    e.insert(e.end(), data.begin(), data.end());
    return e;
}

// The first 152 bytes of an encryption resource record: type 0, number 6,
// the rest from a seed.
Bytes image(uint8_t seed)
{
    Bytes b(152, 0);
    put32(b, 4, 6);
    for (size_t i = 16; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes status(const char* word = "undo")
{
    return entry(word, 4, 0, 1, {});
}

Bytes as_bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

class Replay : public FilesTest {
protected:
    struct File {
        std::string name;
        uint32_t pos = 0;
    };

    // A data file whose header records an encryption resource holding
    // the image `on_disk`.
    File forge(int16_t n, const std::string& name, const Bytes& on_disk)
    {
        File f{name, 0};
        std::remove(path(name).c_str());
        EXPECT_EQ(CREATEDATFIL(n, name.c_str(), 64, 4096, 0), 0) << inst().uerr_cod;
        Bytes record = on_disk;
        record.resize(152 + 200, 0);
        EXPECT_EQ(kvAddResource(n, record.data(), static_cast<uint32_t>(record.size())), 0);
        uint8_t key[8] = {0, 0, 0, 0, 6, 0, 0, 0};
        f.pos = kvGetResource(n, key, nullptr, 0, kResExact);
        EXPECT_NE(f.pos, 0u);
        FCB* fcb = kvgetfcb(n);
        hset32(fcb, hdroff::kEncAnchor, f.pos);
        EXPECT_EQ(kvwritehdr(fcb), 0);
        EXPECT_EQ(CLOSEFILE(n, 0), 0);
        return f;
    }

    Bytes on_disk(const File& f)
    {
        const std::string all = read_file(path(f.name));
        if (all.size() < f.pos + 22 + 152) return {};
        return Bytes(all.begin() + f.pos + 22, all.begin() + f.pos + 22 + 152);
    }

    Bytes file_image(const File& f, const Bytes& old_image, const Bytes& new_image)
    {
        return entry(f.name, 2, f.pos, 22, cat({old_image, new_image}));
    }

    void write_log(const Bytes& log, mode_t mode = 0600)
    {
        write_file(path(kCmpRecovLogName), std::string(log.begin(), log.end()));
        ::chmod(path(kCmpRecovLogName).c_str(), mode);
    }

    int recover()
    {
        message[0] = '\0';
        return kvcmprecovRecover(message, sizeof message);
    }

    bool log_present() { return file_exists(path(kCmpRecovLogName)); }

    char message[512] = {};
};

TEST_F(Replay, NothingToReplay)
{
    EXPECT_EQ(recover(), 0);
    write_log({});
    EXPECT_EQ(recover(), 0);
    EXPECT_FALSE(log_present());
}

TEST_F(Replay, UndoAndRedoWriteTheirImagesIntoEveryFileAndRemoveTheLogs)
{
    for (const char* word : {"undo", "redo"}) {
        SCOPED_TRACE(word);
        const File a = forge(1, std::string("a_") + word + ".dat", image(9));
        const File b = forge(2, std::string("b_") + word + ".dat", image(9));
        write_file(path(kCmpRecovAwsName), "stale");
        write_log(cat({status(word), file_image(a, image(1), image(2)), file_image(b, image(3), image(4))}));
        ASSERT_EQ(recover(), 0) << message;
        const bool undo = word[0] == 'u';
        EXPECT_EQ(on_disk(a), image(undo ? 1 : 2));
        EXPECT_EQ(on_disk(b), image(undo ? 3 : 4));
        EXPECT_FALSE(log_present());
        EXPECT_FALSE(file_exists(path(kCmpRecovAwsName)));
        // a second start has nothing left to replay
        EXPECT_EQ(recover(), 0);
    }
}

// Each bad field of a complete entry is refused before any file is
// touched, whatever valid entries come before it.
TEST_F(Replay, BadEntriesAreRefusedAndNoFileIsTouched)
{
    const File a = forge(1, "a.dat", image(9));
    const File b = forge(2, "b.dat", image(9));
    const Bytes good_a = file_image(a, image(1), image(2));
    const Bytes both = cat({image(3), image(4)});
    Bytes long_name = entry("", 2, b.pos, 22, both);
    std::memset(long_name.data(), 'n', 255);
    Bytes wrong_type = cat({image(3), image(4)});
    wrong_type[0] = 1;
    Bytes pair_data = as_bytes("side");
    pair_data.push_back(0);
    for (const char* c : {"OLD", "NEW!"}) pair_data.insert(pair_data.end(), c, c + std::strlen(c));
    Bytes unterminated_pair(300, 'x');

    struct Case {
        const char* what;
        Bytes log;
        int code;
    };
    const std::vector<Case> cases = {
        {"status word", cat({status("done"), good_a}), 749},
        {"status kind", cat({entry("undo", 2, 0, 1, {}), good_a}), 749},
        {"status with data", cat({entry("undo", 4, 0, 1, {1, 2, 3, 4}), good_a}), 749},
        {"image length", cat({status(), good_a, entry(b.name, 2, b.pos, 22, Bytes(both.begin(), both.end() - 4))}), 749},
        {"header length 26", cat({status(), good_a, entry(b.name, 2, b.pos, 26, both)}), 749},
        {"long header on a short-header file", cat({status(), good_a, entry(b.name, 2, b.pos, 30, both)}), 749},
        {"resource position", cat({status(), good_a, entry(b.name, 2, b.pos + 8, 22, both)}), 749},
        {"not an encryption resource", cat({status(), good_a, entry(b.name, 2, b.pos, 22, wrong_type)}), 749},
        {"unterminated file name", cat({status(), good_a, long_name}), 749},
        {"pair sizes", cat({status(), good_a, entry("keys", 3, 3, 5, pair_data)}), 749},
        {"pair name unterminated", cat({status(), good_a, entry("keys", 3, 0, 45, unterminated_pair)}), 749},
        {"created file with data", cat({status(), good_a, entry("x", 5, 0, 0, {0, 0, 0, 0})}), 749},
        {"created file flag", cat({status(), good_a, entry("x", 5, 2, 0, {})}), 749},
        {"AWS entry with data", cat({status(), good_a, entry(kCmpRecovAwsName, 6, 0, 0, {0})}), 749},
        {"AWS entry elsewhere", cat({status(), good_a, entry("/tmp/other.pvf", 6, 0, 0, {})}), 749},
        {"transaction log image", cat({status(), good_a, entry(b.name, 2, 0xFFFFFFFFu, 22, both)}), 454},
        {"contents 7", cat({status(), good_a, entry("x", 7, 0, 0, {})}), 446},
        {"contents 0", cat({status(), good_a, entry("x", 0, 0, 0, {})}), 446},
        {"second transaction entry", cat({status(), good_a, entry("undo", 4, 0, 1, {})}), 446},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_log(c.log);
        EXPECT_EQ(recover(), c.code);
        EXPECT_EQ(inst().uerr_cod, c.code);
        EXPECT_NE(message[0], '\0');
        EXPECT_EQ(on_disk(a), image(9));
        EXPECT_EQ(on_disk(b), image(9));
        EXPECT_TRUE(log_present());
    }
}

// A last entry cut by the end of the log is the write that was going on
// when the change stopped: the entries before it are replayed.
TEST_F(Replay, ALastEntryCutShortIsIgnored)
{
    const File a = forge(1, "a.dat", image(9));
    const File b = forge(2, "b.dat", image(9));
    const Bytes whole = cat({status(), file_image(a, image(1), image(2))});
    const Bytes last = file_image(b, image(3), image(4));
    for (size_t keep : {size_t{1}, size_t{200}, size_t{267}, size_t{268}, size_t{300}, last.size() - 1}) {
        SCOPED_TRACE(keep);
        forge(1, "a.dat", image(9));
        Bytes log = whole;
        log.insert(log.end(), last.begin(), last.begin() + static_cast<long>(keep));
        write_log(log);
        ASSERT_EQ(recover(), 0) << message;
        EXPECT_EQ(on_disk(a), image(1));
        EXPECT_EQ(on_disk(b), image(9));
        EXPECT_FALSE(log_present());
    }
    bool noted = false;
    for (const StatusLogEntry& e : log_entries())
        noted = noted || e.message.find("cut short") != std::string::npos;
    EXPECT_TRUE(noted);
}

TEST_F(Replay, ALogOthersMayWriteIsRefused)
{
    const File a = forge(1, "a.dat", image(9));
    for (mode_t mode : {mode_t{0620}, mode_t{0602}}) {
        write_log(cat({status(), file_image(a, image(1), image(2))}), mode);
        EXPECT_EQ(recover(), 749);
        EXPECT_EQ(on_disk(a), image(9));
        EXPECT_TRUE(log_present());
    }
}

// A saved pair puts the first file's old (undo) or new (redo) contents back
// and removes the second file; a created file goes on undo only.
TEST_F(Replay, SavedPairsAndCreatedFiles)
{
    for (const char* word : {"undo", "redo"}) {
        SCOPED_TRACE(word);
        write_file(path("keys.pvf"), "NEW!");
        write_file(path("keys.pvf.side"), "NEW!");
        write_file(path("made.dat"), "x");
        Bytes data = as_bytes(path("keys.pvf.side"));
        data.push_back(0);
        for (const char* c : {"OLD", "NEW!"}) data.insert(data.end(), c, c + std::strlen(c));
        write_log(cat({status(word), entry(path("keys.pvf"), 3, 3, 4, data), entry(path("made.dat"), 5, 0, 0, {})}));
        ASSERT_EQ(recover(), 0) << message;
        const bool undo = word[0] == 'u';
        EXPECT_EQ(read_file(path("keys.pvf")), undo ? "OLD" : "NEW!");
        EXPECT_FALSE(file_exists(path("keys.pvf.side")));
        EXPECT_EQ(file_exists(path("made.dat")), !undo);
        struct stat st{};
        ASSERT_EQ(::stat(path("keys.pvf").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(CmpRecovFileKind, TransactionLogNames)
{
    struct Case {
        const char* name;
        int kind;
    };
    for (const Case& c : std::vector<Case>{{"L0000001.QZS", 1},
                                           {"L0000001.QZA", 4},
                                           {"L0000001.QZT", 2},
                                           {"dir/sub\\L0000001.QZS", 1},
                                           {"/x/L0000001.QZB", 0},
                                           {"L000001.QZS", 0},
                                           {"M0000001.QZS", 0},
                                           {"L0000001.QZS/data.dat", 0},
                                           {"l0000001.qzs", 0},
                                           {"", 0}}) {
        EXPECT_EQ(kvcmprecovFileKind(c.name), c.kind) << c.name;
    }
}

}  // namespace
