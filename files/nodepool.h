// B-tree nodes and the node pool: the node format, the accessors of a node's
// entries (with the expansion of compressed keys), leaf marks, and the
// instance's fixed set of node buffers with their hash chains and
// least-recently-used order.
#pragma once

#include <cstdint>

#include "files/fcb.h"
#include "files/linklist.h"

// The node header in memory form (the on-disk header is 18 bytes, or 28
// with 8-byte offsets).
struct NodeHeader {
    uint32_t sucesr_low;     // right neighbour; next deleted node on a deleted node
    uint32_t predsr_low;     // leaves: left neighbour; all ones on a deleted node
    uint16_t nodsiz;         // key count
    uint16_t bytes;          // bytes of the key area in use
    uint16_t numexc;         // marked entries (leaves)
    int16_t firstmark;       // a slot from which marked entries may be searched
    uint8_t member;          // owning index member
    uint8_t leaf;            // 1 leaf, 0 non-leaf
    uint8_t spare[2];        // 8-byte-offset nodes: carried
    uint32_t sucesr_high;
    uint32_t predsr_high;
};
static_assert(sizeof(NodeHeader) == 28, "node header copy is 28 bytes");

constexpr int kNodeExpansionBytes = 1037;
constexpr int kExpKeyOffset = 13;        // the expanded key's place in the expansion area
// The expansion area's first bytes: with compression units of 2 bytes or
// more in an index with prefix statistics, the predecessor's bytes of the
// first unit in which the expanded key differs from it (zero for a node's
// first entry); the entry's pointer follows, then the key.
constexpr uint32_t kExpUnitBytes = 5;

// Room a node image keeps beyond the node for the entry an insertion writes
// before a split moves entries out. The largest such entry is an 8-byte
// pointer, two count bytes and 1024 key bytes: 1034 bytes, two more than the
// 1032 bytes of the node buffer figure, so the image takes 8 bytes more.
// A memory file's node record (its control area, then the image) needs the
// same slack, or an overflow entry there runs past the record.
constexpr uint32_t kNodeOverflowBytes = 1032;
constexpr uint32_t kNodeImageSlack = 8;
// The image bytes for a node buffer figure (page size + 1032).
constexpr uint32_t kvnodeimagebytes(uint32_t node_buffer_bytes)
{
    return node_buffer_bytes + kNodeImageSlack;
}

// The fields a lookup and a node search read (position, links, key
// geometry, the header copy) come first, so that a hit touches the first
// three cache lines of the block and not its expansion area.
struct NodeBuffer {
    NodeBuffer* next;        // chain of all buffers
    uint8_t* image;          // node image (member prefix first, when present)
    int32_t filno;           // file number of the node held; -1 free
    uint32_t pos_low;
    uint32_t pos_high;
    uint32_t chain_no;       // place in the chain of all buffers, from 0
    KvLink hash;
    KvLink lru;
    FCB* fcb;                // index member owning the node
    uint8_t* markarea;
    uint8_t* keyarea;
    int16_t hostfilno;       // file number of the physical file's first FCB
    int16_t keylen;
    uint32_t bytesused;      // working copy of the header's bytes used
    uint32_t capacity;       // leaves: key bytes per node; non-leaf: usable node bytes
    uint32_t entrylimit;
    int32_t slotsize;        // 4 or 6 in leaves
    uint32_t huge;           // 8-byte offsets
    uint32_t cmpflags;       // key flags 0x4 and 0x8
    uint32_t cur_off;        // cursor: offset of the current entry in the key area
    int32_t cur_len;
    uint32_t cur_slot;
    uint32_t cur_trail;
    int32_t prev_trail;
    uint32_t split_slot;
    int32_t split_run;
    NodeHeader hdr;
    uint8_t dirty;           // 'y' changed, 'n' clean
    uint8_t layout;          // 0x1 entries start with a pointer; 0x2 non-leaf of a duplicates index
    uint8_t image_owned;     // the image came from kvAlloc, not the node-page pool
    uint8_t expansion[kNodeExpansionBytes];
};
static_assert(sizeof(NodeBuffer) <= 1232, "a node buffer control block fits its pool item");

constexpr uint8_t kNodeDirty = 'y';
constexpr uint8_t kNodeClean = 'n';

// kvgetnod modes
constexpr uint32_t kNodeFetch = 0;
constexpr uint32_t kNodeNoMarks = 1;
constexpr uint32_t kNodeProbe = 3;
constexpr uint32_t kNodeQuiet = 0x40;

