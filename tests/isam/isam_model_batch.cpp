// The ISAM model's batches: which records a retrieval selects, in the order
// it hands them back, worked out from the records and keys alone.
#include <algorithm>

#include "isam/isam_model.h"

namespace isammodel {

BatchRow IsamModel::batch_row(int i, uint64_t pos, const Bytes& key) const
{
    (void)i;
    return BatchRow{pos, records_.at(pos), key};
}

std::vector<BatchRow> IsamModel::batch_prefix(int i, const Bytes& raw, size_t length) const
{
    const size_t k = key_length(i);
    Bytes r = raw;
    r.resize(std::max(r.size(), k), 0);
    for (size_t b = length; b < r.size(); ++b) r[b] = 0;
    const size_t sig = std::min(length, k);
    const Bytes target = stored_target(i, r, false);
    std::vector<BatchRow> out;
    for (const auto& [key, pos] : keys_[static_cast<size_t>(i)]) {
        if (std::equal(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(sig), key.begin()))
            out.push_back(batch_row(i, pos, key));
    }
    return out;
}

std::vector<BatchRow> IsamModel::batch_from(int i, const Bytes& raw, bool down) const
{
    const Bytes target = stored_target(i, raw, down);
    const auto& k = keys_[static_cast<size_t>(i)];
    std::vector<BatchRow> out;
    if (!down) {
        for (auto it = k.lower_bound(target); it != k.end(); ++it) out.push_back(batch_row(i, it->second, it->first));
        return out;
    }
    for (auto it = k.upper_bound(target); it != k.begin();) {
        --it;
        out.push_back(batch_row(i, it->second, it->first));
    }
    return out;
}

std::vector<BatchRow> IsamModel::batch_keys(int i, const std::vector<Bytes>& raw_keys) const
{
    const IndexSpec& x = spec_.indexes[static_cast<size_t>(i)];
    const auto& k = keys_[static_cast<size_t>(i)];
    const size_t value = x.key_length();
    std::vector<BatchRow> out;
    for (const Bytes& raw : raw_keys) {
        // in key form with a zero position: on a duplicates index the value's first record
        const Bytes target = stored_target(i, raw, false);
        const bool by_value = x.dup;
        if (!by_value) {
            const auto it = k.find(target);
            if (it != k.end()) out.push_back(batch_row(i, it->second, it->first));
            continue;
        }
        const auto it = k.lower_bound(target);
        if (it != k.end() && std::equal(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(value), it->first.begin()))
            out.push_back(batch_row(i, it->second, it->first));
    }
    return out;
}

std::vector<BatchRow> IsamModel::batch_positions(const std::vector<uint64_t>& positions) const
{
    std::vector<BatchRow> out;
    for (uint64_t pos : positions) {
        if (pos == 0) break;
        if (records_.count(pos) != 0) out.push_back(BatchRow{pos, records_.at(pos), {}});
    }
    return out;
}

std::vector<BatchRow> IsamModel::batch_physical(uint64_t from) const
{
    std::vector<BatchRow> out;
    for (auto it = records_.lower_bound(from); it != records_.end(); ++it) out.push_back(BatchRow{it->first, it->second, {}});
    return out;
}

std::vector<BatchRow> IsamModel::batch_where(int i, const std::function<bool(const Bytes& image)>& in,
                                             bool reverse) const
{
    std::vector<BatchRow> out;
    for (const auto& [key, pos] : keys_[static_cast<size_t>(i)]) {
        if (in(records_.at(pos))) out.push_back(batch_row(i, pos, key));
    }
    if (reverse) std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace isammodel
