#include "isam/isam_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "support/key_encoder.h"

namespace isammodel {

namespace {

uint64_t le_value(const uint8_t* p, size_t width)
{
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

int64_t sign_extend(uint64_t v, size_t width)
{
    if (width >= 8) return static_cast<int64_t>(v);
    const uint64_t sign = uint64_t{1} << (8 * width - 1);
    return static_cast<int64_t>((v ^ sign) - sign);
}

Bytes key_part(const Bytes& key, size_t length)
{
    return Bytes(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(std::min(length, key.size())));
}

}  // namespace

const char* mode_name(KeyMode m)
{
    switch (m) {
    case KeyMode::Equal: return "equal";
    case KeyMode::GreaterOrEqual: return "ge";
    case KeyMode::Greater: return "gt";
    case KeyMode::LessOrEqual: return "le";
    case KeyMode::Less: return "lt";
    }
    return "?";
}

std::string hex(const Bytes& b)
{
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", b[i]);
        s += buf;
    }
    return s;
}

uint16_t IndexSpec::key_length() const
{
    uint16_t n = 0;
    for (const Seg& s : segs) n = static_cast<uint16_t>(n + s.length);
    return n;
}

IsamModel::IsamModel(SetSpec spec) : spec_(std::move(spec)), keys_(spec_.indexes.size())
{
    if (spec_.reclen == 0 || (spec_.pos_width != 4 && spec_.pos_width != 8))
        throw std::invalid_argument("IsamModel: bad set");
}

// ---- keys -------------------------------------------------------------------

Bytes IsamModel::assembled(int i, const Bytes& image) const
{
    Bytes k;
    for (const Seg& s : spec_.indexes[static_cast<size_t>(i)].segs)
        k.insert(k.end(), image.begin() + s.offset, image.begin() + s.offset + s.length);
    return k;
}

// Each segment in its byte-comparable form, then the position of a
// duplicates index.
Bytes IsamModel::finish(int i, const Bytes& raw, uint64_t pos) const
{
    const IndexSpec& x = spec_.indexes[static_cast<size_t>(i)];
    Bytes key;
    size_t at = 0;
    for (const Seg& s : x.segs) {
        const Bytes slice(raw.begin() + static_cast<std::ptrdiff_t>(at),
                          raw.begin() + static_cast<std::ptrdiff_t>(at + s.length));
        at += s.length;
        Bytes part;
        switch (s.mode & 0x10F) {
        case kModeBytes: part = slice; break;
        case kModeUnsigned:
        case kModeSerial: part = keyenc::unsigned_key(le_value(slice.data(), s.length), s.length); break;
        case kModeUpper: part = keyenc::upper_key(slice); break;
        case kModeSigned:
            part = keyenc::signed_key(sign_extend(le_value(slice.data(), s.length), s.length), s.length);
            break;
        default: throw std::invalid_argument("IsamModel: a segment mode it does not encode");
        }
        if (s.mode & kModeDescending) part = keyenc::descending(part);
        key.insert(key.end(), part.begin(), part.end());
    }
    if (x.dup) {
        const Bytes suffix = keyenc::position_suffix(spec_.pos_width == 8 ? pos : (pos & 0xFFFFFFFFu),
                                                     spec_.pos_width);
        key.insert(key.end(), suffix.begin(), suffix.end());
    }
    return key;
}

std::optional<Bytes> IsamModel::key_of(int i, const Bytes& image, uint64_t pos) const
{
    const IndexSpec& x = spec_.indexes[static_cast<size_t>(i)];
    if (x.condition && !x.condition(image)) return std::nullopt;
    const Bytes raw = assembled(i, image);
    if (x.null_rule == 1) {
        bool all_pad = true;
        for (uint8_t c : raw) all_pad = all_pad && c == x.pad;
        if (all_pad) return std::nullopt;
    }
    return finish(i, raw, pos);
}

Bytes IsamModel::raw_target(int i, const Bytes& image) const
{
    Bytes raw = assembled(i, image);
    raw.resize(raw.size() + static_cast<size_t>(spec_.pos_width), 0);
    return raw;
}

Bytes IsamModel::stored_target(int i, const Bytes& raw, bool high) const
{
    return finish(i, raw, high ? ~uint64_t{0} : 0);
}

std::optional<Seg> IsamModel::serial_seg() const
{
    for (const IndexSpec& x : spec_.indexes)
        for (const Seg& s : x.segs)
            if ((s.mode & 0x10F) == kModeSerial) return s;
    return std::nullopt;
}

// ---- positions ----------------------------------------------------------------

uint64_t IsamModel::next_position() const
{
    if (!stack_.empty()) return stack_.back();
    if (end_ == 0) return (spec_.used_bytes + spec_.reclen - 1) / spec_.reclen * spec_.reclen;
    return end_ + spec_.reclen;
}

uint64_t IsamModel::take_position()
{
    ++serial_;
    if (!stack_.empty()) {
        const uint64_t p = stack_.back();
        stack_.pop_back();
        return p;
    }
    end_ = next_position();
    return end_;
}

Bytes IsamModel::stamped(Bytes image) const
{
    if (const std::optional<Seg> s = serial_seg()) {
        const uint32_t serial = serial_ + 1;
        for (uint16_t b = 0; b < s->length; ++b)
            image[s->offset + b] = b < 4 ? static_cast<uint8_t>(serial >> (8 * b)) : 0;
    }
    return image;
}

void IsamModel::insert_keys(uint64_t pos, const Bytes& image)
{
    for (int i = 0; i < index_count(); ++i)
        if (std::optional<Bytes> k = key_of(i, image, pos)) keys_[static_cast<size_t>(i)][*k] = pos;
}

void IsamModel::erase_keys(uint64_t pos, const Bytes& image)
{
    for (int i = 0; i < index_count(); ++i)
        if (std::optional<Bytes> k = key_of(i, image, pos)) keys_[static_cast<size_t>(i)].erase(*k);
}

int IsamModel::collision(const Bytes& image, uint64_t self_pos) const
{
    for (int i = 0; i < index_count(); ++i) {
        if (spec_.indexes[static_cast<size_t>(i)].dup) continue;
        const std::optional<Bytes> k = key_of(i, image, 0);
        if (!k) continue;
        const auto it = keys_[static_cast<size_t>(i)].find(*k);
        if (it != keys_[static_cast<size_t>(i)].end() && it->second != self_pos) return i;
    }
    return -1;
}

// ---- record operations ----------------------------------------------------------

Answer IsamModel::none(uint16_t code, int file) const
{
    Answer a;
    a.code = code;
    a.file = file;
    return a;
}

Answer IsamModel::take(uint64_t pos)
{
    Current c{pos, records_.at(pos), {}};
    for (int i = 0; i < index_count(); ++i) c.keys.push_back(key_of(i, c.image, pos));
    current_ = std::move(c);
    Answer a;
    a.pos = pos;
    a.image = current_->image;
    return a;
}

Answer IsamModel::add(Bytes image)
{
    return add_at(std::move(image), std::nullopt);
}

Answer IsamModel::add_placed(Bytes image, uint64_t pos)
{
    return add_at(std::move(image), pos);
}

Answer IsamModel::add_at(Bytes image, std::optional<uint64_t> placed)
{
    if (spec_.variable ? image.size() < spec_.reclen : image.size() != spec_.reclen)
        throw std::invalid_argument("IsamModel: image length");
    if (image[0] == 0xFF || (image[0] == 0xFE && image[1] == 0xFE)) return none(553, -1);
    image = stamped(image);
    if (image[0] == 0xFF || (image[0] == 0xFE && image[1] == 0xFE)) {
        add_backed_out();
        return none(553, -1);
    }
    const int hit = collision(image, 0);
    if (hit >= 0) {
        if (placed)
            ++serial_;
        else
            add_backed_out();
        return none(kDupKey, hit);
    }
    uint64_t pos = 0;
    if (placed) {
        ++serial_;
        pos = *placed;
    } else {
        pos = take_position();
    }
    records_[pos] = image;
    insert_keys(pos, image);
    return take(pos);
}

void IsamModel::add_backed_out()
{
    const uint64_t pos = take_position();
    stack_.push_back(pos);
}

Answer IsamModel::rewrite(Bytes image)
{
    if (spec_.variable ? image.size() < spec_.reclen : image.size() != spec_.reclen)
        throw std::invalid_argument("IsamModel: image length");
    if (image[0] == 0xFF || (image[0] == 0xFE && image[1] == 0xFE)) return none(553, -1);
    if (!current_) return none(kNoCurrent, -1);
    const uint64_t pos = current_->pos;
    const auto it = records_.find(pos);
    if (it == records_.end()) return none(kDeleted, -1);
    const int hit = collision(image, pos);
    if (hit >= 0) return none(kDupKey, hit);
    erase_keys(pos, it->second);
    it->second = image;
    insert_keys(pos, image);
    return take(pos);
}

Answer IsamModel::del()
{
    if (!current_) return none(kNoCurrent, -1);
    const uint64_t pos = current_->pos;
    const auto it = records_.find(pos);
    if (it == records_.end()) return none(kDeleted, -1);
    erase_keys(pos, it->second);
    records_.erase(it);
    stack_.push_back(pos);
    // the deleted record stays current: its key images lead the next step
    Answer a;
    a.pos = pos;
    a.image = current_->image;
    return a;
}

// ---- reads ----------------------------------------------------------------------

Answer IsamModel::read_key(int i, KeyMode mode, const Bytes& raw)
{
    const IndexSpec& x = spec_.indexes[static_cast<size_t>(i)];
    const std::map<Bytes, uint64_t>& k = keys_[static_cast<size_t>(i)];
    const bool high = mode == KeyMode::Greater || mode == KeyMode::LessOrEqual;
    const Bytes target = stored_target(i, raw, high);
    std::map<Bytes, uint64_t>::const_iterator it = k.end();
    switch (mode) {
    case KeyMode::Equal: {
        const auto lb = k.lower_bound(target);
        if (lb != k.end() && key_part(lb->first, x.key_length()) == key_part(target, x.key_length())) it = lb;
        break;
    }
    case KeyMode::GreaterOrEqual: it = k.lower_bound(target); break;
    case KeyMode::Greater: it = k.upper_bound(target); break;
    case KeyMode::LessOrEqual: {
        const auto ub = k.upper_bound(target);
        if (ub != k.begin()) it = std::prev(ub);
        break;
    }
    case KeyMode::Less: {
        const auto lb = k.lower_bound(target);
        if (lb != k.begin()) it = std::prev(lb);
        break;
    }
    }
    if (it == k.end()) return none(kNoRecord, i);
    return take(it->second);
}

Answer IsamModel::read_first(int i)
{
    if (i < 0) return records_.empty() ? none(kNoRecord, -1) : take(records_.begin()->first);
    const auto& k = keys_[static_cast<size_t>(i)];
    return k.empty() ? none(kNoRecord, i) : take(k.begin()->second);
}

Answer IsamModel::read_last(int i)
{
    if (i < 0 && spec_.resources) return none(kFileKind, -1);
    if (i < 0) return records_.empty() ? none(kNoRecord, -1) : take(records_.rbegin()->first);
    const auto& k = keys_[static_cast<size_t>(i)];
    return k.empty() ? none(kNoRecord, i) : take(k.rbegin()->second);
}

Answer IsamModel::read_next(int i)
{
    if (!current_) return none(kNoCurrent, i);
    if (i < 0) {
        const auto it = records_.upper_bound(current_->pos);
        return it == records_.end() ? none(kNoRecord, -1) : take(it->first);
    }
    const std::optional<Bytes>& key = current_->keys[static_cast<size_t>(i)];
    if (!key) return none(kNoKey, i);
    const auto& k = keys_[static_cast<size_t>(i)];
    const auto it = k.upper_bound(*key);
    return it == k.end() ? none(kNoRecord, i) : take(it->second);
}

Answer IsamModel::read_prev(int i)
{
    if (!current_) return none(kNoCurrent, i);
    if (i < 0 && spec_.resources) return none(kFileKind, -1);
    if (i < 0) {
        const auto it = records_.lower_bound(current_->pos);
        return it == records_.begin() ? none(kNoRecord, -1) : take(std::prev(it)->first);
    }
    const std::optional<Bytes>& key = current_->keys[static_cast<size_t>(i)];
    if (!key) return none(kNoKey, i);
    const auto& k = keys_[static_cast<size_t>(i)];
    const auto it = k.lower_bound(*key);
    return it == k.begin() ? none(kNoRecord, i) : take(std::prev(it)->second);
}

Answer IsamModel::read_at(uint64_t pos)
{
    if (records_.count(pos) == 0) return none(kDeleted, -1);
    return take(pos);
}

void IsamModel::restore(const std::optional<Current>& saved, int only)
{
    if (only < 0 || !saved) {
        current_ = saved;
        return;
    }
    if (!current_) current_ = Current{0, {}, std::vector<std::optional<Bytes>>(spec_.indexes.size())};
    current_->pos = saved->pos;
    current_->image = saved->image;
    current_->keys[static_cast<size_t>(only)] = saved->keys[static_cast<size_t>(only)];
}

std::optional<Bytes> IsamModel::current_key(int i, uint16_t* code) const
{
    if (!current_) {
        *code = kNoCurrent;
        return std::nullopt;
    }
    const std::optional<Bytes>& k = current_->keys[static_cast<size_t>(i)];
    *code = k ? 0 : kNoKey;
    return k;
}

bool IsamModel::add_index(IndexSpec x)
{
    std::map<Bytes, uint64_t> keys;
    spec_.indexes.push_back(std::move(x));
    const int i = index_count() - 1;
    for (const auto& [pos, image] : records_) {
        const std::optional<Bytes> k = key_of(i, image, pos);
        if (k && !keys.emplace(*k, pos).second) {
            spec_.indexes.pop_back();
            return false;
        }
    }
    keys_.push_back(std::move(keys));
    if (current_) {
        const auto it = records_.find(current_->pos);
        current_->keys.push_back(it == records_.end() ? std::nullopt : key_of(i, it->second, it->first));
    }
    return true;
}

void IsamModel::drop_indexes(int i, int n)
{
    const auto from = static_cast<std::ptrdiff_t>(i);
    const auto to = static_cast<std::ptrdiff_t>(i + n);
    spec_.indexes.erase(spec_.indexes.begin() + from, spec_.indexes.begin() + to);
    keys_.erase(keys_.begin() + from, keys_.begin() + to);
    if (current_) current_->keys.erase(current_->keys.begin() + from, current_->keys.begin() + to);
}

void IsamModel::rebuild(const std::map<uint64_t, Bytes>& records, uint32_t last_serial, uint64_t end_pos,
                        const std::vector<uint64_t>& stack)
{
    records_ = records;
    for (auto& k : keys_) k.clear();
    for (const auto& [pos, image] : records_) insert_keys(pos, image);
    current_.reset();
    serial_ = last_serial;
    end_ = end_pos;
    stack_ = stack;
}

void OpLog::add(uint32_t step, const std::string& line)
{
    lines_.push_back("#" + std::to_string(step) + " " + line);
    if (std::getenv("KV_MODEL_LOG")) std::printf("%s\n", lines_.back().c_str());
}

std::string OpLog::report(const std::string& config, uint32_t seed, uint32_t step, const std::string& what,
                          size_t lines) const
{
    std::string s = config + " seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what +
                    "\nop log (last " + std::to_string(lines) + "):\n";
    for (size_t i = lines_.size() > lines ? lines_.size() - lines : 0; i < lines_.size(); ++i)
        s += "  " + lines_[i] + "\n";
    return s;
}

uint32_t env_or(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? static_cast<uint32_t>(n) : fallback;
}

}  // namespace isammodel
