// The key export: opens an index file read-only under free file numbers
// (its superfile host first for a member name), creates the output file and
// writes every key of one index member in key order, each key part followed
// by its record position. Every file this routine opened is closed again on
// every path; a failure returns -1 with the code in uerr_cod, never a count.
// An output file that a failure interrupts is left as far as it was written.
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/helpers_files.h"
#include "base/instance.h"
#include "base/winfile.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/open.h"
#include "files/superfile.h"
#include "platform/seam.h"

namespace {

constexpr uint16_t kDumpOpenMode = 0x1008;   // read-only
constexpr int32_t kMostMembers = 127;        // further members an index file may have
constexpr uint16_t kNoRequest = 540;
constexpr uint16_t kNotIndex = 48;
constexpr uint16_t kBadMember = 23;
constexpr uint16_t kCreateFailed = 17;

// A 255-byte name field as a text: all 255 characters when it holds no NUL.
struct FieldName {
    char text[sizeof(KeyDumpRequest::index_name) + 1];
    explicit FieldName(const char (&field)[sizeof(KeyDumpRequest::index_name)])
    {
        const size_t n = strnlen(field, sizeof field);
        std::memcpy(text, field, n);
        text[n] = '\0';
    }
};

// What the export opened, closed by close_all (the output file, the
// index, then its host) on every path.
struct DumpFiles {
    int16_t host = -1;
    int16_t index = -1;
    OsHandle out = kInvalidOsHandle;

    // The first close failure, or 0.
    uint16_t close_all()
    {
        uint16_t first = 0;
        if (out != kInvalidOsHandle) {
            if (kvOsCloseFile(nullptr, out) != 0) first = WRITE_ERR;
            out = kInvalidOsHandle;
        }
        for (int16_t* n : {&index, &host}) {
            if (*n < 0) continue;
            const int16_t rc = CLOSEFILE(*n, 0);
            if (rc != 0 && first == 0) first = static_cast<uint16_t>(rc);
            *n = -1;
        }
        return first;
    }
};

// Opens a file under the first of a run of extra + 1 free numbers: 0 and
// the number in *filno, or the code.
uint16_t open_free(const char* name, int32_t extra, int16_t* filno)
{
    EngineInstanceState& inst = kvCur();
    const int32_t n = kvAllocFileNumbers(-1, extra, 0);
    if (n < 0) return inst.uerr_cod != 0 ? static_cast<uint16_t>(inst.uerr_cod) : uint16_t{46};
    const int16_t rc = OPENFILE(static_cast<int16_t>(n), name, kDumpOpenMode);
    if (rc != 0) return static_cast<uint16_t>(rc);
    *filno = static_cast<int16_t>(n);
    return 0;
}

// Writes the bytes at the position: 0, or 37 with the OS error in sysiocod.
uint16_t write_at(OsHandle out, const uint8_t* data, uint32_t length, uint64_t position)
{
    uint32_t moved = 0;
    while (moved < length) {
        uint32_t n = 0;
        const uint32_t err = plat().file.write_at(out, data + moved, length - moved, position + moved, &n);
        if (err != 0 || n == 0) {
            kvCur().sysiocod = static_cast<uint16_t>(err != 0 ? err : kWinErrDiskFull);
            return WRITE_ERR;
        }
        moved += n < length - moved ? n : length - moved;
    }
    return 0;
}

// The export into files: 0 and the count in *count, or the code.
uint16_t dump(int16_t member, const KeyDumpRequest& request, DumpFiles& files, int32_t* count)
{
    EngineInstanceState& inst = kvCur();
    const FieldName index_name(request.index_name);
    const FieldName output_name(request.output_name);

    const int32_t sep = kvsupsep(index_name.text);
    if (sep > 0) {
        char host_name[sizeof index_name.text];
        std::memcpy(host_name, index_name.text, static_cast<size_t>(sep));
        host_name[sep] = '\0';
        // the host and its directory index
        if (const uint16_t rc = open_free(host_name, 1, &files.host); rc != 0) return rc;
    }
    // the index and the numbers its further members take
    if (const uint16_t rc = open_free(index_name.text, kMostMembers, &files.index); rc != 0) return rc;

    FCB* f = kvgetfcb(files.index);
    if (f == nullptr) return static_cast<uint16_t>(inst.uerr_cod);
    if (hdr_filetype(f) != 1 || f->curkey == nullptr) return kNotIndex;
    if (member < 0 || member > hget16(f, hdroff::kMembers)) return kBadMember;
    FCB* m = f;
    for (int16_t k = 0; k < member && m != nullptr; ++k) m = m->nextmbr;
    if (m == nullptr || m->curkey == nullptr) return kBadMember;

    files.out = kvOsCreateFile(nullptr, output_name.text, 0);
    if (files.out == kInvalidOsHandle) return kCreateFailed;

    const bool huge = hdr_is_huge(m);
    const uint32_t key_len = hget16(m, hdroff::kKeyLen);
    const uint32_t part = key_len - (m->dupflag == 1 ? (huge ? 8u : 4u) : 0u);
    const uint32_t pos_len = huge ? 8u : 4u;
    std::vector<uint8_t> key(key_len);
    std::vector<uint8_t> item(part + pos_len);

    uint64_t at = 0;
    inst.uerr_cod = 0;
    for (uint32_t low = FRSKEY(m->filno, key.data());; low = NXTKEY(m->filno, key.data())) {
        const uint32_t high = inst.high_word;
        inst.high_word = 0;
        if (inst.uerr_cod != 0) return static_cast<uint16_t>(inst.uerr_cod);
        if (high == 0 && low == 0) break;
        std::memcpy(item.data(), key.data(), part);
        uint8_t* pos = item.data() + part;
        if (huge) {
            std::memcpy(pos, &high, 4);
            pos += 4;
        }
        std::memcpy(pos, &low, 4);
        if (const uint16_t rc = write_at(files.out, item.data(), static_cast<uint32_t>(item.size()), at); rc != 0)
            return rc;
        at += item.size();
        ++*count;
    }
    return 0;
}

}  // namespace

int32_t kvdumpkeys(int16_t member, const KeyDumpRequest* request)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    if (request == nullptr) {
        inst.uerr_cod = kNoRequest;
        return -1;
    }
    DumpFiles files;
    int32_t count = 0;
    uint16_t rc = dump(member, *request, files, &count);
    // the closes reset the error words: the first failure is kept
    const uint16_t sysiocod = inst.sysiocod;
    const uint16_t close_rc = files.close_all();
    if (rc == 0) {
        rc = close_rc;
    } else {
        inst.sysiocod = sysiocod;
    }
    inst.uerr_cod = rc;
    return rc == 0 ? count : -1;
}
