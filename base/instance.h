// EngineInstanceState: the whole state of one engine instance, and the
// process-wide pointer to the current instance.
//
// Every engine routine works on the instance that kvGetCurrentInstance()
// names at the moment of the call. Instances form a circular list through
// `next` (a lone instance is its own next) and carry a registered name of at
// most 31 characters. The block is zero-filled at creation; a field's zero
// is its "not set" state unless a comment says otherwise.
//
// Field groups follow the order of the original block. The layout is not
// stored anywhere, so field order beyond the groups is free; what other
// subsystems add goes into the group it belongs to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/offset.h"
#include "base/pools.h"

struct FCB;
struct FileSetting;
struct NodeBuffer;
struct DataBuffer;
struct LockEntry;
struct IsamKeyMap;
struct IsamKeySeg;
struct KeyPlan;
struct KvLink;
struct BatchKept;
struct BatchContext;
struct VerifyErrorInfo;
struct VerifyIndexRun;
struct KvFileRings;

// Byte length of the original block; kvAllocInstanceBlock allocates at
// least this and the registry allocates sizeof(EngineInstanceState).
constexpr size_t kInstanceBlockBytes = 13072;
constexpr int kInstanceNameBytes = 32;  // with the terminator: at most 31 characters
constexpr int kLockListBuckets = 16;

// The page encode hook that the file layer calls around every transfer of
// an encrypted file (action 1 before a write, 3 after it, 2 after a read).
// It returns the buffer to write (action 1) or the caller's buffer.
using PageEncodeHook = uint8_t* (*)(uint8_t* buffer, uint32_t pos_high, uint32_t pos_low,
                                    uint32_t length, int action, uint32_t start_offset,
                                    const uint8_t* key, uint32_t key_length, int cipher_mode);

// The AWS companion library's six entry points, in the order of the binding.
// The library reports success with a non-zero result; on failure it fills
// the status word and the error text (cut to error_size, terminated).
struct AwsCredentialPair {
    char* access_key;
    char* secret;
};
using AwsAllocFn = void* (*)(size_t size);   // zero-filled; the engine frees with the heap
struct AwsEntryTable {
    int (*get_library_version)();
    int (*init)();
    int (*shutdown)();
    int (*get_credentials)(AwsCredentialPair* out, int timeout, int reserved1, int reserved2,
                           AwsAllocFn alloc, int* status, char* error, int error_size);
    int (*get_secret)(const char* key_id, const char* stage, const AwsCredentialPair* pair,
                      const char* region, char* secret, int secret_size, int* status,
                      char* error, int error_size);
    int (*put_secret)(const char* key_id, const char* secret, const AwsCredentialPair* pair,
                      const char* region, int* status, char* error, int error_size);
};

// The rebuild progress callback: the running count's low word, the event
// (109 a phase begins, with its text; 105 another step of keys), a text or
// null. The count's high word is in the progress block (maint/rebuild.h).
using RebuildProgressFn = void (*)(uint32_t count_low, uint8_t event, const char* text);

// The active batch (isam/batch_*.cpp, isam/batch.h), saved and restored as
// one block by the batch contexts. Every pointer is owned by the batch and
// freed when it is released; the kept entries come from the batch pool.
struct BatchState {
    BatchKept* kept_head;          // kept entries in selection order
    BatchKept* kept_tail;
    BatchKept* resume;             // first kept entry not yet returned
    BatchKept* first_keyed;        // first entry carrying a key block
    uint8_t* request;              // the caller's request block
    uint8_t* resume_key;           // key or position to continue a scan from (kvAlloc)
    uint8_t* buffer_start;         // where records are placed
    uint8_t* buffer_cursor;
    uint8_t* work;                 // work record buffer (kvAlloc)
    uint32_t work_size;
    uint32_t selected;             // records selected by the current call
    uint32_t kept;                 // records kept by the batch
    uint32_t pending;              // kept but not yet returned
    uint32_t kind;                 // mode & 0x74700
    uint32_t state;                // kBatchState* bits
    int32_t buffer_length;         // the caller's length (0 with a null buffer)
    uint32_t stop_high;            // where a physical scan stopped
    uint32_t stop_low;
    uint32_t operation;            // 0 none, else the operation that started the batch
    uint32_t verify;               // mode & 0x10
    uint32_t selection;            // mode & 0x2000e8
    uint32_t position_width;       // 4 or 8
    int16_t file;                  // the file the batch works on
    uint32_t member;               // partition number a partitioned key scan continues from
    uint32_t needed;               // bytes the record that did not fit would need
    uint8_t extended;              // the batch came from an extended request
    uint8_t filter_set;            // it set a filter on the data file
    uint8_t range_set;             // it defined an index range
    // partial-record field map: a layout-version block, its work buffer and
    // the record layout copy (all kvAlloc)
    void* field_map;
    uint8_t* field_work;
    uint32_t field_work_size;
    void* field_layout;
    uint32_t field_count;
};

