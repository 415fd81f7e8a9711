#include <gtest/gtest.h>

#include <cstdint>

#include "base/errors.h"
#include "base/instance.h"
#include "base/paramlist.h"
#include "isam/isam.h"
#include "support/instance_guard.h"

// The stand-ins of the ISAM layer's services are reached from code that
// needs no engine instance (a parameter list is plain heap data): with no
// instance current they answer as with one, only without an error word to
// set, instead of dereferencing the missing instance.
TEST(IsamInterim, ServicesAnswerWithoutACurrentInstance)
{
    drop_all_instances();
    ASSERT_EQ(kvGetCurrentInstance(), nullptr);

    uint8_t value[4] = {1, 2, 3, 4};
    EXPECT_EQ(kvfldrevbytes(10, value, sizeof value), 0);
    EXPECT_EQ(value[0], 1);
    EXPECT_EQ(kvisamerr(43, 5), 43);

    uint32_t length = 7;
    uint32_t beyond = 7;
    EXPECT_EQ(kvfldloc(nullptr, nullptr, &length, &beyond, 10, 10, 0), nullptr);
    EXPECT_EQ(length, 0u);

    // A parameter value copied with no instance current.
    uint32_t word = 0x11223344;
    ParamItem item{};
    item.flags = 1;
    item.id = 10;
    item.value = &word;
    item.value_length = sizeof word;
    uint32_t copy = 0;
    EXPECT_EQ(kvParamItemValueCopy(&item, &copy, 0), 0);
    EXPECT_EQ(copy, word);

    // With an instance the error word says the service is not supported.
    ScratchInstance scratch("kvTEST_INTERIM", false);
    EXPECT_EQ(kvfldrevbytes(10, value, sizeof value), 0);
    EXPECT_EQ(scratch.state().uerr_cod, NOT_SUPPORTED_ERR);
}
