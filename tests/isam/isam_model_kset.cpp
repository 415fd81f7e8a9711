// The ISAM model's key sets: the keys of one index that share their first
// bytes, each step taken from the key the set read last.
#include <algorithm>

#include "isam/isam_model.h"

namespace isammodel {

namespace {

constexpr size_t kMaxPrefix = 1024;

bool shares(const Bytes& key, const Bytes& prefix, size_t length)
{
    return key.size() >= length && prefix.size() >= length &&
           std::equal(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(length), key.begin());
}

}  // namespace

size_t IsamModel::key_length(int i) const
{
    const IndexSpec& x = spec_.indexes[static_cast<size_t>(i)];
    return x.key_length() + (x.dup ? static_cast<size_t>(spec_.pos_width) : 0);
}

Answer IsamModel::kset_define(int i, Bytes prefix, size_t length, bool last)
{
    kset_ = KeySetState{-1, length, prefix, 0};
    std::optional<std::pair<Bytes, uint64_t>> found;
    for (const auto& [key, pos] : keys_[static_cast<size_t>(i)]) {
        if (!shares(key, prefix, length)) continue;
        found = {key, pos};
        if (!last) break;
    }
    if (!found) return none(kNoRecord, i);
    kset_.index = i;
    kset_.key = found->first;
    return take(found->second);
}

Answer IsamModel::kset_read(int i, const Bytes& raw, int32_t length, bool last)
{
    if (length < 0) return none(kNegativeLength, i);
    // the caller's bytes up to the length, zeros behind them, in key form
    const size_t n = std::min(static_cast<size_t>(length), kMaxPrefix);
    Bytes r = raw;
    r.resize(std::max(r.size(), key_length(i)), 0);
    for (size_t b = n; b < r.size(); ++b) r[b] = 0;
    const size_t sig = std::min(n, key_length(i));
    Bytes prefix = stored_target(i, r, false);
    prefix.resize(sig);
    return kset_define(i, prefix, sig, last);
}

Answer IsamModel::kset_first(int i, const Bytes& raw, int32_t length)
{
    return kset_read(i, raw, length, false);
}

Answer IsamModel::kset_last(int i, const Bytes& raw, int32_t length)
{
    return kset_read(i, raw, length, true);
}

Answer IsamModel::kset_step(int i, bool back)
{
    if (kset_.index != i) return none(kNotPositioned, i);
    const auto& k = keys_[static_cast<size_t>(i)];
    // the step back after running off reads the key the set stands on again
    const bool again = kset_.ran_off == (back ? 1 : 2);
    std::optional<std::pair<Bytes, uint64_t>> found;
    if (!back) {
        const auto it = again ? k.lower_bound(kset_.key) : k.upper_bound(kset_.key);
        if (it != k.end()) found = *it;
    } else {
        auto it = again ? k.upper_bound(kset_.key) : k.lower_bound(kset_.key);
        if (it != k.begin()) found = *--it;
    }
    if (!found || !shares(found->first, kset_.key, kset_.length)) {
        kset_.ran_off = back ? 2 : 1;
        return none(kNoRecord, i);
    }
    kset_.key = found->first;
    kset_.ran_off = 0;
    return take(found->second);
}

Answer IsamModel::kset_next(int i)
{
    return kset_step(i, false);
}

Answer IsamModel::kset_prev(int i)
{
    return kset_step(i, true);
}

Answer IsamModel::kset_change(int i, uint16_t length)
{
    if (!current_) return none(kNoCurrent, -1);
    const std::optional<Bytes>& key = current_->keys[static_cast<size_t>(i)];
    if (!key) return none(kNoKey, i);
    const Answer a = kset_define(i, *key, key_length(i), false);
    if (a.code == 0) {
        const auto wanted = static_cast<int16_t>(length);
        kset_.length = std::min(wanted > 0 ? static_cast<size_t>(wanted) : size_t{0}, key_length(i));
    }
    return a;
}

void IsamModel::kset_select(uint16_t number)
{
    if (kset_current_ == number) return;
    if (kset_current_) parked_[*kset_current_] = kset_;
    kset_ = parked_[number];   // a new set: not positioned
    kset_current_ = number;
}

void IsamModel::kset_free(uint16_t number)
{
    if (kset_current_ == number) {
        kset_.index = -1;
        kset_current_.reset();
    }
    parked_.erase(number);
}

void IsamModel::kset_free_all()
{
    parked_.clear();
    kset_.index = -1;
    kset_current_.reset();
}

}  // namespace isammodel
