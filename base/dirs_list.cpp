#include "base/dirs_list.h"

#include <cstring>

#include "base/names.h"
#include "platform/seam.h"

namespace {

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

} // namespace

bool kvDirNameScreened(const char* name)
{
    if (std::strlen(name) != 12 || kvPatternMatch("????????.QZ?", name) != 0)
        return false;
    if (kvPatternMatch("SYSLOG??.QZS", name) == 0)
        return false;
    if (kvPatternMatch("FREOPEN?.QZS", name) == 0 || kvPatternMatch("KVSTATUS.QZS", name) == 0)
        return true;
    const char first = upper(name[0]);
    const char last = upper(name[11]);
    switch (first) {
    case 'D':
    case 'I':
    case 'T':
        return last == 'S';
    case 'L':
        return last == 'A' || last == 'Q' || last == 'S' || last == 'T';
    case 'S':
        return last == 'S' || last == 'A';
    default:
        return false;
    }
}

DirListing::~DirListing()
{
    if (listing_ != nullptr)
        plat().dirs.list_close(listing_);
}

uint32_t DirListing::open(const std::string& directory)
{
    directory_ = directory;
    while (directory_.size() > 1 && (directory_.back() == '/' || directory_.back() == '\\'))
        directory_.pop_back();
    return plat().dirs.list_open(directory_.c_str(), &listing_);
}

uint32_t DirListing::next(DirEntry* entry, bool* done)
{
    for (;;) {
        char name[1024];
        if (uint32_t err = plat().dirs.list_next(listing_, name, sizeof name, done))
            return err;
        if (*done)
            return 0;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        entry->full = directory_ + "/" + name;
        entry->unnamable = std::strchr(name, '\\') != nullptr;
        if (entry->unnamable) {
            // never looked up: its full name would lead out of the directory
            entry->screened = false;
            entry->name = entry->full;
            entry->kind = DirEntryClass::File;  // not a directory: never walked
            return 0;
        }
        entry->screened = kvDirNameScreened(name);
        entry->name = entry->screened ? std::string(name) : entry->full;
        OsPathInfo info{};
        if (uint32_t err = plat().dirs.path_info(entry->full.c_str(), &info)) {
            if (err == kWinErrFileNotFound)
                continue;  // gone since it was listed
            return err;
        }
        if (info.kind == OsPathKind::Link)
            entry->kind = DirEntryClass::Link;
        else if (info.kind == OsPathKind::Directory)
            entry->kind = DirEntryClass::Directory;
        else if (info.hidden)
            entry->kind = DirEntryClass::Hidden;
        else if (info.kind == OsPathKind::Other)
            entry->kind = DirEntryClass::System;
        else
            entry->kind = DirEntryClass::File;
        return 0;
    }
}
