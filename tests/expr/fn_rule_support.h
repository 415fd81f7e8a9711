// Calls a function rule on the value stack as the function-call handler
// does: the arguments pushed in call order, the rule run, one result left.
// Arguments and results are written "x:text", "i:integer", "d:date".
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "expr/number.h"
#include "expr/rules.h"
#include "expr/value_stack.h"
#include "record_builder.h"
#include "support/instance_guard.h"

namespace fntest {

inline void push(const std::string& a)
{
    std::string v = a.substr(2);
    switch (a[0]) {
    case 'x':
        ExprStackPushText(reinterpret_cast<const uint8_t*>(v.data()), static_cast<int32_t>(v.size()),
                          0, 0);
        break;
    case 'i': ExprStackPushInteger(std::stoll(v)); break;
    case 'd': ExprStackPushDate(static_cast<uint32_t>(std::stoul(v))); break;
    case 'f': ExprStackPushDouble(std::stod(v)); break;
    default: ADD_FAILURE() << "bad argument " << a;
    }
}

inline std::string describe(const ExprValue* v)
{
    if (v == nullptr) return "<empty>";
    char b[64];
    switch (v->valueType) {
    case PT_NULL: return "NULL";
    case PT_INTEGER: std::snprintf(b, sizeof b, "i:%" PRId64, v->value.integer); return b;
    case PT_DATE: return "d:" + std::to_string(v->value.u32);
    case PT_TIME: return "t:" + std::to_string(v->value.u32);
    case PT_STAMP: std::snprintf(b, sizeof b, "s:%.6f", v->value.stamp); return b;
    case PT_NUMBER: {
        char t[300];
        kvdbNumberToString(&v->value.number, t, sizeof t);
        return std::string("n:") + t;
    }
    case PT_TEXT:
        return "x:" + (v->value.text == nullptr
                           ? std::string()
                           : std::string(reinterpret_cast<const char*>(v->value.text), v->textLength));
    default: return "type " + std::to_string(v->valueType);
    }
}

class RuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stack_.ready()); }
    void TearDown() override { ExprStackReset(); }

    // "status result" after the rule on the arguments.
    std::string call(ExprFunctionRule rule, const std::vector<std::string>& args)
    {
        ExprStackReset();
        for (const std::string& a : args) push(a);
        uint16_t status = rule(nullptr, static_cast<int32_t>(args.size()));
        std::string out = std::to_string(status) + " " + describe(ExprStackTop());
        EXPECT_EQ(ExprStackCount(), 1) << out;
        ExprStackReset();
        return out;
    }

    ScratchInstance inst_;
    exprtest::StackScope stack_;
};

struct RuleCase {
    const char* name;
    ExprFunctionRule rule;
    std::vector<std::string> args;
    const char* result;
};

}  // namespace fntest
