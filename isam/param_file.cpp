// The readers of the ISAM parameter file (isam/param.h): formatted scans
// of one line each, every word read with a conversion bounded by its
// buffer, and the key maps filled as an open from a stored definition
// fills them (isam/idxmap.cpp).
#include <cctype>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/keyseg.h"
#include "isam/param.h"

namespace {

constexpr int16_t kMaxIndexes = 128;
constexpr int16_t kVariableRecords = 0x4;   // data file mode: variable-length records
constexpr int16_t kTwoNumbers = 0x200;      // data file mode: the next number is reserved too

int16_t fail(uint16_t code, int16_t filno)
{
    return static_cast<int16_t>(kvisamerr(code, filno));
}

enum class Word { Read, Missing, TooLong };

// One white-space delimited word of at most kParamWordBytes - 1
// characters; a longer one is consumed to its end and refused.
Word read_word(FILE* stream, char* out)
{
    static_assert(kParamWordBytes == 256, "the conversion below reads 255 characters");
    out[0] = '\0';
    if (std::fscanf(stream, " %255s", out) != 1) return Word::Missing;
    int c = std::fgetc(stream);
    if (c == EOF || std::isspace(c)) {
        if (c != EOF) std::ungetc(c, stream);
        return Word::Read;
    }
    while (c != EOF && !std::isspace(c)) c = std::fgetc(stream);
    if (c != EOF) std::ungetc(c, stream);
    out[0] = '\0';
    return Word::TooLong;
}

bool map_slot(int16_t filno)
{
    const EngineInstanceState& inst = kvCur();
    return inst.key_maps != nullptr && filno >= 0 && filno < inst.key_map_slots;
}

// A segment's offset lies in the record. A field-number mode (4 and 5 in
// the variable part, 12 to 15 and the serial segment by field) numbers a
// field: never negative. Every other mode takes a byte slice at an
// unsigned offset (past 32767 in a long record, though the text reads it
// into a signed word): never 0xFFFF, the end of the segment list, and in
// an open fixed-length data file below its record length.
bool offset_in_record(const FCB* data, bool variable, int16_t offset, int16_t mode)
{
    const int32_t base = mode & kSegBaseMask;
    const bool field_number = base == 4 || base == 5 || (base >= 12 && base <= 15) || base == kSegSerialByField;
    if (field_number) return offset >= 0;
    const auto at = static_cast<uint16_t>(offset);
    if (at == 0xFFFF) return false;
    if (variable || data == nullptr || data->status != kFcbOpen) return true;
    return at < hget16(data, hdroff::kRecLen);
}

// Replaces an owned name copy.
bool set_name(char** cell, const char* text)
{
    char* copy = kvstrdup(text);
    if (copy == nullptr) return false;
    kvFreeAndNull(cell);
    *cell = copy;
    return true;
}

}  // namespace

int16_t kvparamcounts(FILE* stream, int16_t* index_buffers, int16_t* files, int16_t* node_sectors,
                      int16_t* further_files, uint16_t user_profile)
{
    if (std::fscanf(stream, "%hd %hd %hd %hd", index_buffers, files, node_sectors, further_files) != 4)
        return fail(103, 0);
    const uint16_t rc = kvkeymapalloc(static_cast<uint16_t>(*index_buffers),
                                      static_cast<int16_t>(*files + *further_files),
                                      static_cast<uint16_t>(*node_sectors), static_cast<uint16_t>(*index_buffers),
                                      user_profile);
    return fail(rc, 0);
}

int16_t kvparamdatline(FILE* stream, int16_t* datno, char* name, int16_t* record_length, int16_t* indexes,
                       int16_t* extension, int16_t* file_mode)
{
    if (std::fscanf(stream, "%hd", datno) != 1) return fail(106, *datno);
    if (read_word(stream, name) != Word::Read) return fail(106, *datno);
    if (std::fscanf(stream, "%hd %hd %hd %hd", record_length, extension, file_mode, indexes) != 4)
        return fail(106, *datno);
    if (*indexes > kMaxIndexes) return fail(107, *datno);
    const uint16_t rc = kvisamreserve(*datno, (*file_mode & kTwoNumbers) != 0 ? 1 : 0);
    if (rc != 0) return static_cast<int16_t>(rc);
    return kvparamfldnames(stream, *datno);
}

int16_t kvparamfldnames(FILE* stream, int16_t datno)
{
    char first[kParamWordBytes];
    char last[kParamWordBytes];
    if (read_word(stream, first) != Word::Read || read_word(stream, last) != Word::Read) return fail(183, datno);
    if (!map_slot(datno)) return fail(22, datno);
    IsamKeyMap& map = kvCur().key_maps[datno];
    if (!set_name(&map.first_field, first) || !set_name(&map.last_field, last)) return fail(195, datno);
    return fail(0, datno);
}

int16_t kvparamidxname(FILE* stream, int16_t keyno, int16_t key_type)
{
    char name[kParamWordBytes];
    if (read_word(stream, name) != Word::Read) return fail(180, keyno);
    if (!map_slot(keyno)) return fail(22, keyno);
    IsamKeyMap& map = kvCur().key_maps[keyno];
    if (!set_name(&map.index_name, name)) return fail(181, keyno);
    map.key_type = static_cast<uint16_t>(key_type);
    return fail(0, keyno);
}