// The ordered key loader's state (maint/keyload.h): one load at a time per
// instance. The file number of the index being loaded is the instance's
// rebuild_word (-1 idle). Levels above the leaves are numbered 1 (the top)
// to count; the level being filled is the leaf level, or the level a push
// works on while its state is saved. Node positions are kept as the node
// layer addresses them (a superfile member's node position lies behind its
// unit header), so every stored link and entry carries the member prefix.
constexpr int kLoaderLevels = 14;
struct KeyLoaderState {
    int32_t count;                               // levels above the leaves
    OffsetPair level_pos[kLoaderLevels + 1];     // [1] top .. [count] above the leaves
    uint64_t level_nodes[kLoaderLevels + 1];     // nodes made at each level; [0] unused
    OffsetPair reuse;                            // head of the node reuse chain (0/0 none)
    uint8_t level_flag[kLoaderLevels + 1];       // the level's old last entry is gone
    OffsetPair cur;                              // current node of the level being filled
    OffsetPair prev;                             // previous node of that level
    OffsetPair root;
    uint64_t nodes;                              // nodes of the level being filled
    NodeBuffer* buf;                             // the current node's buffer, when still in the pool
    FCB* buf_fcb;
    OffsetPair buf_pos;
    uint32_t keys;                               // keys in the current node
    uint8_t last_key[1024];                      // the last key added (key-length bytes)
    int32_t last_cmp;                            // the last comparison, the next entry's lead
    uint32_t prefix;                             // member prefix bytes: 0, 18 or 22
    uint32_t fill_bytes;                         // leaf fill threshold in bytes; 0 fill completely
    uint8_t fill_percent;
    // distinct-key statistics counted from the ordered stream (kinds 1-3)
    uint64_t stat_total;
    uint64_t stat_prefix[4];
    uint8_t continued;                           // the load went on from an index's keys
};

struct EngineInstanceState {
    // registry
    uint8_t reserved[8];
    EngineInstanceState* next;             // the ring of instances
    char name[kInstanceNameBytes];         // NUL-terminated, at most 31 characters

    // profile and error words
    uint16_t user_profile;                 // 0x80: temp names take the caller's directory;
                                           // 0x800: install the default file key at start
    uint16_t uerr_cod;
    uint16_t isamerr_cod;
    uint16_t sysiocod;
    uint16_t isamerr_fil;

    // expression evaluation: the value stack, 1024 48-byte entries in one
    // block, allocated on first need and freed at engine stop
    void* exprStack;

    // per-file-name settings
    FileSetting* file_settings;

    // high-word cell: the high 32 bits of the last 64-bit result
    uint32_t high_word;

    // flag words
    uint32_t opflags;    // 0x1000 mirror errors are fatal, 0x4000 a mirror has failed
    uint32_t sysflags;   // 0x1 every open is read-only and shared
    uint32_t opflags2;   // 0x8 an ISAM record operation is in progress,
                         // 0x200 the engine is storing a resource of its own
    uint32_t optflags;   // 0x20000 the reserved resource type 11 may be written
    uint32_t runflags;   // 0x800000 per-file-name settings may not be changed
    uint32_t io_mode;    // 0x4 short reads expected, 0x2000 force data to disk while flushing
    uint32_t opflags3;   // the second operation word

    // engine-started flag: 1 once start-up built the file table, buffers and
    // hash tables; 0 after stop
    uint32_t engine_started;

    // stop list: count of 280-byte entries (the pointer is stop_list below)
    uint32_t stop_list_count;

