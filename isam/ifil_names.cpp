// File names in stored definitions: directory parts, names relative to the
// data file ("*" and "+" its directory, "?" its whole name), and binding a
// definition's index names to the name its data file has now.
//
// A name may carry a mirror name behind "|"; every rule applies to the
// primary and the mirror part apart. Directory separators are "/", ":" and
// "\"; a directory part runs up to and including the last of them.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/helpers_bytes.h"
#include "base/instance.h"
#include "base/names.h"
#include "isam/isam.h"

namespace {

bool separator(char c)
{
    return c == '/' || c == ':' || c == '\\';
}

bool relative(const char* name)
{
    return name[0] == '*' || name[0] == '+' || name[0] == '?';
}

size_t dir_length(const std::string& name)
{
    for (size_t i = name.size(); i > 0; --i)
        if (separator(name[i - 1])) return i;
    return 0;
}

std::string dir_of(const std::string& name)
{
    return name.substr(0, dir_length(name));
}

std::string base_of(const std::string& name)
{
    return name.substr(dir_length(name));
}

bool same_dir(const std::string& a, const std::string& b)
{
    return kvCompareFileNames(a.c_str(), b.c_str()) == 0;
}

struct Parts {
    std::string primary;
    std::string mirror;
    bool has_mirror = false;
};

Parts split(const char* name)
{
    Parts p;
    const char* bar = std::strchr(name, '|');
    if (bar == nullptr) {
        p.primary = name;
    } else {
        p.primary.assign(name, bar);
        p.mirror = bar + 1;
        p.has_mirror = true;
    }
    return p;
}

// The rewritten part, or nothing when the part stays as it is.
std::optional<std::string> rewrite(const std::string& part, const std::string& new_dir,
                                   const std::string& old_dir, bool replace, uint32_t flags)
{
    if (part.empty()) return std::nullopt;
    if (flags & kHdrIfilRelative) {
        if (part[0] != '*') return std::nullopt;
        return new_dir + part.substr(1);
    }
    if (!replace || relative(part.c_str()) || !same_dir(dir_of(part), old_dir)) return std::nullopt;
    return new_dir + ((flags & 1) ? "*" : "") + base_of(part);
}

}  // namespace

uint32_t kvdirpart(char* out, const char* name)
{
    if (name == nullptr) {
        if (out != nullptr) out[0] = '\0';
        return 0;
    }
    const auto n = static_cast<uint32_t>(dir_length(name));
    if (out != nullptr) {
        std::memmove(out, name, n);
        out[n] = '\0';
    }
    return n;
}

int16_t kvnameresolve(char* out, const char* name, uint32_t size, const char* base)
{
    if (out == nullptr || name == nullptr) return 540;
    if (!relative(name)) {
        if (size > 0) kvStrCopy(out, name, size);
        return 0;
    }
    if (base == nullptr) return 540;
    if (dir_length(name) > 0 || (name[1] != '\0' && relative(name + 1))) return 139;
    const std::string b(base);
    const std::string result = (name[0] == '?' ? b : dir_of(b)) + (name + 1);
    if (result.size() + 1 > size) return 153;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

int16_t kvnameext2(char* out, char* name, uint32_t size, const char* primary_base,
                   const char* mirror_base)
{
    if (out == nullptr || name == nullptr) return 540;
    const Parts n = split(name);
    // each part is resolved into one byte more than the result may have: a
    // part given in full that the resolver had to cut comes back with size
    // characters and fails the length test below instead of naming another
    // file
    std::vector<char> buffer(size + 1);
    int16_t rc = kvnameresolve(buffer.data(), n.primary.c_str(), size + 1, primary_base);
    if (rc != 0) return rc;
    std::string result = buffer.data();
    if (n.has_mirror) {
        rc = kvnameresolve(buffer.data(), n.mirror.c_str(), size + 1, mirror_base);
        if (rc != 0) return rc;
        result += '|';
        result += buffer.data();
    }
    if (result.size() + 1 > size) return 153;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

int16_t kvnameext(char* out, char* name, uint32_t size, char* base)
{
    if (base == nullptr) return kvnameext2(out, name, size, nullptr, nullptr);
    const Parts b = split(base);
    return kvnameext2(out, name, size, b.primary.c_str(), b.has_mirror ? b.mirror.c_str() : nullptr);
}

char* kvifilrebase(IFIL* ifil, const char* data_name, uint32_t flags)
{
    if (ifil == nullptr || data_name == nullptr) return nullptr;
    const Parts now = split(data_name);
    const Parts was = split(ifil->pfilnam != nullptr ? ifil->pfilnam : "");
    const std::string dn = dir_of(now.primary), dold = dir_of(was.primary);
    const std::string mn = dir_of(now.mirror), mold = dir_of(was.mirror);
    const bool replace_primary = flags == 1 || !same_dir(dn, dold);
    const bool replace_mirror = now.has_mirror && was.has_mirror && (flags == 1 || !same_dir(mn, mold));

    // first pass: the new names
    const int32_t n = ifil->iidxarr == nullptr ? 0 : std::max<int32_t>(0, std::min<int32_t>(ifil->dnumidx, 128));
    std::vector<std::optional<std::string>> names(static_cast<size_t>(n));
    size_t total = std::strlen(data_name) + 1;
    for (int32_t i = 0; i < n; ++i) {
        const char* a = ifil->iidxarr[i].aidxnam;
        if (a == nullptr || a[0] == '\0') continue;
        const Parts p = split(a);
        const auto primary = rewrite(p.primary, dn, dold, replace_primary, flags);
        std::optional<std::string> mirror;
        if (p.has_mirror && now.has_mirror) mirror = rewrite(p.mirror, mn, mold, replace_mirror, flags);
        if (!primary && !mirror) continue;
        std::string name = primary.value_or(p.primary);
        if (p.has_mirror) name += "|" + mirror.value_or(p.mirror);
        total += name.size() + 1;
        names[static_cast<size_t>(i)] = std::move(name);
    }

    // second pass: one block for the data file name and the new names
    if (total > 0x7FFFFFFF) return nullptr;
    char* block = static_cast<char*>(kvAlloc(static_cast<int32_t>(total)));
    if (block == nullptr) return nullptr;
    char* at = block;
    const size_t first = std::strlen(data_name) + 1;
    std::memcpy(at, data_name, first);
    at += first;
    for (int32_t i = 0; i < n; ++i) {
        const auto& name = names[static_cast<size_t>(i)];
        if (!name) continue;
        std::memcpy(at, name->c_str(), name->size() + 1);
        ifil->iidxarr[i].aidxnam = at;
        at += name->size() + 1;
    }
    return block;
}
