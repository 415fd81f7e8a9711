#include "base/startup.h"

#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/ascii_case.h"
#include "base/errors.h"
#include "base/instance.h"
#include "base/libload.h"
#include "base/registry.h"
#include "base/status_log.h"
#include "base/teardown.h"
#include "base/winfile.h"
#include "crypto/cmprecov.h"
#include "crypto/compress_builtin.h"
#include "crypto/encoder.h"
#include "crypto/masterkey.h"
#include "files/filestart.h"
#include "platform/seam.h"

namespace {

// The directory-names flag and its built-in setting.
uint32_t g_directory_names = 0;
constexpr const char* kDirectoryNamesSetting = "YES";

constexpr uint32_t kOptionWriteThrough = 0x2000;
constexpr uint32_t kOptionRefused = 0x10000 | 0x80000000u;

// Steps 1 to 10: the defaults every start sets again, also on a refused one.
uint16_t set_defaults()
{
    EngineInstanceState& inst = kvCur();
    inst.partition_words[0] = static_cast<uint32_t>(-2);
    inst.partition_words[1] = 0;
    inst.creation_word = 0;

    inst.def_mask = kDefMask;
    inst.creation_default = kCreationDefault;

    g_directory_names = kvAsciiCaseCmp(kDirectoryNamesSetting, "NO") == 0 ? 0 : 1;

    kvAWSLoad();   // no outcome stops start-up; the status stays for kvAWSLoadStatus

    if (inst.startup_options & ~(kOptionWriteThrough | kOptionRefused)) return START_OPTION_ERR;
    if (inst.startup_options & kOptionRefused) return START_OPTION2_ERR;

    inst.partition_words[0] = 3;
    if (inst.segment_defaults[0] == 0) inst.segment_defaults[0] = 1;
    if (inst.segment_defaults[1] == 0) inst.segment_defaults[1] = 2;

    std::memset(inst.zlib_status, 0, sizeof inst.zlib_status);
    const size_t prefix = std::strlen(kZlibStatusPrefix);
    std::memcpy(inst.zlib_status, kZlibStatusPrefix, prefix);
    inst.zlib_available =
        kvLoadZlib(inst.zlib_status + prefix, static_cast<uint32_t>(sizeof inst.zlib_status - prefix)) == 0
            ? 1
            : 0;
    inst.zlib_level = 5;
    inst.zlib_method = 8;
    inst.zlib_window_bits = 15;
    inst.zlib_mem_level = 9;
    inst.zlib_strategy = 0;
    inst.compress_type = 1;
    inst.compress_version = 1;
    inst.compress_attr_length = 0;
    inst.compress_attr_owned = 0;
    inst.compress_attr = nullptr;
    std::memset(inst.compress_library, 0, sizeof inst.compress_library);

    inst.std_header_format = 0x81;
    inst.ext_header_format = 0x91;
    inst.ext_header_format_a1 = 0xA1;
    return 0;
}

// The undo of a failed start from step 28 on: the release steps of engine
// stop, with the code left in uerr_cod.
uint16_t undo(uint16_t code)
{
    kvStopEngineParts();
    kvCur().uerr_cod = code;
    return code;
}

} // namespace

uint32_t kvDirectoryNamesFlag()
{
    return g_directory_names;
}

void kvSetDirectoryNamesFlag(uint32_t value)
{
    g_directory_names = value;
}