    // per-file-name settings
    uint32_t file_settings_capacity;
    uint32_t file_settings_count;
    uint32_t file_settings_free;

    // file counts
    uint32_t files_requested;
    uint32_t files_reported;     // reported by the configuration snapshot
    uint32_t files_reserved;     // 0 after start
    int16_t file_table_size;

    // header defaults copied by every newly created file header (2, 8, 8)
    uint8_t header_defaults[3];

    // pools
    PoolDescriptor pools[kPoolCount];

    // file LRU anchor: a sentinel FCB whose two list links form the ring of
    // files that hold an OS handle, and a pointer to it
    FCB* file_lru_sentinel;
    FCB* file_lru_anchor;

    // file table
    FCB** fcb_table;
    void** isam_context_hash;

    // start words
    // the member sample limit L (signed; -2, then 3 after start) and the
    // member sample percent P (0) of the counts across partition members
    uint32_t partition_words[2];
    uint32_t start_failed;
    uint32_t creation_word;        // cleared at start

    // buffer chains and file 0
    NodeBuffer* node_buffer_chain;
    DataBuffer* data_buffer_chain;
    FCB* fcb0;                     // the FCB of file number 0; null until started
    FCB* fcb0_alias[2];

    // lock lists: one head per bucket
    LockEntry* lock_lists[kLockListBuckets];

    // counters (the six open counters are cleared at every start)
    int32_t physical_files_open;
    int32_t fcbs_open;
    int32_t file_numbers_in_use;
    int32_t physical_files_open_max;
    int32_t fcbs_open_max;
    int32_t file_numbers_in_use_max;
    uint32_t data_cache_lookups;
    uint32_t data_cache_hits;
    uint32_t node_requests;
    uint32_t node_hits;
    uint32_t read_calls;
    uint32_t bytes_read;
    uint32_t write_calls;
    uint32_t bytes_written;
    uint32_t zero_counters[2];     // words that stay 0
    uint32_t flush_counts[3];      // data-and-index flushes, stand-alone files, other files

    // logging and options
    uint32_t write_error_logging;  // 0x8: no WRITE_ERR lines
    uint32_t config_word;          // 1 by default
    uint32_t startup_options;      // only 0x2000 is accepted: write-through for
                                   // files opened for sequential scanning
    uint32_t open_flags;           // 0x1 random-access hint; 0x400000 read by the snapshot
    uint32_t read_error_logging;   // 0x400: log READ_ERR lines

    // times and limits
    uint32_t temp_name_state;      // seeded with the start time in seconds since 1970
    uint32_t lock_list_buckets;    // 16
    uint32_t isam_context_hash_size; // default 6
    int32_t file_table_high_water;
    uint32_t max_member_name;      // 128 or 255
    uint16_t small_counter;

    // temporary directory (owned text ending in a separator)
    char* temp_directory;
    uint32_t temp_directory_owned;

    // page size in bytes
    int32_t page_size;

    // maintenance and directories
    uint32_t rebuild_in_progress;
    uint32_t local_dir_mode;       // 3: the local directory prefixes opens, creates,
                                   // deletes and renames
    uint32_t second_dir_mode;      // 4: the second directory prefixes
    uint16_t dir_word;             // 2

    // hash geometry
    uint32_t node_page_shift;      // log2 of the page size
    uint32_t node_buckets;
    uint32_t data_page_shift;
    uint32_t data_buckets;
    NodeBuffer* node_lru_anchor;
    DataBuffer* data_lru_anchor;
    NodeBuffer** node_hash;
    DataBuffer** data_hash;
    // file layer core (files/): list heads of the node and data-page hash
    // chains, the node and data LRU rings, and words of
    // positioned I/O and the node pool
    KvLink** node_heads;           // node_buckets entries
    KvLink** data_heads;           // data_buckets entries
    KvLink* node_lru;              // sentinel: least recently used after it
    KvLink* data_lru;
    // the node buffers and the data pages of each file number (files/filerings.h)
    KvFileRings* node_rings;
    KvFileRings* page_rings;
    // the bytes of every node image and data page: one mapping of zero
    // pages the system backs as they are first touched (files/filestart.cpp)
    uint8_t* buffer_bytes;
    size_t buffer_bytes_size;
    uint32_t node_splits;          // node splits since start
    uint32_t io_pos_adjust;        // one-shot position adjustment of the next disk request
    uint32_t recovery_active;      // an interrupted master-key change is being replayed
    uint32_t partition_override;   // partition maintenance in progress
    uint32_t mirrors_disabled;
    uint32_t keyopt_word;          // option word stored for the ISAM open path

