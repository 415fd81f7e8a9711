#include "support/ifil_build.h"

namespace ifilbuild {

Index index(std::vector<Seg> segs, int16_t dup, std::optional<std::string> file)
{
    Index x;
    x.segs = std::move(segs);
    x.dup = dup;
    x.file = std::move(file);
    return x;
}

int16_t key_length(const Set& s, const Index& x)
{
    if (x.keylen >= 0) return x.keylen;
    int total = 0;
    for (const Seg& g : x.segs) total += g.length;
    if (x.dup & 1) total += s.pos_width;
    return static_cast<int16_t>(total);
}

char* Built::text(const std::optional<std::string>& s)
{
    if (!s) return nullptr;
    texts_.push_back(*s);
    return texts_.back().data();
}

Built::Built(const Set& s)
{
    ifil.pfilnam = text(s.data);
    ifil.dfilno = s.filno;
    ifil.dreclen = s.reclen;
    ifil.dxtdsiz = s.dxtd;
    ifil.dfilmod = s.dmode;
    ifil.dnumidx = static_cast<int16_t>(s.indexes.size());
    ifil.ixtdsiz = s.ixtd;
    ifil.ifilmod = s.imode;
    ifil.rfstfld = text(s.first);
    ifil.tlstfld = text(s.last);
    ifil.tfilno = -1;
    idx_.reserve(s.indexes.size());
    for (const Index& x : s.indexes) {
        IIDX e{};
        e.ikeylen = key_length(s, x);
        e.ikeytyp = x.keytype;
        e.ikeydup = x.dup;
        e.inulkey = x.nullkey;
        e.iempchr = x.empty;
        e.inumseg = static_cast<int16_t>(x.segs.size());
        segs_.emplace_back();
        for (const Seg& g : x.segs) segs_.back().push_back(ISEG{g.offset, g.length, g.mode});
        segs_.back().reserve(1);
        e.isegarr = segs_.back().data();
        e.ridxnam = text(x.name);
        e.aidxnam = text(x.file);
        if (x.collate) {
            tables_.push_back(*x.collate);
            e.ialtcol = tables_.back().data();
        }
        if (x.pad) {
            pads_.push_back(*x.pad);
            e.ipadchr = &pads_.back();
        }
        idx_.push_back(e);
    }
    ifil.iidxarr = idx_.empty() ? nullptr : idx_.data();
}

}  // namespace ifilbuild
