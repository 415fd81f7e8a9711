// Superfile members: files stored inside one host file, named by the host's
// name, the separator '!' and the member name.
//
// A host is a variable-length data file (role 1). Its first member (id 1,
// file number host + 1) is the directory index (role 6): one key per member,
// the member's name padded with the directory's pad byte to K bytes (K the
// instance's member-name limit, 255 or 128), pointing at the member's header.
// Every other member (role 2) lives in one space unit of the host:
//   VarRecHeader (18 bytes, 22 with 8-byte offsets), the stored name (the
//   directory key, K bytes), then the member's headers (128 bytes each, 512
//   with an extended header or 8-byte offsets)
// and the unit takes whole pages. The directory key and the stored name of a
// member are always the same K bytes.
//
// A member data file keeps resources as any data file does (a bare create,
// mode 0x800, keeps none): each is a unit of the host taken at the host's
// end, its resource header over the unit header with the member's id in its
// member word, chained from the anchor in the member's own header (offset
// 12, high word at 140). Every link is a host position; a unit of another
// owner is no link of the member's chain. A member index file takes its
// anchor only at the first resource it stores (its collating tables, an
// extended segment definition, a caller's resource: kvAddResource makes it),
// each unit whole pages of the host like its nodes; a member index that
// stores nothing keeps anchor 0, and its nodes lie where they always did.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// The directory key buffers are this long; K bytes of them count.
constexpr uint32_t kMemberKeyBytes = 255;

// Kinds of member kvcrembr creates.
constexpr uint16_t kMemberDataKeyType = 65535;   // the key type of a data member

// The 0-based index of the first separator in a file name; 0 when there is
// none or when it is the first character.
int32_t kvsupsep(const char* name);
// The member's directory key (255 bytes) from the text after the separator,
// padded with the directory index's pad byte: the separator index, or 0
// with a blank key (no separator, or a host without an open directory).
int32_t kvmbrkey(const char* name, int32_t separator, int16_t host_filno, uint8_t* key);
// K when every key byte from K on is the directory's pad byte (blank
// without a directory), else K + 1 (the name does not fit).
uint32_t kvmbrkeylen(const uint8_t* key, FCB* host);
// The directory key length K of the instance.
uint32_t kvmbrkeyk();

// Creates a member inside the open host: a data member (key type 65535,
// `length` its record length) or an index member (`length` its key length,
// `key_type` its key flags, `dup` its key kind). 0 or the error: 411 no
// host, 22/46 the member number, 418 the name is too long, 19/18 the name
// is already in the directory, space, index and I/O errors. A failed create
// gives its space back.
int16_t kvcrembr(uint64_t header_pos, int16_t host_filno, int16_t member_filno, const char* name,
                 const uint8_t* key, uint16_t length, uint16_t key_type, int16_t dup, int16_t further,
                 uint16_t mode);
// The directory index of a new host (create mode bit 0x200): 0 or the
// creation's error, after which the host has been deleted.
int16_t kvcredir(uint64_t header_pos, int16_t host_filno, uint16_t mode);
// Renames an open member: 48 not a member, 62 not exclusive, 418 the name
// does not fit (or the member's stored name length is not K), 67 not in the
// directory, the add's 2 for a name already there; index and I/O errors.
// A failure puts the old directory entry back (unless the host has mode 16).
int16_t kvrenmbr(int16_t member_filno, const char* current_name, const char* new_name);
// The delete step of a closed member inside its host: the directory entry
// of `name` (a full member name) goes and the member's space unit is marked
// free (0xFDFD) in place; the host keeps its size. 0, 411 no host, 67 not in
// the directory, index and I/O errors.
int16_t kvmbrdelete(FCB* host, const char* name);

// A new node of an index inside a superfile (a member's, the directory's or
// the host's own space index) at the host's end: its position, false with
// uerr_cod on failure.
bool kvmembernode(FCB* fcb, uint32_t* high, uint32_t* low);
// The unit header in front of a member's node, into the node image.
void kvmembernodeprefix(const FCB* fcb, uint8_t* image);