    // directories
    char* local_directory;         // LOCAL_DIRECTORY / SERVER_DIRECTORY
    char* second_directory;
    void* third_directory;         // stored only

    // scratch page: a 2048-byte block filled with 0xFF
    uint8_t* scratch_page;
    uint32_t scratch_page_size;

    // pool and name defaults
    uint32_t pool_chunk_bytes;     // 2048
    char data_extension[8];        // ".dat"
    char index_extension[8];       // ".idx"
    // the directory-strip option of stored definitions (kvPutIfil): 0 on,
    // as every instance starts; 1 off (kvSetDirectoryStrip)
    uint32_t directory_strip_off;

    // buffer counts
    uint32_t index_buffers;
    uint32_t node_buffers_in_use;
    uint32_t node_buffers_high;
    uint32_t data_buffers;
    uint32_t data_pages_in_use;
    uint32_t data_pages_high;
    uint32_t segment_defaults[2];  // 1 and 2
    uint32_t data_buffer_share;
    uint32_t dedicated_pages;
    uint32_t dedicated_pages_high;

    // handles
    uint32_t open_handle_limit;    // 32767
    uint32_t open_handles;

    // file-format words
    int16_t sector_factor;
    uint16_t std_header_format;    // 0x81
    uint16_t ext_header_format;    // 0x91
    uint16_t ext_header_format_a1; // 0xA1: extended headers whose x-mode has 0x20000000
    char member_separator;         // '!'

    // ISAM level (owned by the ISAM layer)
    uint32_t isam_flags;           // 0x8 set by the ISAM start's key-map allocation,
                                   // exactly while the key-map tables below exist
    // key-map tables (isam/keymap*.cpp): key_map_slots entries each, all
    // present or all null; every slot has its segment table and both lists
    IsamKeyMap* key_maps;
    IsamKeySeg** key_segs;         // per index: 16 key segments
    uint16_t** index_lists;        // per data file: up to 128 index file numbers
    uint16_t** phys_lists;         // per data file: their physical file numbers
    int32_t key_map_slots;         // slots the tables hold, 0 without tables
    KeyPlan* key_plans;            // prepared key plans (isam/keyplan.cpp): made on first use
                                   // while the key-map tables exist, freed with them
    uint8_t key_plans_off;         // nonzero: every key takes the general path
    uint64_t key_plan_uses;        // assemblies and finishings done by plans
    uint16_t isam_file_words[3];   // files + 2, files + 1 and files at ISAM start
    uint16_t new_record_lock;      // a lock is pending for the record just added
    // batches: the active one, and the numbered contexts in batch_buckets
    // chains (the context bucket count when the table was made); the table
    // is null until the first selection
    BatchState batch;
    BatchContext** batch_table;
    BatchContext* batch_current;   // context the active batch belongs to; null: none
    uint32_t batch_buckets;
    uint16_t isam_contexts;        // last ISAM context id issued (65535: the next search starts at 0)
    // key sets (isam/kset_*.cpp, isam/kset.h): the active set, and the
    // parked ones in key_set_buckets chains (the context bucket count when
    // the table was made); the table is null until the first selection
    struct KeySet** key_set_table;
    struct KeySet* key_set_current;   // parked record of the active set; null: none
    uint32_t key_set_buckets;
    int16_t key_set_length;        // significant length: the leading key bytes the set shares
    uint16_t key_set_index;        // index file it is positioned on; 0xFFFF not positioned
    uint8_t key_set_end;           // the last step ran off the set (kKeySetRanOff*), else 0
    uint8_t key_set_image[1024];   // before the first read the prefix and pad, then the current entry's key
    uint8_t key_set_backup[1024];  // the image as it was before the last read
    uint16_t cond_key_length;      // the key length of the index whose stored condition
                                   // key assembly evaluates, for the time of the evaluation
    int32_t isam_lock_mode;        // IsamLockMode: set through kvIsamLockMode and by a
                                   // transaction begin; cleared by its reset and a full release
    int32_t isam_tie_check;        // negative: an index file may be mapped onto another data
                                   // file than the one it belongs to (no DMAP_ERR check)

