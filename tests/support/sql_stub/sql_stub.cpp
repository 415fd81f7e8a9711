// A stand-in for an SQL callback library, for tests: its three entry
// points record each call in a log and answer what the test told them.
// The test reaches the controls below by loading the same library itself
// (the loader hands out the one copy, so the state is shared).
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::string g_log;
int32_t g_set_answer = 0;

[[maybe_unused]] void note(const char* entry, const void* session, uint64_t argument)
{
    char line[96];
    std::snprintf(line, sizeof line, "%s(%p,%llu);", entry, session,
                  static_cast<unsigned long long>(argument));
    g_log += line;
}

} // namespace

extern "C" {

// Built with KV_SQL_STUB_BARE the library has none of the three entries.
#ifndef KV_SQL_STUB_BARE
int32_t kvsqlCallbackLoaded()
{
    g_log += "loaded;";
    return 0;
}

int32_t kvsqlSetCallback(void* session, uint64_t argument)
{
    note("set", session, argument);
    return g_set_answer;
}

int32_t kvsqlEndCallback(void* session, uint64_t argument)
{
    note("end", session, argument);
    return 0;
}
#endif

// Controls: the set entry's answer, the log, and a fresh start.
void kvsqlStubAnswer(int32_t answer)
{
    g_set_answer = answer;
}

const char* kvsqlStubLog()
{
    return g_log.c_str();
}

void kvsqlStubReset()
{
    g_log.clear();
    g_set_answer = 0;
}

}
