// Byte-range locks of several handles of one file, read-only ones among
// them, driven by random requests against a model of LockFile / UnlockFile:
// a lock is granted only when no handle holds any byte of the range, an
// unlock only for a range its handle locked with exactly that offset and
// length, and a range of length 0 locks nothing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "support/tempdir.h"

namespace {

struct Held {
    size_t handle;
    uint64_t offset;
    uint64_t length;
};

} // namespace

TEST(FileLocksModel, RandomRequestsOfReadOnlyAndWritableHandles)
{
    TempDir dir;
    const std::string path = dir.file("m");
    write_file(path, "0123456789");  // most ranges lie beyond its end
    const uint32_t share = kFileShareRead | kFileShareWrite;
    const uint32_t access[] = {kFileAccessRead | kFileAccessWrite,
                               kFileAccessRead | kFileAccessWrite, kFileAccessRead,
                               kFileAccessRead};
    std::vector<OsHandle> handles;
    for (uint32_t a : access) {
        OsHandle h = kInvalidOsHandle;
        ASSERT_EQ(plat().file.open(path.c_str(), a, share, kFileOpenExisting, 0, &h), 0u);
        handles.push_back(h);
    }

    std::vector<Held> model;
    std::mt19937 rng(20261215);
    for (int step = 0; step < 4000; ++step) {
        const size_t who = rng() % handles.size();
        const uint64_t offset = rng() % 40;
        const uint64_t length = rng() % 9;
        const bool lock = rng() % 3 != 0;
        uint32_t expected = 0;
        if (lock) {
            for (const Held& h : model)
                if (length != 0 && offset < h.offset + h.length && h.offset < offset + length)
                    expected = kWinErrLockViolation;
            if (expected == 0 && length != 0)
                model.push_back({who, offset, length});
            ASSERT_EQ(plat().file.lock(handles[who], offset, length), expected)
                << "step " << step << " lock " << who << " " << offset << "+" << length;
        } else {
            expected = length == 0 ? 0 : kWinErrNotLocked;
            for (size_t i = 0; i < model.size() && length != 0; ++i)
                if (model[i].handle == who && model[i].offset == offset &&
                    model[i].length == length) {
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
                    expected = 0;
                    break;
                }
            ASSERT_EQ(plat().file.unlock(handles[who], offset, length), expected)
                << "step " << step << " unlock " << who << " " << offset << "+" << length;
        }
        // Now and then a handle closes and opens again: its locks go with it.
        if (rng() % 500 == 0) {
            ASSERT_EQ(plat().file.close(handles[who]), 0u);
            std::erase_if(model, [&](const Held& h) { return h.handle == who; });
            ASSERT_EQ(plat().file.open(path.c_str(), access[who], share, kFileOpenExisting, 0,
                                       &handles[who]),
                      0u);
        }
    }
    for (OsHandle h : handles)
        EXPECT_EQ(plat().file.close(h), 0u);
}