    // maintenance
    uint8_t load_key_fill_percent;
    int32_t rebuild_word;          // the index the key loader is loading; -1 idle
    KeyLoaderState key_loader;
    uint32_t sort_memory;          // memory of one external sort in KB (1024 bytes); 0: 100000,
                                   // which the first sort that finds 0 stores here
    int32_t sortFanIn;             // run buffers of a sort, its cascade limit: 0 or above 500
                                   // is 500, 1 and 2 are 3; nothing in the engine writes it
    // rebuild progress (maint/rebuild.h): the caller's callback (null: none)
    // and its progress block (null: none), the records between two calls (0
    // counts as 1) and the running count; the rebuild work buffer and its
    // size, which only grows until it is released (both 0 then)
    RebuildProgressFn rebuild_callback;
    struct RebuildProgressState* rebuild_state;
    uint16_t rebuild_step;
    uint64_t rebuild_count;
    uint8_t* rebuild_buffer;
    uint32_t rebuild_buffer_size;

    // pool tables
    uint32_t pool_item_size[kPoolCount];
    uint32_t pool_items_per_chunk[kPoolCount];

    // debugging
    uint32_t debug_break_level;

    // crypto
    PageEncodeHook page_encode_hook;   // copy of the process-wide hook
    uint8_t* encode_work_buffer;
    uint32_t encode_work_size;         // bytes of encode_work_buffer

    // features
    uint32_t def_mask;                 // DEF_MASK: 0x1827FFFF after start
    uint32_t creation_default;         // 0x10001

    // compression defaults
    uint32_t compress_type;
    uint32_t compress_version;
    uint32_t compress_attr_length;
    uint32_t compress_attr_owned;
    char* compress_attr;
    char compress_library[255];
    int32_t zlib_level;                // 5
    int32_t zlib_method;               // 8
    int32_t zlib_window_bits;          // 15
    int32_t zlib_mem_level;            // 9
    int32_t zlib_strategy;             // 0
    uint32_t zlib_available;
    char zlib_status[256];

    // AWS binding
    uint32_t aws_open_option;          // YES/NO
    AwsEntryTable aws;
    char* aws_key_id;                  // owned text
    char* aws_region;                  // owned text
    int32_t aws_timeout;

    // stop list entries (280 bytes each)
    uint8_t* stop_list;

    // key search state (files/keysearch*): written by every key search, read
    // by insertion and deletion right after the search they started
    int32_t key_found_slot;        // slot where the last node search ended; -2 off the index
    int32_t kv_tky;                // target against the key at the found slot
    int32_t kv_tkp;                // target against the key before it; -1 cursor hit
    int32_t key_prev_trail;        // trailing pad length of that preceding key
    uint32_t key_visit_low;        // node visited during a descent
    uint32_t key_visit_high;
    uint32_t key_leaf_low;         // last leaf reached by a key search
    uint32_t key_leaf_high;
    // current-record re-read: the shared record buffer, its length word (the
    // one's complement of an index file number while a re-read rebuilds only
    // that index's key image) and the ISAM read mode word (5 while re-reading)
    uint8_t* reread_buffer;
    int32_t reread_buffer_len;
    int32_t isam_read_mode;
    // ISAM record reads (isam/read_*.cpp): the key the last read's search
    // found, which the record check compares with the record's own key; a
    // partition search sets read_target_stored while its targets are in
    // stored form already; read_strict keeps a record that no longer
    // carries its key an error where its index would let a read pass over
    // it, and read_skipped is raised when a read passed over one
    uint8_t found_key[1024];
    uint16_t read_target_stored;
    uint16_t read_strict;
    uint16_t read_skipped;