NodeBuffer* kvgetnod(uint32_t mode, uint32_t high, uint32_t low, FCB* fcb);
NodeBuffer* kvgetfreenod(uint32_t unused, uint32_t high, uint32_t low, FCB* fcb);
int16_t putnod(NodeBuffer* buf, int16_t count, int move, int unused);
int16_t wrtnod(NodeBuffer* buf);
int16_t kvrdnod(NodeBuffer* buf, uint32_t high, uint32_t low, FCB* fcb, int quiet);
void kvreleasenode(NodeBuffer* buf);
void kvnodelink(NodeBuffer* buf, int list, int end);
NodeBuffer* kvnewnodbuf(NodeBuffer* buf, FCB* fcb, uint32_t high, uint32_t low);
// Fills the buffer's header copy and working byte count from a node header
// as stored (18 bytes, 28 with 8-byte offsets; without them a link whose
// low word is all ones reads with an all-ones high word).
void kvnodehdrparse(NodeBuffer* buf, const uint8_t* stored, bool huge);
void kvnodparms(NodeBuffer* buf, FCB* fcb, uint8_t leaf);
void kvnodeclean(NodeBuffer* buf);

// Entries (slots are 1-based).
uint8_t* kvkeyptr(NodeBuffer* buf, int32_t slot);
uint8_t* expval(NodeBuffer* buf, int32_t slot);
int16_t kvchildnode(uint32_t* low, uint32_t* high, NodeBuffer* buf, int32_t slot);
uint8_t* kvkeyrecpos(uint32_t* low, uint32_t* high, NodeBuffer* buf, int32_t slot);
void kvputkeypos(uint8_t* key, FCB* fcb, uint32_t high, uint32_t low);
uint32_t kvrootnode(FCB* fcb);
uint32_t kvfirstnode(FCB* fcb);

// Marks.
int kvslotmark(NodeBuffer* buf, int32_t slot, uint32_t* high, uint32_t* low);
int16_t kvsetslotmark(NodeBuffer* buf, int32_t slot, int mark, int insert, uint64_t value);
int16_t kvdelslotmark(NodeBuffer* buf, int32_t slot);
int32_t kvresolvemarks(int32_t unused, NodeBuffer* buf, int operation, int empty_flag);
void kvclearnod(FCB* fcb, NodeBuffer* buf);

// Index-level helpers.
int16_t kvkeybufs(FCB* fcb, int16_t key_length);
int16_t kvidxerror(FCB* fcb, const char* message, int32_t extra, int16_t error);
void kvidxinvalidate(FCB* fcb, const char* message);
int16_t kvaddentries(FCB* fcb, int32_t delta);
void kvnodecap(FCB* fcb);
void kvaddsplitcount(FCB* fcb);
int32_t kvbytepos(const uint8_t* buffer, uint8_t byte, int32_t length);
int16_t kvreqstub(void* request);

// Helpers of this module that nothing in this program calls yet.
// The child position of a non-leaf entry; a slot without one stops the
// process (internal error 209) instead of returning an error.
void kvchildnodefatal(uint32_t* low, uint32_t* high, NodeBuffer* buf, int32_t slot);
// The record position of a leaf entry and its key; a slot without one stops
// the process (internal error 210).
uint8_t* kvkeyrecposfatal(uint32_t* low, uint32_t* high, NodeBuffer* buf, int32_t slot);
// kvclearnod for the index that owns the buffer.
void kvclearnodbuf(NodeBuffer* buf);
// 1 when the index file's deleted-node list is not empty, with its head in
// *high / *low; else 0 with 0/0.
int kvdelnodavail(FCB* fcb, uint32_t* high, uint32_t* low);
// Forgets every node buffer of the file number (pending changes are
// dropped) and sets that index's entry count and root to 0: 0, or 22 for a
// number outside the table (the buffers are released all the same).
int16_t kvnodesdrop(int16_t filno);
// Entries kept in their place: three answer 0, two 454 (not supported).
int16_t kvnodenop1();
int16_t kvnodenop2();
int16_t kvnodenop3();
int16_t kvnodenotsup1();
int16_t kvnodenotsup2();

// Key removal services of the deletion code.
int32_t kvremkey(NodeBuffer* buf, int statistics);
int16_t kvdelkey(FCB* fcb, const uint8_t* key, uint32_t position_low, uint32_t flags);