int16_t kvparamidxline(FILE* stream, int16_t datno, int16_t data_mode, int16_t relative_key, int16_t* keyno,
                       char* name, int16_t* key_length, int16_t* key_type, int16_t* duplicates,
                       int16_t* members, int16_t* caller_value1, int16_t* caller_value2)
{
    int16_t null_key = 0;
    int16_t pad = 0;
    int16_t segments = 0;
    if (std::fscanf(stream, "%hd", keyno) != 1) return fail(111, relative_key);
    if (read_word(stream, name) != Word::Read) return fail(111, relative_key);
    if (std::fscanf(stream, "%hd %hd %hd %hd %hd %hd %hd %hd %hd", key_length, key_type, duplicates, members,
                    caller_value1, caller_value2, &null_key, &pad, &segments) != 9)
        return fail(111, relative_key);
    if (segments > kMaxKeySegs) return fail(109, *keyno);
    // a negative count would reserve nothing, not even the index's own
    // number, which could then be the data file's
    if (*members < 0) return fail(111, relative_key);
    const uint16_t rc = kvisamreserve(*keyno, *members);
    if (rc != 0) return static_cast<int16_t>(rc);
    if (const int16_t named = kvparamidxname(stream, *keyno, *key_type)) return named;
    return kvparamsegs(datno, data_mode, relative_key, *keyno, *key_length, segments, *duplicates, pad, null_key,
                       stream);
}

int16_t kvparammbrline(FILE* stream, int16_t datno, int16_t data_mode, int16_t relative_key, int16_t member,
                       int16_t* key_length, int16_t* key_type, int16_t* duplicates)
{
    int16_t number = 0;
    int16_t null_key = 0;
    int16_t pad = 0;
    int16_t segments = 0;
    if (std::fscanf(stream, "%hd %hd %hd %hd %hd %hd %hd", &number, key_length, key_type, duplicates, &null_key,
                    &pad, &segments) != 7)
        return fail(117, member);
    if (number != member) return fail(108, member);
    if (segments > kMaxKeySegs) return fail(109, member);
    if (const int16_t named = kvparamidxname(stream, member, *key_type)) return named;
    return kvparamsegs(datno, data_mode, relative_key, member, *key_length, segments, *duplicates, pad, null_key,
                       stream);
}

int16_t kvparamsegs(int16_t datno, int16_t data_mode, int16_t relative_key, int16_t keyno, int16_t key_length,
                    int16_t segments, int16_t duplicates, int16_t pad, int16_t key_flags, FILE* stream)
{
    EngineInstanceState& inst = kvCur();
    if (!map_slot(datno) || !map_slot(keyno) || relative_key < 0 || relative_key >= kIndexListSlots ||
        segments < 0 || segments > kMaxKeySegs)
        return fail(22, keyno);

    // 1. the index lists and the key map
    inst.index_lists[datno][relative_key] = static_cast<uint16_t>(keyno);
    inst.phys_lists[datno][relative_key] = static_cast<uint16_t>(keyno);
    inst.index_lists[keyno][0] = kIndexListEnd;
    IsamKeyMap& map = inst.key_maps[keyno];
    map.pad_byte = static_cast<uint8_t>(pad);
    map.key_flags = static_cast<uint16_t>(key_flags | kvcondflag(datno, relative_key));
    map.kv_rvmap = datno;
    map.seg_beyond_fixed = 0;
    map.relative_key = static_cast<uint16_t>(relative_key);

    // 2. the segments
    FCB* data = datno < inst.file_table_size && inst.fcb_table != nullptr ? inst.fcb_table[datno] : nullptr;
    const bool variable = (data_mode & kVariableRecords) != 0;
    const uint16_t fixed = data != nullptr ? hget16(data, hdroff::kRecLen) : 0;
    IsamKeySeg* segs = inst.key_segs[keyno];
    int32_t rest = key_length;
    bool rule_only = false;
    for (int16_t s = 0; s < segments; ++s) {
        int16_t offset = 0;
        int16_t length = 0;
        int16_t mode = 0;
        if (std::fscanf(stream, "%hd %hd %hd", &offset, &length, &mode) != 3) return fail(110, keyno);
        if (!offset_in_record(data, variable, offset, mode)) return fail(110, keyno);
        if (mode & kSegRuleOnly) {
            if (s == 0) return fail(895, keyno);
            rule_only = true;
        } else if (rule_only) {
            return fail(895, keyno);
        }
        rest -= length;
        IsamKeySeg& k = segs[s];
        k.offset = offset;
        k.length = length;
        k.mode = mode;
        k.ext_slot = (mode & kSegExtended) ? -1 : -2;
        const int32_t base = mode & kSegBaseMask;
        if (base == 3 || base == kSegSerialByField) {
            const uint16_t rc = kvsersegpos(data, data != nullptr ? &data->serial_seg_offset : nullptr,
                                            data != nullptr ? &data->serial_seg_length : nullptr, keyno, s, &k);
            if (rc != 0) return fail(rc, keyno);
        }
        if (base == 4 || base == 5) map.seg_beyond_fixed = 1;
        if (variable) {
            if ((base <= 3 || (base >= 8 && base <= 11)) && static_cast<uint16_t>(offset) >= fixed)
                map.seg_beyond_fixed = 1;
            if (base >= 12 && base <= 255) {
                const int16_t past = kvfldpastfix(datno, offset, length);
                if (past == 1) map.seg_beyond_fixed = 1;
                else if (past < 0 && past != -199) return fail(static_cast<uint16_t>(-past), keyno);
            }
        }
        if (mode & kSegWideChars) return fail(694, keyno);
    }

    // 3. the lengths add up, with the position behind them for duplicates
    const int32_t width = data != nullptr && hdr_is_huge(data) ? 8 : 4;
    if (rest != (duplicates == 1 ? width : 0)) return fail(115, keyno);
    // 4. the end of the segments
    if (segments < kMaxKeySegs) segs[segments].offset = -1;
    return fail(0, keyno);
}
