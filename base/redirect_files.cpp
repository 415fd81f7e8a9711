// Redirecting the file names stored in data files' definitions.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/helpers_bytes.h"
#include "base/helpers_console.h"
#include "base/helpers_files.h"
#include "base/instance.h"
#include "base/redirect.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/open.h"
#include "isam/isam.h"
#include "platform/seam.h"

namespace {

constexpr int kNameBytes = 256;
constexpr int kExtBytes = 16;
constexpr int16_t kNoDefinition = 408;

bool blank(const char* ext)
{
    return ext[0] == '\0' || ext[0] == ' ';
}

// The name with its extension, rewritten into out: true when a rule
// rewrote it (out then holds the new name without the extension).
bool redirect_one(const char* stored, const char* recorded_ext, int32_t default_index,
                  char (&out)[kNameBytes])
{
    const EngineInstanceState& inst = kvCur();
    const char* ext = blank(recorded_ext)
                          ? (default_index == 0 ? inst.data_extension : inst.index_extension)
                          : recorded_ext;
    std::string full(stored);
    if (!blank(ext))
        full += std::string(ext, strnlen(ext, 8));
    char rewritten[kNameBytes];
    if (full.size() > static_cast<size_t>(kRedirectNameMax) ||
        kvRedirectName(full.c_str(), rewritten, "redirecting files:", nullptr, nullptr) !=
            kRedirectDone)
        return false;
    kvStripExtension(rewritten, recorded_ext, out, default_index);
    return true;
}

void console_line(const std::string& line)
{
    kvPrintOut("%s\n", line.c_str());
}

template <typename... Args>
std::string format(const char* pattern, Args... args)
{
    char line[768];
    std::snprintf(line, sizeof line, pattern, args...);
    return line;
}

// The list file's names: leading white space skipped, ';' lines are
// comments, an empty line ends the list, trailing white space removed.
std::vector<std::string> names_of(const std::string& text)
{
    std::vector<std::string> names;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t first = 0;
        while (first < line.size() && std::isspace(static_cast<unsigned char>(line[first])))
            ++first;
        line.erase(0, first);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.empty())
            break;
        if (line[0] == ';')
            continue;
        names.push_back(line);
    }
    return names;
}

} // namespace

int32_t kvRedirectIfilNames(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    if (fcb == nullptr)
        return kvSetUserError(26);
    std::string data_name(fcb->name);
    if (fcb->mirrorname != nullptr && fcb->mirrorname[0] != '\0')
        data_name += "|" + std::string(fcb->mirrorname);
    char data_ext[kExtBytes] = {};
    char index_ext[kExtBytes] = {};
    char* names_block = nullptr;
    IFIL* ifil = kvLoadIfil(&names_block, data_name.c_str(), data_ext, index_ext, fcb->filno);
    if (ifil == nullptr)
        return inst.uerr_cod;

    // one name buffer for the data file and one for each index
    const int32_t count = ifil->iidxarr != nullptr && ifil->dnumidx > 0 ? ifil->dnumidx : 0;
    const int32_t names = 1 + count;
    auto* table = static_cast<char(*)[kNameBytes]>(kvAlloc(names * kNameBytes));
    if (table == nullptr) {
        kvFree(ifil);
        kvFree(names_block);
        return kvSetUserError(NO_MEMORY_ERR);
    }
    bool changed = false;
    if (ifil->pfilnam != nullptr && redirect_one(ifil->pfilnam, data_ext, 0, table[0])) {
        ifil->pfilnam = table[0];
        changed = true;
    }
    for (int32_t i = 0; i < count; ++i) {
        IIDX& idx = ifil->iidxarr[i];
        if (idx.aidxnam != nullptr && redirect_one(idx.aidxnam, index_ext, 1, table[i + 1])) {
            idx.aidxnam = table[i + 1];
            changed = true;
        }
    }
    int32_t rc = 0;
    if (changed && kvPutIfil(fcb->filno, ifil, data_ext, index_ext, 0, 0) != 0)
        rc = inst.isamerr_cod;
    kvFree(table);
    kvFree(ifil);
    kvFree(names_block);
    return rc;
}

int32_t kvRedirectFileList(const char* list_file)
{
    EngineInstanceState& inst = kvCur();
    FILE* stream = list_file != nullptr ? plat().base.open_stream(list_file, "rb") : nullptr;
    if (stream == nullptr) {
        console_line(format("Error: Could not open file %.128s", list_file ? list_file : ""));
        return 12;
    }
    uint64_t size = 0;
    if (kvStreamSize(stream, &size) != 0 || size > static_cast<uint64_t>(INT32_MAX - 2)) {
        plat().base.close_stream(stream);
        console_line("Error: Could not read size of file list");
        return 35;
    }
    char* buffer = static_cast<char*>(kvAlloc(static_cast<int32_t>(size) + 2));
    if (buffer == nullptr) {
        plat().base.close_stream(stream);
        console_line(format("Error: Could not allocate file list buffer of size %d\n",
                            static_cast<int>(size) + 2));
        return 82;
    }
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(size), stream);
    plat().base.close_stream(stream);
    const std::vector<std::string> names = names_of(std::string(buffer, got));
    kvFree(buffer);

    console_line("Updating the file paths in the IFIL resources of the specified files...\n\n");
    int32_t last_error = 0;
    int32_t failures = 0;
    for (const std::string& name : names) {
        const int32_t filno = kvAllocFileNumbers(-1, 0, 0);
        int16_t rc = filno < 0 ? static_cast<int16_t>(-filno)
                               : OPENFILE(static_cast<int16_t>(filno), name.c_str(), 0);
        if (rc != 0) {
            console_line(format("[ ERROR ] %s: Could not open file: %d", name.c_str(), rc));
            last_error = rc;
            ++failures;
            continue;
        }
        FCB* fcb = kvgetfcb(static_cast<int16_t>(filno));
        int32_t result = fcb != nullptr ? kvRedirectIfilNames(fcb) : inst.uerr_cod;
        if (fcb == nullptr) {
            console_line(format("[ ERROR ] %s: Could not get file control block: %d", name.c_str(),
                                result));
        } else if (result == 0) {
            console_line(format("[  OK   ] %.128s", name.c_str()));
        } else if (result == kNoDefinition) {
            console_line(format("[  OK   ] %s (No IFIL resource)", name.c_str()));
            result = 0;
        } else {
            console_line(format("[ ERROR ] %s: Could not update IFIL filenames: %d", name.c_str(),
                                result));
        }
        if (result != 0) {
            last_error = result;
            ++failures;
        }
        // a file opened here is closed whatever the outcome
        CLOSEFILE(static_cast<int16_t>(filno), 0);
    }
    if (failures > 0)
        console_line(format("\nError: Failed to update IFIL resource for %d %s\n", failures,
                            failures == 1 ? "file" : "files"));
    else
        console_line("\nSuccessfully changed IFIL resource for all specified files\n");
    return last_error;
}
