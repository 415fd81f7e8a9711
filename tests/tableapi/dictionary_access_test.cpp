// The access bracket against the engine's lock-mode calls: the mode read
// back, the suspend on 112, the caller's mode put back, and an end that
// always clears the active flag.
#include "dictionary_fixture.h"
#include "session_fixture.h"

namespace {

using dictfix::DictionaryTest;

TEST_F(DictionaryTest, AccessBracketAgainstTheEngineLockModes)
{
    kvdbDictionary* d = session_dictionary(1);
    ASSERT_NE(d, nullptr);
    LockRecorder::install();

    EXPECT_EQ(kvdbDictionaryBeginAccess(d, 3), KVDBRET_BADLOCKMODE);
    EXPECT_TRUE(LockRecorder::calls.empty());

    // the caller's mode is the wanted one: nothing to do, nothing active
    LockRecorder::query = -3;   // session mode 4
    EXPECT_EQ(kvdbDictionaryBeginAccess(d, 4), 0);
    EXPECT_EQ(d->accessActive[0], 0u);
    EXPECT_TRUE(LockRecorder::calls.empty());

    // a read-back the table does not know counts as 0: no mode to put back
    LockRecorder::query = -20;
    ASSERT_EQ(kvdbDictionaryBeginAccess(d, 4), 0);
    EXPECT_EQ(d->accessActive[0], 1u);
    EXPECT_EQ(kvdbDictionaryBeginAccess(d, 2), 0);   // absorbed
    EXPECT_EQ(kvdbDictionaryEndAccess(d), 0);
    EXPECT_EQ(LockRecorder::calls, (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(d->accessActive[0], 0u);

    // the caller held mode 2: it comes back after the suspend
    LockRecorder::install();
    LockRecorder::query = -11;
    session_->lockState = 2;
    ASSERT_EQ(kvdbDictionaryBeginAccess(d, 4), 0);
    EXPECT_EQ(kvdbDictionaryEndAccess(d), 0);
    EXPECT_EQ(LockRecorder::calls, (std::vector<int32_t>{5, 8, 5, 14}));

    // locks still held: suspend, then the wanted mode again
    LockRecorder::install();
    session_->lockState = 0;
    LockRecorder::answers = {112};
    ASSERT_EQ(kvdbDictionaryBeginAccess(d, 2), 0);
    EXPECT_EQ(LockRecorder::calls, (std::vector<int32_t>{11, 14}));   // 14 from the suspended state
    EXPECT_EQ(d->accessActive[0], 1u);

    // an end that fails answers its code and still clears the flag
    LockRecorder::answers = {0, 0, 77};
    EXPECT_EQ(kvdbDictionaryEndAccess(d), 77);
    EXPECT_EQ(d->accessActive[0], 0u);
    EXPECT_EQ(kvdbDictionaryEndAccess(d), 0);
}

} // namespace