    // opening and closing files (added with them): the node size a
    // superfile host must have (0: the page size), and the held-file table
    // (files/filehelpers.h) that engine stop releases
    uint32_t node_size;
    struct HeldFile* held_files;
    uint32_t held_file_count;
    // the extended key-segment table of the ISAM layer, freed at engine stop
    int32_t keyseg_count;
    int32_t keyseg_capacity;
    void* keyseg_table;
    // the ISAM layer's save area (kvisamsavebuf); nothing in the engine reads it
    uint8_t isam_save_area[1024];

    // key insertion and deletion state (files/keyinsert*, keydelete*): the
    // path of the last descent, valid from the descent to the end of the
    // insertion or deletion it serves
    uint32_t npath_low[15];        // node of each non-leaf level 1 .. 14 (0 unused)
    uint32_t npath_high[15];
    int32_t npath_levels;          // non-leaf levels passed
    uint32_t npath_slot[15];       // deletion: the slot followed at each level
    uint32_t npath_count[15];      // deletion, compressed index: the node's entry count
    uint32_t npath_full[15];       // deletion, compressed index: 1 when nearly full
    uint8_t add_key[1024];         // the key of an add or delete
    uint8_t sep_key[1024];         // the separator carried from a split to the parent
    uint32_t newnode_low;          // the position the last node allocation produced
    uint32_t newnode_high;
    // node positions taken before a split changes anything, used in the
    // order taken; for each, whether it came from the file's end and that
    // end before it was taken (the end after the last one taken besides)
    uint32_t reserve_low[16];
    uint32_t reserve_high[16];
    int32_t reserve_count;
    int32_t reserve_used;
    uint8_t reserve_from_end[16];
    uint64_t reserve_end[17];

    // file growth and file helpers (files/extend.cpp, heldfile.cpp): the
    // held-file table's capacity (its entries and count are above)
    int32_t held_file_capacity;
    // expression language: entries in use on exprStack, the registered
    // user-defined functions and their switch, the last compile or
    // evaluation status
    int32_t exprStackCount;
    void* userFunctions;
    int32_t userFunctionsEnabled;
    int32_t exprStatus;
    // record layer: the serial number and identity value just taken for the
    // ISAM layer
    uint32_t serial_taken_high;
    uint32_t serial_taken_low;
    uint64_t identity_taken;

    // transaction markers (files/txmarkers*): open while tran_active is 1;
    // tran_savepoint counts the savepoints (0 at begin). The lock lists
    // (lock_lists above) keep a tail per bucket: the last entry, null when
    // the bucket is empty.
    uint16_t tran_active;
    uint16_t tran_savepoint;
    LockEntry* lock_tails[kLockListBuckets];

    // creating files (files/create*): the default-header setting (non-zero:
    // the defaults marker asks for standard headers), the create-directories
    // setting, the memory-file bucket limit (0: none) and the encryption
    // mode for new files (0: none)
    uint32_t create_std_headers;
    uint32_t create_dirs_setting;
    uint32_t memfile_bucket_limit;
    uint32_t new_file_enc_mode;
    // segment definitions given for files not open yet (kvSETSEG with a
    // negative file number), a list of the segment module's nodes
    void* seg_pending;

    // record compression (crypto/cmprec*): the distinct "QZ!CMPR" images
    // listed by kvAddCompressionResourceEntry, and the record reader's
    // decompression work buffer (grows to the largest stored record read)
    uint8_t** cmpr_images;
    uint32_t cmpr_image_count;
    uint32_t cmpr_image_space;
    uint8_t* decompress_buffer;
    uint32_t decompress_size;

    // identity fields (files/identity*): the record offset of the field the
    // last identity value was written to (identity_taken above is the value)
    int32_t identity_offset;

