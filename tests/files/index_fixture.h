// A started file layer with a handcrafted index file: the tests build the
// file from nodes with the index builder, and open it as file number 1.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "files/header_io.h"
#include "files/fcb_services.h"
#include "files_fixture.h"
#include "support/index_builder.h"

class IndexFileTest : public FilesTest {
protected:
    void SetUp() override { begin(3); }

    void begin(uint32_t buffers, uint32_t page = 2048)
    {
        FilesGeometry g;
        g.index_buffers = buffers;
        g.page = page;
        start(g);
    }

    // Builds the file "t.idx" (its bytes kept in file_), opens it as file
    // number 1, reads its header and starts recording its transfers.
    FCB* index(const hdrcodec::Header& h, const idxbuild::Geometry& g,
               const std::vector<idxbuild::Node>& nodes)
    {
        hdrcodec::Header hh = h;
        size_t end = 0;
        for (const idxbuild::Node& n : nodes) end = std::max<size_t>(end, n.pos + g.node_size);
        if (hh.numrec == 0) hh.numrec = end ? end - 1 : 0;
        file_ = idxbuild::build_file(hh, g, nodes, end);
        write_file(path("t.idx"), file_);
        FCB* f = open_fcb(1, "t.idx", false);
        EXPECT_EQ(kvreadhdr(f, 1), 0);
        kvnodesize(f);
        record_io();
        return f;
    }

    std::string file_;
};
