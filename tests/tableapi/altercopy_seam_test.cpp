// The full copy under a failure at the engine-call seam: the k-th engine
// call of the copy fails, for k = 1, 2, ... until a copy succeeds. After
// every failure the table, opened again by name, holds its old definition
// with every record, or (only once the old files were gone) the new
// definition with every record converted, under the old file names, with
// no temporary file left in the directory.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "altercopy_fixture.h"
#include "base/instance.h"
#include "tableapi/eng_calls.h"

namespace {

using acfix::AlterCopyTest;
using acfix::Rows;

struct Seam {
    int64_t calls = 0;
    int64_t failAt = -1;          // the call that fails; -1 none
    std::string failed;           // the entry that failed
};
Seam g_seam;

constexpr int64_t kWriteError = 37;

template <auto Member, typename F>
struct Hook;

// An engine entry that fails at its turn with the write error (or the
// entry's own failure value) left in the error words, else calls the
// engine's routine.
template <auto Member, typename R, typename... A>
struct Hook<Member, R (*)(A...)> {
    static inline const char* name = "";
    static inline int64_t failure = kWriteError;
    static R call(A... args)
    {
        if (++g_seam.calls == g_seam.failAt) {
            g_seam.failed = name;
            EngineInstanceState& inst = kvCur();
            inst.uerr_cod = uint16_t(kWriteError);
            inst.isamerr_cod = uint16_t(kWriteError);
            return R(failure);
        }
        return (kvdbEngineCallDefaults().*Member)(args...);
    }
};

template <auto Member>
void hook(const char* name, int64_t failure = kWriteError)
{
    using F = std::remove_reference_t<decltype(std::declval<KvdbEngineCalls&>().*Member)>;
    Hook<Member, F>::name = name;
    Hook<Member, F>::failure = failure;
    g_kvdbEngineCalls.*Member = &Hook<Member, F>::call;
}

#define KV_HOOK(entry, ...) hook<&KvdbEngineCalls::entry>(#entry, ##__VA_ARGS__)

// Every entry the copy's file, record and resource steps go through.
void hook_all()
{
    KV_HOOK(kvGetFileInfo, int64_t(0xFFFFFFFFu));
    KV_HOOK(OPENFILE);
    KV_HOOK(CLOSEFILE);
    KV_HOOK(kvDeleteOpenFile);
    KV_HOOK(kvTempNameChecked);
    KV_HOOK(kvSetFileMode);
    KV_HOOK(kvOpenIfilExt);
    KV_HOOK(kvCloseIfil);
    KV_HOOK(kvCloseIsamFile);
    KV_HOOK(kvDeleteIsamFile);
    KV_HOOK(IsamContextOpen, -1);
    KV_HOOK(kvAddIfilIndexes);
    KV_HOOK(kvAddResource);
    KV_HOOK(kvUpdateResource);
    KV_HOOK(kvDeleteResource);
    KV_HOOK(kvRenameIfilExt);
    KV_HOOK(GETXCREBLK);
    KV_HOOK(kvSetFileInfo);
    KV_HOOK(kvAddRecord);
    KV_HOOK(kvAddVarRecord);
    KV_HOOK(kvReadFirst);
    KV_HOOK(kvReadNext);
    KV_HOOK(kvReadFirstVar);
    KV_HOOK(kvReadNextVar);
    KV_HOOK(kvOpenFileIfil, -1);
    KV_HOOK(kvCreateIfilXcre);
    KV_HOOK(kvDeleteIfil);
    KV_HOOK(kvPutDoda);
    KV_HOOK(kvAddIdentityField);
    KV_HOOK(kvGetIdentityValue);
    KV_HOOK(kvSetIdentityValue);
    KV_HOOK(kvSetIdxCondition);
}

class CopySeam : public AlterCopyTest {
protected:
    void TearDown() override
    {
        kvdbEngineCallsReset();
        AlterCopyTest::TearDown();
    }
    // The edits of every run: a field retyped, one deleted, one added with
    // a default, an own-file index added.
    static void edit(kvdbTable* t, const std::string& ownFile)
    {
        ASSERT_EQ(kvdbFieldSetType(kvdbFieldGetByName(t, "t"), KV_TIME_MS), 0);
        ASSERT_EQ(kvdbDeleteFieldByName(t, "tm"), 0);
        kvdbField* extra = kvdbAddField(t, "extra", KV_FSTRING, 8);
        const char literal[] = "new";
        ASSERT_EQ(kvdbFieldSetDefault(extra, reinterpret_cast<const uint8_t*>(literal), int32_t(sizeof literal)), 0);
        kvdbIndex* byGroup = kvdbAddIndex(t, "by_grp", 0, 1, 0);
        ASSERT_NE(kvdbAddSegment(byGroup, kvdbFieldGetByName(t, "grp"), 1), nullptr);
        ASSERT_EQ(kvdbIndexSetFileName(byGroup, nullptr, ownFile.c_str()), 0);
    }
    // The rows as the edits turn them: t in milliseconds, tm gone, extra
    // its default.
    static Rows converted(const Rows& rows)
    {
        Rows out;
        for (const auto& [key, row] : rows) {
            Row r = row;
            r.erase("tm");
            r["t"] = std::to_string((3600 + key) * 1000);
            r["extra"] = "new";
            out[key] = r;
        }
        return out;
    }
    using Row = acfix::Row;
};

class CopySeamModes : public CopySeam, public testing::WithParamInterface<uint32_t> {};

TEST_P(CopySeamModes, EveryFailureLeavesOldOrNewTableWhole)
{
    constexpr int kRecords = 12;
    const uint32_t createMode = GetParam();
    std::map<std::string, int> failedEntries;
    int oldOutcomes = 0;
    int newOutcomes = 0;
    bool succeeded = false;
    for (int64_t k = 1; k <= 5000 && !succeeded; ++k) {
        const std::string name = "loop" + std::to_string(k);
        const std::string ownFile = "grp" + std::to_string(k);
        kvdbTable* t = make(name, kRecords, createMode, ("lab" + std::to_string(k)).c_str());
        const Rows before = read_all(t);
        ASSERT_EQ(before.size(), size_t(kRecords));
        const auto oldDef = definition(t);
        const auto names = files();
        edit(t, ownFile);
        if (HasFatalFailure())
            return;

        g_seam = Seam{};
        g_seam.failAt = k;
        hook_all();
        const int32_t code = copy(t);
        kvdbEngineCallsReset();
        const std::string failed = g_seam.failed;
        SCOPED_TRACE("call " + std::to_string(k) + " (" + failed + ") answered " + std::to_string(code));
        if (failed.empty()) {
            ASSERT_EQ(code, 0) << "no call failed, yet the copy did";
            succeeded = true;
        }
        reopen(t, name);
        if (HasFatalFailure())
            return;
        bool ok = false;
        const Rows rows = read_all(t, &ok);
        EXPECT_TRUE(ok);
        auto expectedFiles = names;
        if (definition(t) == oldDef) {
            EXPECT_NE(code, 0) << "the copy said it succeeded";
            EXPECT_EQ(rows, before);
            ++oldOutcomes;
        } else {
            EXPECT_EQ(rows, converted(before));
            expectedFiles.insert(ownFile + ".idx");
            if (code != 0)
                ++newOutcomes;
        }
        for (int32_t i = 0; i < PtrArrayCount(t->indexes); ++i)
            EXPECT_EQ(count_by_index(t, i), kRecords) << "index " << i;
        EXPECT_EQ(files(), expectedFiles) << "no file behind, none missing";
        if (!failed.empty() && code != 0)
            ++failedEntries[failed];
        kvdbCloseTable(t);
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(oldOutcomes, 20) << "the loop reached the copy's steps";
    // the steps that matter were reached: the create, the record writes, the
    // renames and the deletes
    for (const char* entry : {"kvCreateIfilXcre", "kvAddRecord", "kvRenameIfilExt", "kvDeleteIsamFile"})
        EXPECT_GT(failedEntries[entry], 0) << entry;
    RecordProperty("old_outcomes", oldOutcomes);
    RecordProperty("new_outcomes", newOutcomes);
}

// A plain table, and one whose files have transaction modes (given to the
// new files before the exchange).
INSTANTIATE_TEST_SUITE_P(CreateModes, CopySeamModes,
                         testing::Values(0u, uint32_t(KVDB_CREATE_TRANSACTION)));

} // namespace