    // encryption of new files (crypto/file_keys_mode.cpp): the key (heap,
    // null exactly when its length is 0) and its length; 0 = new files are
    // not encrypted
    uint8_t* new_file_key;
    uint32_t new_file_key_length;
    // key statistics (files/keystats*): the prefix level (1-based) an
    // insertion raised last, 0 when it raised none
    int32_t stat_last_level;
    // data page cache read-ahead (files/pagecache.cpp): the file and the
    // page position at which a miss continues a run of ascending misses
    int32_t readahead_filno;
    uint64_t readahead_next;
    // data page cache (files/pagecache.cpp): the bytes a write-back run or a
    // read-ahead moves in one transfer (C heap, null until the first run;
    // released with the cache). Kept here, not in a thread- or process-wide
    // object, so that a file closed from a static destructor or an exit
    // handler still finds it alive.
    uint8_t* cache_run_bytes;
    uint32_t cache_run_size;
    // data page cache (files/pagecache.cpp): the page a lookup found last,
    // checked first by the next one; null while no pages are built
    DataBuffer* data_last_found;
    // data page cache (files/pagecache.cpp): by bucket, the page a lookup in
    // that bucket found or loaded last and that page's bytes, checked before
    // the bucket's chain is walked; the bytes' address is kept beside the
    // page so that the record can be asked for before the page's block has
    // arrived. data_buckets entries; null while no pages are built.
    struct DataPageHint {
        DataBuffer* page;
        uint8_t* data;
    };
    DataPageHint* data_hints;
    // the key walk (files/keypin.cpp): by file number modulo kKeyPins, the
    // index whose current key was taken last and the node pool buffer it
    // was taken from (null: none, or a memory-file node)
    static constexpr size_t kKeyPins = 8;
    struct KeyPin {
        const FCB* fcb;
        NodeBuffer* buffer;
    } key_pins[kKeyPins];

    // verification's report channel (maint/verify.h): the output, progress
    // and error callbacks of the running verification (null when absent,
    // and between runs), its flag word (0x10 keep newlines, 0x8 set by each
    // index verification; kept until the next index verification), and the
    // running index verification's counters (null when none runs)
    int (*verify_output)(const char* text);
    int (*verify_progress)(uint8_t phase, uint8_t percent);
    int (*verify_error)(VerifyErrorInfo* info, const char* text);
    uint32_t verify_flags;
    VerifyIndexRun* verify_run;

    // rebuild passes (maint/rebuild.h), besides the progress words above:
    // the result word of the running rebuild and the file it concerns; the
    // mirror-failure flag (a mirror copy failed, the run goes on); the data
    // pass's rebuilding mark (the pass then rebuilds a file whose update flag
    // is clear; rebuild_in_progress is the file routines' mark); the
    // partition-rebuild mark with the current host and member number; the
    // key-building marks the key assembly reads (the second while keys are
    // routed by partition); identity values left to a later pass; whether
    // the running rebuild's definition has indexes; and the serial number
    // that kvputsernum stores. The default node size is sector_factor.
    uint16_t rebuild_result;
    uint16_t rebuild_result_file;
    uint32_t rebuild_mirror_failed;
    uint32_t rebuild_scanning;
    uint32_t partition_rebuild;
    FCB* partition_rebuild_host;
    int32_t partition_rebuild_member;
    // set once the rebuild driver gave that member's header the raised
    // generation (the keys it loads carry it from then on), whether or not
    // the header write went through; cleared by the partition rebuild
    // before each member's driver run
    uint32_t partition_generation_stamped;
    uint32_t key_building;
    uint32_t key_building_partition;
    uint32_t identity_pending;
    uint32_t rebuild_has_indexes;
    uint64_t rebuild_serial;

    // the running file verification's scan state (maint/verify_file_run.h;
    // null when none runs)
    struct VerifyFileRun* verify_file_run;

    // partition rebuild (isam/part_rebuild.cpp): single-member mode, set by
    // a one-member rebuild, and the archived-keys mode while an archived
    // member's keys go back into the host's global unique indexes; the host
    // published for the key loader during the member passes and the member
    // whose generation was just raised (-1 none) are partition_rebuild_host
    // and partition_rebuild_member above
    uint32_t part_rebuild_single;
    uint32_t part_archived_keys;
};

// The process-wide current-instance pointer: null, or an instance of the
// ring. Read inline, since every engine routine reads it and the
// allocator's fast paths are a few instructions long.
extern EngineInstanceState* g_kvCurrentInstance;
inline EngineInstanceState* kvGetCurrentInstance()
{
    return g_kvCurrentInstance;
}
void kvSetCurrentInstance(EngineInstanceState* instance);

// Shorthand for engine routines: the current instance. Only for code paths
// where an instance is known to be current.
inline EngineInstanceState& kvCur()
{
    return *kvGetCurrentInstance();
}
