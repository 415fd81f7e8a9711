// The parameter-list unpack (kvParamListUnpack) on any bytes: a list it
// accepts packs back to exactly the bytes it was read from (the header's
// pointer field, which the reader ignores, as zero), and every value and
// blob can be copied out.
#include <cstring>
#include <string>
#include <vector>

#include "base/paramlist.h"
#include "fuzz_common.h"
#include "platform/seam.h"

namespace {

void make_seeds()
{
    char n1[] = "alpha", n2[] = "beta", n3[] = "gamma", n4[] = "", text[] = "a text";
    uint8_t v1[] = {1, 2, 3, 4}, v2[] = {9, 8, 7, 6, 5, 4, 3, 2}, blob[] = {0xAA, 0xBB, 0xCC};
    ParamItem items[4] = {};
    items[0] = {0, n1, 7, nullptr, 0, nullptr, 0, 0, nullptr, 0};
    items[1] = {1, n2, 4, v1, sizeof v1, nullptr, 0, 0, nullptr, 0};
    items[2] = {3 | kParamWordA | kParamWordB | kParamText | kParamBlob, n3, 8, v2, sizeof v2, text, 4, 2,
                blob, sizeof blob};
    items[3] = {2, n4, 0, nullptr, 0, nullptr, 0, 0, nullptr, 0};
    for (uint32_t count : {0u, 1u, 2u, 3u, 4u}) {
        ParamList list{1, count, count ? items : nullptr};
        uint8_t* out = nullptr;
        uint32_t length = 0;
        if (kvParamListPack(&list, 0, &out, &length) != 0) kvfuzz::mismatch("the seed list", "");
        kvfuzz::write_seed("list-" + std::to_string(count), std::string(reinterpret_cast<char*>(out), length));
        plat().base.mem_free(out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::seeds_then_exit(make_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ParamList* list = nullptr;
    const int16_t rc = kvParamListUnpack(data, static_cast<uint32_t>(size), &list);
    KV_FUZZ_CHECK(rc == 0 || rc == 43 || rc == 82, "code %d", rc);
    KV_FUZZ_CHECK(rc == 0 || list == nullptr);
    if (rc != 0) return 0;
    uint8_t* out = nullptr;
    uint32_t length = 0;
    KV_FUZZ_CHECK(kvParamListPack(list, 0, &out, &length) == 0);
    std::vector<uint8_t> want(data, data + (length <= size ? length : size));
    for (size_t i = 8; i < 16 && i < want.size(); ++i) want[i] = 0;
    KV_FUZZ_CHECK(length <= size && std::memcmp(out, want.data(), length) == 0,
                  "%u bytes packed back from %zu", length, size);
    std::vector<uint8_t> copy(65536);
    for (uint32_t i = 0; i < list->count; ++i) {
        KV_FUZZ_CHECK(kvParamItemValueCopy(&list->items[i], copy.data(), 0) == 0);
        KV_FUZZ_CHECK(kvParamItemValueCopy(&list->items[i], copy.data(), 1) == 0);
    }
    plat().base.mem_free(out);
    plat().base.mem_free(list);
    return 0;
}
