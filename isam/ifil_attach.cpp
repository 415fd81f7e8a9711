// Attaching a definition to a data file whose index files already exist:
// the files are opened (or the open set's taken), the index files' key-type
// byte brought in line with the definition, and the definition stored, so
// that the set opens by the data file's name afterwards.
//
// Invariants:
// - A failed attach leaves every index file's key-type byte as it was: each
//   byte changed is kept and written back.
// - Every file this call opened is closed again on every road out; a data
//   file that was open before stays open.
#include <cstring>
#include <vector>

#include "base/helpers_files.h"
#include "base/instance.h"
#include "files/close.h"
#include "files/create.h"
#include "files/fcb.h"
#include "files/fileinfo_rules.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/open.h"
#include "files/resources.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/ifilset_common.h"

namespace {

constexpr uint16_t kTooManyIndexesErr = 107;
constexpr uint16_t kNotExclusiveErr = 62;
constexpr uint16_t kNotDataFileErr = 48;
constexpr uint16_t kListOnlyWithOpenErr = 749;
constexpr uint16_t kMemberCountErr = 124;
constexpr uint16_t kBorrowedErr = 643;
constexpr uint16_t kMissingErr = 540;
constexpr uint32_t kOptDataOpen = 0x1;          // word 10: the data file is the open set's
constexpr uint32_t kOptIndexesFromList = 0x10000;   // word 10: the index files are the set's
constexpr uint8_t kKeyTypeBit = 0x80;
constexpr uint16_t kAttachOpenMode = 0x1000;
constexpr uint16_t kAttachModeMask = 0xFFF6;
constexpr uint16_t kSerialByOffset = 3;
constexpr uint16_t kSerialByField = 257;

bool has_resources(const FCB* f)
{
    return hget32(f, hdroff::kResAnchor) != 0 || xget32(f, hdroff::kResAnchor) != 0;
}

// What the attach opened or changed, undone on the way out.
struct AttachRun {
    int16_t datno = -1;
    bool opened_data = false;
    std::vector<int16_t> opened;                  // index files this call opened
    std::vector<std::pair<FCB*, uint8_t>> changed;   // key-type bytes and their old values
    FCB* data = nullptr;                          // set once the serial registration was saved
    bool serial_written = false;                  // the recomputed registration reached the header
    uint16_t serial_offset = 0;                   // the registration before the call
    int16_t serial_length = 0;
    uint16_t serial_xoffset = 0;
    uint16_t serial_xlength = 0;
};

// Puts the data file's serial-segment registration back as the call found it.
void restore_serial(AttachRun& r)
{
    if (r.data == nullptr) return;
    r.data->serial_seg_offset = r.serial_offset;
    r.data->serial_seg_length = r.serial_length;
    xset16(r.data, xhdroff::kSerialSeg, r.serial_xoffset);
    xset16(r.data, xhdroff::kSerialSegLen, r.serial_xlength);
    if (r.serial_written) kvwritehdr(r.data);
}

// Recomputes the serial-segment registration of an extended data file from
// every serial-number segment of the definition: 0 or kvsersegpos's code.
uint16_t register_serial(AttachRun& r, FCB* data, const IFIL* ifil)
{
    r.data = data;
    r.serial_offset = data->serial_seg_offset;
    r.serial_length = data->serial_seg_length;
    r.serial_xoffset = xget16(data, xhdroff::kSerialSeg);
    r.serial_xlength = xget16(data, xhdroff::kSerialSegLen);
    uint16_t offset = 0;
    int16_t length = 0;
    for (int32_t i = 0; i < ifil->dnumidx; ++i) {
        const IIDX& idx = ifil->iidxarr[i];
        for (int32_t j = 0; j < idx.inumseg && idx.isegarr != nullptr; ++j) {
            const ISEG& sg = idx.isegarr[j];
            const uint16_t base = static_cast<uint16_t>(sg.segmode) & kKeySegModeMask;
            if (base != kSerialByOffset && base != kSerialByField) continue;
            const IsamKeySeg k{sg.soffset, sg.slength, sg.segmode, -2};
            const uint16_t rc = kvsersegpos(data, &offset, &length, 0, 0, &k);
            if (rc != 0) return rc;
        }
    }
    xset16(data, xhdroff::kSerialSeg, offset);
    xset16(data, xhdroff::kSerialSegLen, static_cast<uint16_t>(length));
    const bool changed = offset != r.serial_offset || length != r.serial_length ||
                         offset != r.serial_xoffset || static_cast<uint16_t>(length) != r.serial_xlength;
    data->serial_seg_offset = offset;
    data->serial_seg_length = length;
    if (!changed) return 0;
    r.serial_written = true;
    return static_cast<uint16_t>(kvmarkupd(data));
}

uint16_t finish(AttachRun& r, uint16_t code)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t sysio = inst.sysiocod;
    if (code != 0) {
        restore_serial(r);
        for (auto it = r.changed.rbegin(); it != r.changed.rend(); ++it) {
            it->first->hdr[hdroff::kKeyFlags] = it->second;
            kvwritehdr(it->first);
        }
    }
    for (auto it = r.opened.rbegin(); it != r.opened.rend(); ++it) CLOSEFILE(*it, 0);
    if (r.opened_data) CLOSEFILE(r.datno, 0);
    inst.sysiocod = sysio;
    inst.uerr_cod = code;
    return kvisamerr(code, 0);
}

