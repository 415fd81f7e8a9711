// The bookkeeping of the file-copy and temporary-directory operation lists.
//
// New nodes go to the head, so the list runs from the newest operation to
// the oldest; the executor receives the blocks oldest first. Every block
// owns its name lists; removing or freeing an operation frees them.
#include "base/copylists.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/helpers_bytes.h"
#include "base/instance.h"

namespace {

constexpr int16_t kNullPointer = 540;
constexpr int16_t kNegativeSize = 634;
constexpr int16_t kNothingQueued = 749;

void report(const KvOpContext* context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void report(const KvOpContext* context, const char* format, ...)
{
    if (context == nullptr || context->message == nullptr || context->message_size < 1)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(context->message, context->message_size, format, args);
    va_end(args);
}

// What differs between the two families.
struct Family {
    const char* add_name;
    const char* add_what;
    const char* run_name;
    const char* run_what;
    const char* blocks_what;
    int32_t block_bytes;
    void (*free_owned)(void* block);
};

void free_copy_names(void* block)
{
    auto* op = static_cast<KvFileCopyOp*>(block);
    // the destinations live in the sources' block, after them
    kvFreeAndNull(&op->sources);
    op->destinations = nullptr;
    op->pairs = 0;
}

void free_dir_names(void* block)
{
    auto* op = static_cast<KvTempDirOp*>(block);
    kvFreeAndNull(&op->names);
    op->count = 0;
}

constexpr Family kCopy{"kvfcpAddFileCopyOperation", "file copy operation", "kvfcpCopyFile",
                       "file copy", "file copy parameter blocks",
                       static_cast<int32_t>(sizeof(KvFileCopyOp)), free_copy_names};
constexpr Family kDirs{"kvtdrAddTempDirOperation", "temporary directory operation",
                       "kvtdrTempDir", "temporary directory",
                       "temporary directory parameter blocks",
                       static_cast<int32_t>(sizeof(KvTempDirOp)), free_dir_names};

// The block's context pointer: both blocks end with it.
KvOpContext* context_of(const Family& f, void* block)
{
    return f.block_bytes == kCopy.block_bytes ? static_cast<KvFileCopyOp*>(block)->context
                                              : static_cast<KvTempDirOp*>(block)->context;
}

int16_t init(KvOpContext** out)
{
    if (out == nullptr)
        return kNullPointer;
    auto* context = static_cast<KvOpContext*>(kvAlloc(sizeof(KvOpContext)));
    if (context == nullptr)
        return NO_MEMORY_ERR;
    context->version = 1;
    *out = context;
    return 0;
}

void free_operation(const Family& f, KvOpNode* node)
{
    f.free_owned(node->block);
    kvFree(node->block);
    kvFree(node);
}

int16_t free_context(const Family& f, KvOpContext* context)
{
    if (context == nullptr)
        return kNullPointer;
    for (KvOpNode* node = context->head; node != nullptr;) {
        KvOpNode* next = node->next;
        free_operation(f, node);
        node = next;
    }
    kvFree(context);
    return 0;
}

int16_t add(const Family& f, KvOpContext* context, KvOpNode** out)
{
    if (context == nullptr || out == nullptr)
        return kNullPointer;
    void* block = kvAlloc(f.block_bytes);
    if (block == nullptr) {
        report(context, "%s: Unable to allocate %d bytes of memory for %s.", f.add_name,
               f.block_bytes, f.add_what);
        return NO_MEMORY_ERR;
    }
    auto* node = static_cast<KvOpNode*>(kvAlloc(sizeof(KvOpNode)));
    if (node == nullptr) {
        kvFree(block);
        report(context, "%s: Unable to allocate %d bytes of memory for %s.", f.add_name,
               static_cast<int>(sizeof(KvOpNode)), f.add_what);
        return NO_MEMORY_ERR;
    }
    if (&f == &kCopy) {
        auto* op = static_cast<KvFileCopyOp*>(block);
        op->version = 1;
        op->context = context;
    } else {
        auto* op = static_cast<KvTempDirOp*>(block);
        op->version = 1;
        op->context = context;
    }
    node->block = block;
    node->next = context->head;
    if (context->head != nullptr)
        context->head->prev = node;
    context->head = node;
    ++context->count;
    *out = node;
    return 0;
}

int16_t remove(const Family& f, KvOpNode* node)
{
    if (node == nullptr || node->block == nullptr)
        return kNullPointer;
    KvOpContext* context = context_of(f, node->block);
    if (context == nullptr)
        return kNullPointer;
    if (node->prev != nullptr)
        node->prev->next = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    if (context->head == node)
        context->head = node->next;
    free_operation(f, node);
    --context->count;
    return 0;
}

int16_t set_message_buffer(KvOpContext* context, char* buffer, int32_t size)
{
    if (context == nullptr)
        return kNullPointer;
    if (size < 0)
        return kNegativeSize;
    context->message = buffer;
    context->message_size = static_cast<uint32_t>(size);
    return 0;
}

char* get_message_buffer(KvOpContext* context, uint32_t* error)
{
    if (error != nullptr)
        *error = context == nullptr ? kNullPointer : 0;
    return context != nullptr ? context->message : nullptr;
}

int16_t set_callback(KvOpContext* context, KvOpCallback callback, void* callback_context)
{
    if (context == nullptr)
        return kNullPointer;
    context->callback = callback;
    context->callback_context = callback_context;
    return 0;
}

// The block of a node whose context is set, or null.
template <typename Op>
Op* block_of(KvOpNode* node)
{
    if (node == nullptr || node->block == nullptr)
        return nullptr;
    Op* op = static_cast<Op*>(node->block);
    return op->context != nullptr ? op : nullptr;
}

template <typename Op>
int16_t set_flags(KvOpNode* node, uint32_t flags)
{
    Op* op = block_of<Op>(node);
    if (op == nullptr)
        return kNullPointer;
    op->flags = flags;
    return 0;
}

// A copy of count entries of 255 bytes (count above 0), or null with the
// size that failed in *bytes. Sizes past the 32-bit range are refused.
char* copy_list(const char* list, int32_t count, int32_t lists, int64_t* bytes)
{
    *bytes = static_cast<int64_t>(lists) * kOpNameBytes * count;
    if (*bytes > INT32_MAX)
        return nullptr;
    auto* copy = static_cast<char*>(kvAlloc(static_cast<int32_t>(*bytes)));
    if (copy != nullptr)
        std::memcpy(copy, list, static_cast<size_t>(kOpNameBytes) * static_cast<size_t>(count));
    return copy;
}

// The executor of this build: the operations are not supported.
int16_t execute(KvOpContext* context)
{
    (void)context;
    return static_cast<int16_t>(kvSetUserError(NOT_SUPPORTED_ERR));
}

int16_t run(const Family& f, KvOpContext* context)
{
    if (context == nullptr)
        return kNullPointer;
    const int32_t count = static_cast<int32_t>(context->count);
    if (count <= 0) {
        report(context, "%s: The %s parameter count is %s.", f.run_name, f.run_what,
               count == 0 ? "zero" : "negative");
        return kNothingQueued;
    }
    uint8_t* array = nullptr;
    if (count == 1) {
        context->blocks = context->head->block;
    } else {
        const int64_t bytes = static_cast<int64_t>(count) * f.block_bytes;
        if (bytes <= INT32_MAX)
            array = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(bytes)));
        if (array == nullptr) {
            report(context, "%s: Could not allocate %lld bytes of memory for %s.", f.run_name,
                   static_cast<long long>(bytes), f.blocks_what);
            return NO_MEMORY_ERR;
        }
        KvOpNode* oldest = context->head;
        while (oldest->next != nullptr)
            oldest = oldest->next;
        uint8_t* at = array;
        for (KvOpNode* node = oldest; node != nullptr; node = node->prev, at += f.block_bytes)
            std::memcpy(at, node->block, static_cast<size_t>(f.block_bytes));
        context->blocks = array;
    }
    const int16_t rc = execute(context);
    kvFree(array);
    context->blocks = nullptr;
    return rc;
}

} // namespace

