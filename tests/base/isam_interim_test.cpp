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

    EXPECT_EQ(kvisamerr(43, 5), 43);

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
}
