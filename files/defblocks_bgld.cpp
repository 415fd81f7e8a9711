// The named 120-byte entries of the "QZ!BGLD" resource: read one, read
// all, delete one or the whole list. The body length is checked against the
// file and the stored count and every entry name against the body read
// (749), so a damaged list is never read past its end nor sized beyond it.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/defblocks.h"
#include "files/defblocks_body.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/resources.h"

namespace {

constexpr char kBgldName[] = "QZ!BGLD";

void bgld_key(uint8_t key[16])
{
    std::memset(key, 0, 16);
    wr32(key + 4, kBgldNumber);
    std::memcpy(key + 8, kBgldName, sizeof kBgldName);
}

// The count of a body of bodylen bytes: false when it does not fit.
bool bgld_count(const uint8_t* body, uint32_t bodylen, uint32_t* count)
{
    if (bodylen < kBgldEntries) return false;
    const uint32_t n = rd32(body + kBgldCount);
    if (n > (bodylen - kBgldEntries) / kBgldEntryBytes) return false;
    *count = n;
    return true;
}

// The slot of the named entry: 0 found, 101 none, 749 a damaged list.
int16_t bgld_find(const uint8_t* body, uint32_t bodylen, const char* name, uint32_t* slot)
{
    uint32_t count = 0;
    if (!bgld_count(body, bodylen, &count)) return 749;
    for (uint32_t i = 0; i < count; ++i) {
        const char* n = reinterpret_cast<const char*>(body + kBgldEntries + i * kBgldEntryBytes + kBgldNameAt);
        const size_t len = strnlen(n, kBgldNameBytes);
        if (len == kBgldNameBytes) return 749;
        if (std::strcmp(n, name) == 0) {
            *slot = i;
            return 0;
        }
    }
    return 101;
}

// The list's body length: 0 with the resource error.
int16_t bgld_length(int16_t filno, uint32_t* bodylen)
{
    uint8_t key[16];
    bgld_key(key);
    uint8_t head[kResHeadBytes] = {};
    const uint32_t pos = kvGetResource(filno, key, head, sizeof head, kResExact | kResHeadOnly);
    EngineInstanceState& inst = kvCur();
    const uint64_t at = (static_cast<uint64_t>(inst.high_word) << 32) | pos;
    inst.high_word = 0;
    if (pos == 0 && inst.uerr_cod != 0) return static_cast<int16_t>(inst.uerr_cod);
    *bodylen = rd32(head + 8);
    // a length read from the file sizes the blocks that follow: it must fit
    // the file first
    FCB* f = kvgetfcb(filno);
    if (f != nullptr && !kvresbodyinfile(f, at, hdr_is_huge(f) ? kResHdrLong : kResHdrShort, *bodylen))
        return kvfileerror(749);
    return 0;
}

int16_t bgld_read(int16_t filno, uint8_t* into, uint32_t bodylen)
{
    uint8_t key[16];
    bgld_key(key);
    EngineInstanceState& inst = kvCur();
    const uint32_t pos = kvGetResource(filno, key, into, bodylen, kResExact);
    inst.high_word = 0;
    if (pos == 0 && inst.uerr_cod != 0) return static_cast<int16_t>(inst.uerr_cod);
    inst.uerr_cod = 0;
    return 0;
}

}  // namespace

int16_t kvBgldEntry(int16_t filno, const char* name, int32_t del, uint8_t** buffer, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    if (!del && (buffer == nullptr || length == nullptr)) return kvfileerror(540);
    const bool named = name != nullptr && name[0] != '\0';
    if (del && !named) {
        uint8_t key[16];
        bgld_key(key);
        return kvDeleteResource(filno, key);
    }
    uint32_t bodylen = 0;
    int16_t rc = bgld_length(filno, &bodylen);
    if (rc != 0) return rc;

    if (!del && named) {
        if (*length < kBgldOneImage) {
            *length = kBgldOneImage;
            return kvfileerror(153);
        }
        uint8_t* given = *buffer;
        const bool into_given = given != nullptr && bodylen <= kBgldOneImage;
        uint8_t* work = into_given ? given : static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(bodylen)));
        if (work == nullptr) return kvfileerror(10);
        auto drop = [&] {
            if (!into_given) kvFree(work);
        };
        rc = bgld_read(filno, work, bodylen);
        uint32_t slot = 0;
        if (rc == 0) rc = bgld_find(work, bodylen, name, &slot);
        if (rc != 0) {
            drop();
            return kvfileerror(rc);
        }
        if (slot != 0)
            std::memmove(work + kBgldEntries, work + kBgldEntries + slot * kBgldEntryBytes, kBgldEntryBytes);
        wr32(work + kBgldCount, 1);
        if (given != nullptr && !into_given) {
            std::memcpy(given, work, kBgldOneImage);
            drop();
        } else if (given == nullptr) {
            *buffer = work;
        }
        *length = kBgldOneImage;
        inst.uerr_cod = 0;
        return 0;
    }

    if (!del) {
        const uint64_t need = static_cast<uint64_t>(bodylen) + kBgldEntryBytes;
        if (need > 0x7FFFFFFFu) return kvfileerror(749);
        uint8_t* given = *buffer;
        if (given != nullptr && *length < need) {
            *length = static_cast<uint32_t>(need);
            return kvfileerror(153);
        }
        uint8_t* work = given != nullptr ? given : static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(need)));
        if (work == nullptr) return kvfileerror(10);
        rc = bgld_read(filno, work, bodylen);
        if (rc != 0) {
            if (given == nullptr) kvFree(work);
            return rc;
        }
        if (given == nullptr) *buffer = work;
        *length = static_cast<uint32_t>(need);
        return 0;
    }

    uint8_t* work = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(bodylen)));
    if (work == nullptr) return kvfileerror(10);
    uint32_t slot = 0;
    rc = bgld_read(filno, work, bodylen);
    if (rc == 0) rc = bgld_find(work, bodylen, name, &slot);
    if (rc == 0) {
        const uint32_t count = rd32(work + kBgldCount);
        uint8_t* at = work + kBgldEntries + slot * kBgldEntryBytes;
        std::memmove(at, at + kBgldEntryBytes, (count - slot - 1) * kBgldEntryBytes);
        wr32(work + kBgldCount, count - 1);
        rc = kvUpdateResource(filno, work, bodylen - kBgldEntryBytes);
    } else {
        rc = kvfileerror(rc);
    }
    kvFree(work);
    return rc;
}

int16_t kvGetBgldEntry(int16_t filno, const char* name, uint8_t** buffer, uint32_t* length)
{
    return kvBgldEntry(filno, name, 0, buffer, length);
}

int16_t kvDeleteBgldEntry(int16_t filno, const char* name)
{
    return kvBgldEntry(filno, name, 1, nullptr, nullptr);
}