int16_t kvfcpInit(KvOpContext** out) { return init(out); }
int16_t kvfcpFree(KvOpContext* context) { return free_context(kCopy, context); }
int16_t kvfcpAddFileCopyOperation(KvOpContext* context, KvOpNode** node)
{
    return add(kCopy, context, node);
}
int16_t kvfcpRemoveFileCopyOperation(KvOpNode* node) { return remove(kCopy, node); }
int16_t kvfcpSetMessageBuffer(KvOpContext* context, char* buffer, int32_t size)
{
    return set_message_buffer(context, buffer, size);
}
char* kvfcpGetMessageBuffer(KvOpContext* context, uint32_t* error)
{
    return get_message_buffer(context, error);
}
int16_t kvfcpSetCallback(KvOpContext* context, KvOpCallback callback, void* callback_context)
{
    return set_callback(context, callback, callback_context);
}

int16_t kvfcpSetOperationFlags(KvOpNode* node, uint32_t flags)
{
    return set_flags<KvFileCopyOp>(node, flags);
}

int16_t kvfcpSetCopyFilenames(KvOpNode* node, int32_t count, const char* sources,
                              const char* destinations)
{
    KvFileCopyOp* op = block_of<KvFileCopyOp>(node);
    if (op == nullptr)
        return kNullPointer;
    if (count > 0 && (sources == nullptr || destinations == nullptr)) {
        report(op->context, "kvfcpSetCopyFilenames: The %s pointer is NULL.",
               sources == nullptr ? "source file name list" : "destination file name list");
        return kNullPointer;
    }
    free_copy_names(op);
    if (count <= 0)
        return 0;
    // one allocation of 2 x 255 x count bytes: the sources, then the destinations
    int64_t bytes = 0;
    char* both = copy_list(sources, count, 2, &bytes);
    if (both == nullptr) {
        report(op->context,
               "kvfcpSetCopyFilenames: Could not allocate %lld bytes of memory for file name list.",
               static_cast<long long>(bytes));
        return NO_MEMORY_ERR;
    }
    const size_t half = static_cast<size_t>(kOpNameBytes) * static_cast<size_t>(count);
    std::memcpy(both + half, destinations, half);
    op->sources = both;
    op->pairs = static_cast<uint32_t>(count);
    op->destinations = both + half;
    return 0;
}

