// The reader of stored view definitions on the fuzzer's bytes: every
// input is refused with 4132 or read with everything it gives back inside
// the bytes, and every input the independent decoder reads whole is read
// alike (name, filter text, field count, lengths and widened types).
#include <cstring>
#include <string>
#include <vector>

#include "files/header.h"
#include "fuzz_common.h"
#include "support/view_def_decoder.h"
#include "tableapi/codes.h"
#include "tableapi/virtualtable.h"

namespace {

bool inside(const void* p, const std::vector<uint8_t>& bytes)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return b >= bytes.data() && b < bytes.data() + bytes.size();
}

void make_seeds()
{
    viewdec::Def def;
    def.kind = 0x10000;
    def.name = "view";
    def.head[0] = 2;
    def.head[1] = 8;
    def.fields = {{4, 59, 0, "id"}, {4, 51, 0, "a"}, {8, 257, 0, "stamp"}};
    def.filter = "a > 1";
    const std::vector<uint8_t> current = viewdec::encode(def);
    kvfuzz::write_seed("current", std::string(current.begin(), current.end()));
    def.olderForm = true;
    def.fields[2].type = 1;
    const std::vector<uint8_t> older = viewdec::encode(def);
    kvfuzz::write_seed("older", std::string(older.begin(), older.end()));
    kvfuzz::write_seed("other", std::string("\x02\x05\x00\x00\x00", 5));
}

} // namespace

// Seeds are written here, before any input runs: an exit from inside a run
// is a crash to the fuzzer.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::seeds_then_exit(make_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    kvdbVirtualDef def;
    const int32_t code = kvdbVirtualDefParse(bytes.data(), uint32_t(bytes.size()), &def);
    KV_FUZZ_CHECK(code == 0 || code == KVDBRET_BADVIEWDEF, "code %d", code);
    if (code == 0 && def.kind == KVDB_VIRTUAL_VIEW) {
        KV_FUZZ_CHECK(inside(def.name, bytes) && inside(def.filterText, bytes));
        const size_t filter = size_t(reinterpret_cast<const uint8_t*>(def.filterText) - bytes.data());
        KV_FUZZ_CHECK(std::memchr(def.filterText, 0, size - filter) != nullptr);
        KV_FUZZ_CHECK(def.layout.size() >= 16 && rd32(def.layout.data() + 4) == def.layout.size());
    }
    viewdec::Def whole;
    if (!viewdec::decode(bytes, &whole))
        return 0;
    KV_FUZZ_CHECK(code == 0, "decoder reads it, the reader answers %d", code);
    KV_FUZZ_CHECK(def.kind == whole.kind);
    if (whole.kind != KVDB_VIRTUAL_VIEW)
        return 0;
    KV_FUZZ_CHECK(whole.name == def.name && whole.filter == def.filterText);
    KV_FUZZ_CHECK(def.fieldCount == whole.fieldCount);
    for (size_t i = 0; i < whole.fields.size(); ++i) {
        const uint8_t* entry = def.layout.data() + 16 + 6 * i;
        const uint16_t stored = whole.fields[i].type;
        const uint16_t widened = stored >= 1 && stored <= 3 ? uint16_t(256 + stored) : stored;
        KV_FUZZ_CHECK(rd16(entry) == whole.fields[i].length && rd16(entry + 2) == widened, "entry %zu", i);
    }
    return 0;
}