uint16_t kvStartEngine(StartupParams* params)
{
    EngineInstanceState& inst = kvCur();
    if (uint16_t rc = set_defaults(); rc != 0) return rc;
    if (inst.fcb0 != nullptr) return ENGINE_STARTED_ERR;

    if (kvEncodeHookSlot() == nullptr) kvSetEncodeHooks();
    if (int n = kvGetEncodeSalt(kvEncodeSaltBuffer()); n != 0) {
        kvSetEncodeSaltLength(n);
        kvSetEncodeSaltLength(kvPrepareEncodeSalt());
    } else {
        kvSetEncodeSaltLength(0);
    }

    const int32_t factor = static_cast<int16_t>(params->sector_factor);
    const int32_t files = static_cast<int16_t>(params->files);
    inst.data_buffers = params->data_buffers;
    inst.page_size = factor * 128;
    kvInitFileHandles();
    inst.index_buffers = params->index_buffers;
    inst.sector_factor = static_cast<int16_t>(factor);
    inst.file_table_size = static_cast<int16_t>(files);
    inst.files_requested = static_cast<uint32_t>(files);
    inst.files_reserved = static_cast<uint32_t>(files);
    inst.max_member_name = inst.page_size < 1024 ? 128 : 255;

    inst.local_dir_mode = params->local_dir_mode;
    inst.local_directory = params->local_directory;
    inst.second_dir_mode = params->second_dir_mode;
    inst.second_directory = params->second_directory;
    if (params->third_directory != nullptr) inst.third_directory = params->third_directory;

    inst.member_separator = '!';
    std::snprintf(inst.data_extension, sizeof inst.data_extension, "%s", ".dat");
    std::snprintf(inst.index_extension, sizeof inst.index_extension, "%s", ".idx");
    if (inst.pool_chunk_bytes == 0) inst.pool_chunk_bytes = kDefaultChunkBytes;

    inst.physical_files_open = inst.fcbs_open = inst.file_numbers_in_use = 0;
    inst.physical_files_open_max = inst.fcbs_open_max = inst.file_numbers_in_use_max = 0;

    if (inst.config_word == 0) inst.config_word = 1;
    if (inst.data_buffers == 0) inst.data_buffers = 100;
    if (inst.page_size == 0) inst.page_size = 2048;
    if (static_cast<int32_t>(inst.index_buffers) < 3) inst.index_buffers = 3;

    if (factor < 1 || files < 0) return START_ARG_ERR;
    inst.files_reserved = 0;

    // A data-buffer count that is negative as a 16-bit count would widen to
    // some four thousand million buffers: the start can only end in 10 after
    // taking all the memory there is, so it ends in 10 at once.
    if (static_cast<int32_t>(inst.data_buffers) < 0) return undo(START_MEMORY_ERR);

    const uint32_t node_bytes = kvNodeBufferBytes(factor);
    const uint32_t page_size = static_cast<uint32_t>(inst.page_size);
    kvSizePools(node_bytes, page_size, inst.index_buffers, inst.data_buffers);
    kvsizenodepool(node_bytes);

    const uint32_t share = inst.data_buffer_share;
    inst.data_buffer_share = (share >= 1 && share <= 99) ? inst.data_buffers * share / 100 : 0;
    inst.temp_name_state = static_cast<uint32_t>(plat().base.now());

    inst.file_table_high_water = 1;
    // kvfilesbuild sets the bucket counts and the page shifts.
    if (kvfilesbuild(files, inst.index_buffers, inst.data_buffers, node_bytes, page_size) != 0)
        return undo(START_MEMORY_ERR);

    inst.scratch_page = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(kScratchPageBytes)));
    if (inst.scratch_page == nullptr) return undo(START_MEMORY_ERR);
    std::memset(inst.scratch_page, 0xFF, kScratchPageBytes);
    inst.scratch_page_size = kScratchPageBytes;

    inst.page_encode_hook = kvEncodeHookSlot();
    if (EncodeInitHookFn init = kvEncodeInitHookSlot()) init();
    kvEncryptWorkBuffer(kScratchPageBytes);

    inst.open_handles = 0;

    inst.engine_started = 1;

    char message[200] = {};
    if (int rc = kvcmprecovRecover(message, sizeof message); rc != 0) {
        kvLogStatus(message, rc);
        return undo(static_cast<uint16_t>(rc));
    }
    if (int rc = kvGetMasterKey(); rc != 0) return undo(static_cast<uint16_t>(rc));

    kvSetEngineRunning(true);
    return 0;
}