int16_t kvfcpSetOperationTag(KvOpNode* node, const char* text)
{
    KvFileCopyOp* op = block_of<KvFileCopyOp>(node);
    if (op == nullptr)
        return kNullPointer;
    kvStrCopy(op->tag, text, sizeof op->tag);
    return 0;
}

int16_t kvfcpSetOperationTexts(KvOpNode* node, const char* text1, const char* text2,
                               const char* text3)
{
    KvFileCopyOp* op = block_of<KvFileCopyOp>(node);
    if (op == nullptr)
        return kNullPointer;
    op->texts_given = 1;
    kvStrCopy(op->text1, text1, sizeof op->text1);
    kvStrCopy(op->text2, text2, sizeof op->text2);
    kvStrCopy(op->text3, text3, sizeof op->text3);
    return 0;
}

int16_t kvfcpCopyFile(KvOpContext* context) { return run(kCopy, context); }

int16_t kvtdrInit(KvOpContext** out) { return init(out); }
int16_t kvtdrFree(KvOpContext* context) { return free_context(kDirs, context); }
int16_t kvtdrAddTempDirOperation(KvOpContext* context, KvOpNode** node)
{
    return add(kDirs, context, node);
}
int16_t kvtdrRemoveTempDirOperation(KvOpNode* node) { return remove(kDirs, node); }
int16_t kvtdrSetMessageBuffer(KvOpContext* context, char* buffer, int32_t size)
{
    return set_message_buffer(context, buffer, size);
}
char* kvtdrGetMessageBuffer(KvOpContext* context, uint32_t* error)
{
    return get_message_buffer(context, error);
}
int16_t kvtdrSetCallback(KvOpContext* context, KvOpCallback callback, void* callback_context)
{
    return set_callback(context, callback, callback_context);
}

int16_t kvtdrSetOperationFlags(KvOpNode* node, uint32_t flags)
{
    return set_flags<KvTempDirOp>(node, flags);
}

int16_t kvtdrSetTempDirNames(KvOpNode* node, int32_t count, const char* names)
{
    KvTempDirOp* op = block_of<KvTempDirOp>(node);
    if (op == nullptr)
        return kNullPointer;
    if (count > 0 && names == nullptr) {
        report(op->context, "kvtdrSetTempDirNames: The temporary directory names pointer is NULL.");
        return kNullPointer;
    }
    free_dir_names(op);
    if (count <= 0)
        return 0;
    int64_t bytes = 0;
    char* copy = copy_list(names, count, 1, &bytes);
    if (copy == nullptr) {
        report(op->context,
               "kvtdrSetTempDirNames: Could not allocate %lld bytes of memory for temporary "
               "directory name list.",
               static_cast<long long>(bytes));
        return NO_MEMORY_ERR;
    }
    op->names = copy;
    op->count = static_cast<uint32_t>(count);
    return 0;
}

int16_t kvtdrTempDir(KvOpContext* context) { return run(kDirs, context); }
