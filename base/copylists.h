// File-copy (kvfcp) and temporary-directory (kvtdr) operation lists: a
// caller builds a context, queues operation blocks in it, fills each block
// and runs them all in one call. This build's executors do not support the
// operations: running answers 454 and leaves the operations queued.
//
// All routines return 0 on success and 540 when a required pointer (the
// context, the node or the block's context pointer) is null. Messages go to
// the caller's message buffer when one of at least 1 byte is set, cut to it
// and always terminated.
#pragma once

#include <cstdint>

constexpr int kOpNameBytes = 255;  // one entry of a name list

// Stored for the executor.
using KvOpCallback = int32_t (*)(void* callback_context, void* operation, int32_t status);

struct KvOpNode {
    void* block;        // KvFileCopyOp or KvTempDirOp
    KvOpNode* next;     // towards older operations
    KvOpNode* prev;     // towards newer ones
};
static_assert(sizeof(KvOpNode) == 24, "a list node is 24 bytes");

// One per batch, the same layout for both families.
struct KvOpContext {
    uint32_t version;        // 1
    uint32_t count;          // queued operations
    uint32_t message_size;
    void* blocks;            // the blocks handed to the executor while it runs, else null
    KvOpCallback callback;
    void* callback_context;
    char* message;           // null: no messages
    KvOpNode* head;          // the newest operation
};

struct KvFileCopyOp {
    uint32_t version;        // 1
    uint32_t flags;
    uint32_t reserved;       // 0
    uint32_t pairs;          // file pairs
    char tag[10];
    uint32_t texts_given;    // 1 when the three texts were set
    char text1[32];
    char text2[64];
    char text3[256];
    char* sources;           // pairs entries of 255 bytes, owned
    char* destinations;      // pairs entries of 255 bytes, owned
    KvOpContext* context;
};

struct KvTempDirOp {
    uint32_t version;        // 1
    uint32_t flags;
    uint32_t count;          // directory names
    char* names;             // count entries of 255 bytes, owned
    KvOpContext* context;
};

int16_t kvfcpInit(KvOpContext** out);
int16_t kvfcpFree(KvOpContext* context);
int16_t kvfcpAddFileCopyOperation(KvOpContext* context, KvOpNode** node);
int16_t kvfcpRemoveFileCopyOperation(KvOpNode* node);
int16_t kvfcpSetMessageBuffer(KvOpContext* context, char* buffer, int32_t size);
char* kvfcpGetMessageBuffer(KvOpContext* context, uint32_t* error);
int16_t kvfcpSetCallback(KvOpContext* context, KvOpCallback callback, void* callback_context);
int16_t kvfcpSetOperationFlags(KvOpNode* node, uint32_t flags);
int16_t kvfcpSetCopyFilenames(KvOpNode* node, int32_t count, const char* sources,
                              const char* destinations);
int16_t kvfcpSetOperationTag(KvOpNode* node, const char* text);
int16_t kvfcpSetOperationTexts(KvOpNode* node, const char* text1, const char* text2,
                               const char* text3);
int16_t kvfcpCopyFile(KvOpContext* context);

int16_t kvtdrInit(KvOpContext** out);
int16_t kvtdrFree(KvOpContext* context);
int16_t kvtdrAddTempDirOperation(KvOpContext* context, KvOpNode** node);
int16_t kvtdrRemoveTempDirOperation(KvOpNode* node);
int16_t kvtdrSetMessageBuffer(KvOpContext* context, char* buffer, int32_t size);
char* kvtdrGetMessageBuffer(KvOpContext* context, uint32_t* error);
int16_t kvtdrSetCallback(KvOpContext* context, KvOpCallback callback, void* callback_context);
int16_t kvtdrSetOperationFlags(KvOpNode* node, uint32_t flags);
int16_t kvtdrSetTempDirNames(KvOpNode* node, int32_t count, const char* names);
int16_t kvtdrTempDir(KvOpContext* context);