// The index files of the definition, one number per index: from the open
// set's list or opened on a fresh run. 0 or the code.
uint16_t index_files(AttachRun& r, IfilParams* p, bool from_list, std::vector<int16_t>& files)
{
    EngineInstanceState& inst = kvCur();
    IFIL* ifil = p->ifil;
    const int32_t n = ifil->dnumidx;
    if (from_list) {
        const uint16_t* list = inst.index_lists[r.datno];
        for (int32_t i = 0; i < n; ++i) {
            if (list[i] == kIndexListEnd) return kMemberCountErr;
            if (list[i] == kIndexListMember) return kBorrowedErr;
            files.push_back(static_cast<int16_t>(list[i]));
        }
        return 0;
    }
    const int32_t first = kvAllocFileNumbers(-1, n - 1, static_cast<uint16_t>(ifil->ifilmod));
    if (first < 0) return static_cast<uint16_t>(-first);
    const uint16_t mode = static_cast<uint16_t>((static_cast<uint16_t>(ifil->ifilmod) & kAttachModeMask) |
                                                kAttachOpenMode);
    int32_t start = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int16_t f = static_cast<int16_t>(first + i);
        files.push_back(f);
        if (i > 0 && ifil->iidxarr[i].aidxnam == nullptr) continue;
        // the member count of the file before
        if (i > 0) {
            const FCB* x = kvgetfcb(files[static_cast<size_t>(start)]);
            if (x == nullptr || hget16(x, hdroff::kMembers) != i - start - 1) return kMemberCountErr;
        }
        start = i;
        char name[256];
        const int16_t nrc = kvifilindexname(p, i, name);
        if (nrc != 0) return static_cast<uint16_t>(nrc);
        const int16_t rc = OPENFILE(f, name, mode);
        if (rc != 0) return static_cast<uint16_t>(rc);
        r.opened.push_back(f);
        const FCB* x = kvgetfcb(f);
        if (x == nullptr) return inst.uerr_cod;
        if (hdr_filetype(x) != 1) return kMemberCountErr;
    }
    if (n > 0) {
        const FCB* x = kvgetfcb(files[static_cast<size_t>(start)]);
        if (x == nullptr || hget16(x, hdroff::kMembers) != n - start - 1) return kMemberCountErr;
    }
    return 0;
}

}  // namespace

