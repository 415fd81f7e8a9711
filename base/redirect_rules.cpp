// Redirection rules: adding them and rewriting names with them.
//
// Every text a rule stores goes into a fixed field: a name that would not
// fit is refused with the rule, never cut (a cut name names another file).
// A rewrite takes the name's characters after the old name's length; a
// name shorter than that (a pattern rule matched fewer characters) keeps
// no rest rather than reading past its end.
#include <cctype>
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/helpers_console.h"
#include "base/names.h"
#include "base/redirect.h"
#include "base/status_log.h"

namespace {

constexpr int32_t kRuleRefused = 2;
constexpr int32_t kRuleLogCode = 5;
constexpr int32_t kListStep = 4;
constexpr size_t kSplitNameMax = 255;
constexpr int kReadLineMax = 509;

RedirectRuleList g_rules{};
bool g_backslashes = false;

bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// One name from *at: true with the name, false when there is none (or an
// unterminated quote). *at ends after the name.
bool next_name(const char*& at, std::string& name)
{
    while (*at != '\0' && is_space(*at))
        ++at;
    if (*at == '\0')
        return false;
    if (*at == '"') {
        const char* end = std::strchr(at + 1, '"');
        if (end == nullptr)
            return false;
        name.assign(at + 1, end);
        at = end + 1;
        return true;
    }
    const char* start = at;
    while (*at != '\0' && !is_space(*at))
        ++at;
    name.assign(start, at);
    return true;
}

bool split(const char* text, std::string& first, std::string& second)
{
    if (text == nullptr)
        return false;
    const char* at = text;
    if (!next_name(at, first) || *at == '\0')
        return false;
    return next_name(at, second);
}

bool grow(RedirectRuleList& list)
{
    if (list.count < list.capacity)
        return true;
    const int64_t capacity = static_cast<int64_t>(list.capacity) + kListStep;
    if (capacity > INT32_MAX / static_cast<int64_t>(sizeof(RedirectRule)))
        return false;
    auto* rules = static_cast<RedirectRule*>(
        kvHeapCalloc(static_cast<size_t>(capacity), sizeof(RedirectRule)));
    if (rules == nullptr)
        return false;
    if (list.count > 0)
        std::memcpy(rules, list.rules, sizeof(RedirectRule) * static_cast<size_t>(list.count));
    kvHeapFree(list.rules);
    list.rules = rules;
    list.capacity = static_cast<int32_t>(capacity);
    return true;
}

void report_long(const char* log_long, const char* name, const RedirectRule& rule)
{
    kvLogStatus(log_long, 0);
    kvLogStatus(name, 0);
    kvLogStatus(rule.old_name, 0);
    kvLogStatus(rule.new_name, 0);
    kvPrintOut("%s%s\n<%s><%s>\n", log_long, name, rule.old_name, rule.new_name);
}

void report_rewrite(const char* log_ok, const char* name, const char* out)
{
    kvLogStatus(log_ok, 0);
    kvLogStatus(name, 0);
    kvLogStatus(out, 0);
    kvPrintOut("%s\n\t%s -> %s\n", log_ok, name, out);
}

} // namespace

int32_t kvSplitTwoNames(const char* text, char* first, char* second)
{
    std::string a, b;
    if (!split(text, a, b) || a.size() > kSplitNameMax || b.size() > kSplitNameMax)
        return 1;
    std::memcpy(first, a.c_str(), a.size() + 1);
    std::memcpy(second, b.c_str(), b.size() + 1);
    return 0;
}

int32_t kvReadTwoNames(FILE* stream, char* first, char* second)
{
    char line[kReadLineMax + 1];
    if (stream == nullptr || std::fgets(line, sizeof line, stream) == nullptr)
        return 1;
    const size_t len = std::strlen(line);
    if (len > 0)
        line[len - 1] = '\0';
    return kvSplitTwoNames(line, first, second);
}

int32_t kvAddRedirectRuleTo(const char* text, RedirectRuleList* list)
{
    RedirectRuleList& rules = list != nullptr ? *list : g_rules;
    std::string old_name, new_name;
    // the old name and its '*' fill at most 254 bytes of its field
    if (!split(text, old_name, new_name) ||
        old_name.size() + 1 >= static_cast<size_t>(kRedirectOldBytes) ||
        new_name.size() >= static_cast<size_t>(kRedirectNewBytes)) {
        kvLogStatus("could not read REDIRECT file names", kRuleLogCode);
        return kRuleRefused;
    }
    if (!grow(rules)) {
        kvLogStatus("could not allocate REDIRECT list", kRuleLogCode);
        return kRuleRefused;
    }
    RedirectRule& rule = rules.rules[rules.count++];
    std::memset(&rule, 0, sizeof rule);
    rule.old_length = static_cast<uint32_t>(old_name.size());
    rule.new_length = static_cast<uint32_t>(new_name.size());
    std::memcpy(rule.old_name, old_name.c_str(), old_name.size());
    rule.old_name[old_name.size()] = '*';
    std::memcpy(rule.new_name, new_name.c_str(), new_name.size() + 1);
    return 0;
}

int32_t kvAddRedirectRule(const char* text)
{
    return kvAddRedirectRuleTo(text, nullptr);
}

void kvFreeRedirectRules(RedirectRuleList* list)
{
    RedirectRuleList& rules = list != nullptr ? *list : g_rules;
    kvHeapFreeAndNull(&rules.rules);
    rules.capacity = 0;
    rules.count = 0;
}

void kvSetRedirectBackslashes(bool on)
{
    g_backslashes = on;
}

int32_t kvRedirectName(const char* name, char* out, const char* log_ok, const char* log_long,
                       const RedirectRuleList* list)
{
    const RedirectRuleList& rules = list != nullptr ? *list : g_rules;
    if (name == nullptr || out == nullptr)
        return kRedirectNone;
    const size_t name_len = std::strlen(name);
    int32_t result = kRedirectNone;
    for (int32_t i = 0; i < rules.count; ++i) {
        const RedirectRule& rule = rules.rules[i];
        if (kvFileNameMatch(rule.old_name, name, kMatchAnySlash) != 0)
            continue;
        const size_t rest_at = rule.old_length < name_len ? rule.old_length : name_len;
        const size_t length = rule.new_length + (name_len - rest_at);
        if (length <= static_cast<size_t>(kRedirectNameMax)) {
            std::memcpy(out, rule.new_name, rule.new_length);
            std::memcpy(out + rule.new_length, name + rest_at, name_len - rest_at + 1);
            result = kRedirectDone;
        } else {
            if (log_long != nullptr)
                report_long(log_long, name, rule);
            return kRedirectTooLong;
        }
        break;
    }
    if (g_backslashes) {
        if (result == kRedirectNone) {
            if (name_len > static_cast<size_t>(kRedirectNameMax))
                return kRedirectTooLong;
            std::memcpy(out, name, name_len + 1);
            result = kRedirectDone;
        }
        for (char* c = out + 1; *c != '\0'; ++c)
            if (*c == '/')
                *c = '\\';
    }
    if (result == kRedirectDone && log_ok != nullptr)
        report_rewrite(log_ok, name, out);
    return result;
}

int32_t kvRedirectNameDefault(const char* name, char* out, const char* log_ok,
                              const char* log_long)
{
    return kvRedirectName(name, out, log_ok, log_long, nullptr);
}
