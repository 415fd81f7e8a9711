// The parameter block of the file-set operations and the names of a set's
// files composed from it.
#include <cstring>
#include <string>

#include "base/helpers_bytes.h"
#include "base/instance.h"
#include "isam/ifilset.h"

namespace {

constexpr size_t kNameBytes = 256;   // a composed name stays below this, its NUL included

bool blank_only(const char* text)
{
    if (text[0] == '\0') return false;
    for (const char* c = text; *c != '\0'; ++c)
        if (*c != ' ') return false;
    return true;
}

}  // namespace

void kvifilparams(IFIL* ifil, IfilParams* p, const char* data_ext, const char* index_ext,
                  const char* password, uint32_t access, const char* group)
{
    kvifilparamsx(ifil, p, data_ext, index_ext, password, access, group, nullptr);
}

void kvifilparamsx(IFIL* ifil, IfilParams* p, const char* data_ext, const char* index_ext,
                   const char* password, uint32_t access, const char* group, XCREblk* xcre)
{
    if (p == nullptr) return;
    p->access = access;
    kvStrCopy(p->group, group, sizeof p->group);
    kvStrCopy(p->password, password, sizeof p->password);
    kvStrCopy(p->data_ext, data_ext, sizeof p->data_ext);
    kvStrCopy(p->index_ext, index_ext, sizeof p->index_ext);
    p->ifil = ifil;
    p->xcre = xcre;
}

void kvifilname(const IfilParams* p, char* name, int32_t which, char* ext)
{
    const IFIL* ifil = p != nullptr ? p->ifil : nullptr;
    const char* base = ifil != nullptr && ifil->pfilnam != nullptr ? ifil->pfilnam : "";

    // the extension: none for a set without them, else the block's or the
    // instance's default; blanks only mean none
    char used[sizeof(IfilParams::data_ext) + 1] = {};
    bool blanks = false;
    if (ifil == nullptr || (ifil->dfilmod & 0x200) == 0) {
        const char* given = p == nullptr ? "" : which == 0 ? p->data_ext : p->index_ext;
        if (given[0] == '\0') {
            const EngineInstanceState& inst = kvCur();
            given = which == 0 ? inst.data_extension : inst.index_extension;
        }
        std::memcpy(used, given, strnlen(given, sizeof used - 1));
        blanks = blank_only(used);
        if (blanks) used[0] = '\0';
    }
    if (ext != nullptr) {
        std::memset(ext, 0, sizeof(IfilParams::data_ext));
        if (blanks) {
            ext[0] = ' ';
        } else {
            std::memcpy(ext, used, strnlen(used, sizeof(IfilParams::data_ext) - 1));
        }
    }
    if (name == nullptr) return;

    const std::string whole = base;
    const size_t bar = whole.find('|');
    const std::string parts[2] = {whole.substr(0, bar), bar == std::string::npos ? "" : whole.substr(bar + 1)};
    const size_t ext_len = std::strlen(used);
    std::string out;
    size_t total = 0;
    for (int k = 0; k < (bar == std::string::npos ? 1 : 2); ++k) {
        total += parts[k].size() + ext_len + 1 + (k == 1 ? 1 : 0);
        if (total >= kNameBytes) {
            out.clear();
            break;
        }
        if (k == 1) out += '|';
        out += parts[k];
        out += used;
    }
    std::memcpy(name, out.c_str(), out.size() + 1);
}