int16_t kvifiladdidx(IfilParams* p)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    AttachRun r;
    IFIL* ifil = p != nullptr ? p->ifil : nullptr;
    if (ifil == nullptr || ifil->pfilnam == nullptr || (ifil->dnumidx > 0 && ifil->iidxarr == nullptr))
        return static_cast<int16_t>(finish(r, kMissingErr));
    // 1.
    if (ifil->dnumidx > 128 || ifil->dnumidx < 0) return static_cast<int16_t>(finish(r, kTooManyIndexesErr));
    char data_name[256];
    kvifilname(p, data_name, 0, nullptr);
    if (data_name[0] == '\0') return static_cast<int16_t>(finish(r, 153));

    // 2. the data file
    const XCREblk* x0 = p->xcre != nullptr && !kvXcreIsMarker(p->xcre) ? p->xcre : nullptr;
    const bool data_open = x0 != nullptr && (x0->callopts & kOptDataOpen) != 0;
    const bool from_list = x0 != nullptr && (x0->callopts & kOptIndexesFromList) != 0;
    if (data_open) {
        r.datno = ifil->tfilno;
        FCB* data = kvgetfcb(r.datno);
        if (data == nullptr) return static_cast<int16_t>(finish(r, inst.uerr_cod));
        if (!info_is_exclusive(data)) return static_cast<int16_t>(finish(r, kNotExclusiveErr));
        if (hdr_filetype(data) == 1) return static_cast<int16_t>(finish(r, kNotDataFileErr));
    } else {
        if (from_list) return static_cast<int16_t>(finish(r, kListOnlyWithOpenErr));
        const int32_t first = kvAllocFileNumbers(-1, 0, static_cast<uint16_t>(ifil->dfilmod));
        if (first < 0) return static_cast<int16_t>(finish(r, static_cast<uint16_t>(-first)));
        const uint16_t mode = static_cast<uint16_t>((static_cast<uint16_t>(ifil->dfilmod) & kAttachModeMask) |
                                                    kAttachOpenMode);
        const int16_t rc = OPENFILE(static_cast<int16_t>(first), data_name, mode);
        if (rc != 0) return static_cast<int16_t>(finish(r, static_cast<uint16_t>(rc)));
        r.datno = static_cast<int16_t>(first);
        r.opened_data = true;
    }
    FCB* data = kvgetfcb(r.datno);
    if (data == nullptr) return static_cast<int16_t>(finish(r, inst.uerr_cod));
    if (!r.opened_data && hdr_filetype(data) == 1) return static_cast<int16_t>(finish(r, kNotDataFileErr));

    // 3. the key-type bytes of the index files follow the definition
    bool negative_type = false;
    for (int32_t i = 0; i < ifil->dnumidx; ++i)
        if (static_cast<int8_t>(ifil->iidxarr[i].ikeytyp & 0xFF) < 0) negative_type = true;
    if (negative_type) {
        std::vector<int16_t> files;
        const uint16_t rc = index_files(r, p, from_list, files);
        if (rc != 0) return static_cast<int16_t>(finish(r, rc));
        for (int32_t i = 0; i < ifil->dnumidx; ++i) {
            FCB* x = kvgetfcb(files[static_cast<size_t>(i)]);
            if (x == nullptr) return static_cast<int16_t>(finish(r, inst.uerr_cod));
            const uint8_t old = x->hdr[hdroff::kKeyFlags];
            const uint8_t want = static_cast<uint8_t>(ifil->iidxarr[i].ikeytyp & kKeyTypeBit);
            if ((old & kKeyTypeBit) == want) continue;
            r.changed.emplace_back(x, old);
            x->hdr[hdroff::kKeyFlags] = static_cast<uint8_t>((old & ~kKeyTypeBit) | want);
            const int16_t wrc = kvwritehdr(x);
            if (wrc != 0) return static_cast<int16_t>(finish(r, static_cast<uint16_t>(wrc)));
        }
    }

    // 4.
    if (!has_resources(data)) {
        const int16_t rc = kvEnableResources(r.datno);
        if (rc != 0) return static_cast<int16_t>(finish(r, static_cast<uint16_t>(rc)));
    }

    // 5.
    if (hdr_is_extended(data)) {
        const uint16_t rc = register_serial(r, data, ifil);
        if (rc != 0) return static_cast<int16_t>(finish(r, rc));
    }

    // 6. the definition
    const int32_t cls = x0 != nullptr ? static_cast<int32_t>(x0->partbits) : 0;
    const int16_t rc = kvPutIfil(r.datno, ifil, p->data_ext, p->index_ext, 0, cls);
    return static_cast<int16_t>(finish(r, static_cast<uint16_t>(rc)));
}

int16_t kvAddIfilIndexes(IFIL* ifil, const char* data_ext, const char* index_ext, const char* password,
                         XCREblk* xcre)
{
    IfilParams p;
    kvifilparamsx(ifil, &p, data_ext, index_ext, password, 0, nullptr, xcre);
    return kvifiladdidx(&p);
}

int16_t kvAddIfilIndexesExt(IFIL* ifil, const char* data_ext, const char* index_ext, const char* password)
{
    int32_t files = 1;
    if (ifil != nullptr)
        for (int32_t i = 0; i < ifil->dnumidx && ifil->iidxarr != nullptr; ++i)
            if (i == 0 || ifil->iidxarr[i].aidxnam != nullptr) ++files;
    int16_t error = 0;
    XCREblk* blocks = kvxcreprep(files, kvXcreDefaults(), &error);
    if (blocks == nullptr) return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(error), 0));
    const int16_t rc = kvAddIfilIndexes(ifil, data_ext, index_ext, password, blocks);
    kvxcrefree(blocks, kvXcreDefaults());
    return rc;
}

int16_t kvAddIfilIndexesAuto(IFIL* ifil)
{
    return kvAddIfilIndexesExt(ifil, nullptr, nullptr, nullptr);
}
