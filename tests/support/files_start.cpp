#include "support/files_start.h"

#include "base/alloc.h"
#include "base/instance.h"
#include "files/filestart.h"
#include "files/nodepool.h"

int16_t start_files_layer(EngineInstanceState& s, int32_t files, uint32_t index_buffers,
                          uint32_t data_buffers, uint32_t page)
{
    const uint32_t node_bytes = page + kNodeOverflowBytes;
    kvSizePools(node_bytes, page, index_buffers, data_buffers);
    kvsizenodepool(node_bytes);
    if (int16_t rc = kvfilesbuild(files, index_buffers, data_buffers, node_bytes, page); rc != 0)
        return rc;
    s.engine_started = 1;
    s.open_handle_limit = 32767;
    set_default_formats(s);
    return 0;
}

void set_default_formats(EngineInstanceState& s)
{
    s.std_header_format = 0x81;
    s.ext_header_format = 0x91;
    s.ext_header_format_a1 = 0xA1;
    s.header_defaults[0] = 2;
    s.header_defaults[1] = 8;
    s.header_defaults[2] = 8;
    s.max_member_name = 128;
    s.def_mask = 0x1827FFFF;
}
