// A stand-in for the AWS interface library, for tests: the six entry points
// over local files, steered by environment variables read at each call.
//   KVAWS_STUB_VERSION      the version reported (default 1)
//   KVAWS_STUB_LOG          a file each call appends its name to
//   KVAWS_STUB_SECRET_FILE  the file whose first line is the secret
//   KVAWS_STUB_FAIL_CREDENTIALS  when set, kvAWSgetCredentials fails
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Pair {
    char* access_key;
    char* secret;
};
using AllocFn = void* (*)(size_t);

void note(const char* call)
{
    const char* log = std::getenv("KVAWS_STUB_LOG");
    if (log == nullptr) return;
    if (FILE* f = std::fopen(log, "a")) {
        std::fprintf(f, "%s\n", call);
        std::fclose(f);
    }
}

void put_error(char* error, int size, const char* text)
{
    if (error != nullptr && size > 0) std::snprintf(error, static_cast<size_t>(size), "%s", text);
}

char* copy_with(AllocFn alloc, const char* text)
{
    size_t n = std::strlen(text) + 1;
    auto* p = static_cast<char*>(alloc(n));
    if (p != nullptr) std::memcpy(p, text, n);
    return p;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int kvAWSgetLibraryVersion()
{
    note("version");
    const char* v = std::getenv("KVAWS_STUB_VERSION");
    return v ? std::atoi(v) : 1;
}

__attribute__((visibility("default"))) int kvAWSinit()
{
    note("init");
    return 1;
}

__attribute__((visibility("default"))) int kvAWSshutdown()
{
    note("shutdown");
    return 1;
}

__attribute__((visibility("default"))) int kvAWSgetCredentials(Pair* out, int timeout, int, int,
                                                              AllocFn alloc, int* status,
                                                              char* error, int error_size)
{
    (void)timeout;
    note("credentials");
    if (std::getenv("KVAWS_STUB_FAIL_CREDENTIALS") != nullptr || out == nullptr) {
        if (status) *status = 7;
        put_error(error, error_size, "stub: no credentials");
        return 0;
    }
    out->access_key = copy_with(alloc, "AKIASTUBKEY");
    out->secret = copy_with(alloc, "stub-secret-access");
    return 1;
}

__attribute__((visibility("default"))) int kvAWSgetSecret(const char* key_id, const char* stage,
                                                         const Pair* pair, const char* region,
                                                         char* secret, int secret_size,
                                                         int* status, char* error, int error_size)
{
    (void)region;
    note("secret");
    if (key_id == nullptr || stage == nullptr || pair == nullptr || pair->access_key == nullptr ||
        std::strcmp(pair->access_key, "AKIASTUBKEY") != 0) {
        if (status) *status = 3;
        put_error(error, error_size, "stub: bad arguments");
        return 0;
    }
    const char* name = std::getenv("KVAWS_STUB_SECRET_FILE");
    FILE* f = name ? std::fopen(name, "r") : nullptr;
    if (f == nullptr) {
        if (status) *status = 2;
        put_error(error, error_size, "stub: secret not found");
        return 0;
    }
    char line[256] = {};
    if (std::fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
    std::fclose(f);
    line[std::strcspn(line, "\r\n")] = '\0';
    std::snprintf(secret, static_cast<size_t>(secret_size), "%s", line);
    return 1;
}

__attribute__((visibility("default"))) int kvAWSputSecret(const char* key_id, const char* secret,
                                                         const Pair* pair, const char* region,
                                                         int* status, char* error, int error_size)
{
    (void)key_id;
    (void)secret;
    (void)pair;
    (void)region;
    (void)status;
    (void)error;
    (void)error_size;
    note("put");
    return 1;
}

} // extern "C"
