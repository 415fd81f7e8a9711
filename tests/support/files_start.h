// Starts the data and index file layer in a scratch instance as engine
// start-up does: the pools sized for pages of page bytes, the file table,
// the node and data buffers, and the header format words of a default
// start. Shared by the file-layer tests and the fuzz targets.
#pragma once

#include <cstdint>

struct EngineInstanceState;

// 0, or the error of building the file table and buffers.
int16_t start_files_layer(EngineInstanceState& s, int32_t files, uint32_t index_buffers,
                          uint32_t data_buffers, uint32_t page);

// The header format words and create defaults of a default start, which
// creates and opens check.
void set_default_formats(EngineInstanceState& s);
