#include "isam/partition_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "isam/ifilset.h"
#include "isam/isam.h"
#include "files/resources.h"
#include "support/part_codec.h"

namespace partmodel {

// Civil dates by eras of 400 years (146097 days), March-based years.
int64_t days_from_civil(Civil c)
{
    const int64_t y = c.year - (c.month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = c.month > 2 ? c.month - 3 : c.month + 9;
    const int64_t doy = (153 * mp + 2) / 5 + c.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Civil civil_from_days(int64_t z)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return Civil{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int64_t ticks_of(Civil c, unsigned hour, unsigned minute, unsigned second)
{
    constexpr int64_t kEpoch1601 = 11644473600;   // seconds from 1601-01-01 to 1970-01-01
    const int64_t seconds = days_from_civil(c) * 86400 + hour * 3600 + minute * 60 + second;
    return (seconds + kEpoch1601) * 10000000;
}

int64_t day_number(const uint8_t stamp[8])
{
    bool zero = true, ones = true;
    for (int i = 0; i < 8; ++i) {
        zero = zero && stamp[i] == 0;
        ones = ones && stamp[i] == 0xFF;
    }
    if (zero) return 1;
    if (ones) return 65536;
    int64_t ticks = 0;
    std::memcpy(&ticks, stamp, 8);
    const int64_t seconds = ticks / 10000000 - 11644473600;
    if (seconds < 0) return 1;
    const int64_t day = seconds / 86400;
    return day == 0 ? 1 : day;
}

std::string member_suffix(bool dated, int64_t partition)
{
    char text[64];
    if (dated) {
        const Civil c = civil_from_days(partition);
        std::snprintf(text, sizeof text, ".%04lld%02u%02u.%06lld", static_cast<long long>(c.year), c.month,
                      c.day, static_cast<long long>(partition));
    } else {
        std::snprintf(text, sizeof text, ".%03lld", static_cast<long long>(partition));
    }
    return text;
}

UtcLocalTime::UtcLocalTime()
{
    plat().base.local_time = [](time_t t, struct tm* out) { return gmtime_r(&t, out) != nullptr; };
}

int16_t store_rule(int16_t host, const std::string& text)
{
    std::vector<uint8_t> rule = partcodec::encode_rule(text);
    return kvUpdateResource(host, rule.data(), static_cast<uint32_t>(rule.size()));
}

int16_t reopen_set(int16_t host, const std::string& name)
{
    if (kvCloseIsamFile(host) != 0) return -1;
    return kvOpenFileIfil(-1, (name + ".dat").c_str(), 0);
}

Rule day_rule(size_t offset)
{
    return Rule{"NONE", [offset](const Bytes& record) { return day_number(record.data() + offset); }};
}

int64_t PartitionModel::add(const Bytes& record)
{
    const int64_t p = partition_of(record);
    members_[p].insert(record);
    return p;
}

bool PartitionModel::remove(const Bytes& record)
{
    auto m = members_.find(partition_of(record));
    if (m == members_.end()) return false;
    auto r = m->second.find(record);
    if (r == m->second.end()) return false;
    m->second.erase(r);
    return true;
}

int64_t PartitionModel::rewrite(const Bytes& old, const Bytes& record)
{
    remove(old);
    return add(record);
}

std::set<int64_t> PartitionModel::partitions() const
{
    std::set<int64_t> out;
    for (const auto& [p, records] : members_)
        if (!records.empty()) out.insert(p);
    return out;
}

size_t PartitionModel::size() const
{
    size_t n = 0;
    for (const auto& [p, records] : members_) n += records.size();
    return n;
}

namespace {

// The sign of a against (partition, key) in the order.
int compare(Order order, const Entry& a, int64_t partition, const Bytes& key)
{
    const int by_partition = a.partition < partition ? -1 : a.partition > partition ? 1 : 0;
    const int by_key = a.key < key ? -1 : a.key > key ? 1 : 0;
    if (order == Order::ByPartition) return by_partition != 0 ? by_partition : by_key;
    return by_key != 0 ? by_key : by_partition;
}

}  // namespace

std::vector<Entry> ordered(Order order, std::vector<Entry> entries)
{
    std::sort(entries.begin(), entries.end(),
              [order](const Entry& a, const Entry& b) { return compare(order, a, b.partition, b.key) < 0; });
    return entries;
}

size_t search(Order order, const std::vector<Entry>& sorted, Search op, int64_t partition, const Bytes& target,
              int64_t search_member)
{
    auto sign = [&](const Entry& e) {
        if (order == Order::ByPartition) return compare(order, e, partition, target);
        const int by_key = e.key < target ? -1 : e.key > target ? 1 : 0;
        if (by_key != 0 || search_member == 0) return by_key;
        if (op == Search::Greater && e.partition > search_member) return 1;
        if (op == Search::Less && e.partition < search_member) return -1;
        return 0;
    };
    switch (op) {
    case Search::Equal:
        for (size_t i = 0; i < sorted.size(); ++i)
            if (sign(sorted[i]) == 0) return i;
        return npos;
    case Search::GreaterOrEqual:
    case Search::Greater:
        for (size_t i = 0; i < sorted.size(); ++i) {
            const int s = sign(sorted[i]);
            if (s > 0 || (s == 0 && op == Search::GreaterOrEqual)) return i;
        }
        return npos;
    case Search::LessOrEqual:
    case Search::Less:
        for (size_t i = sorted.size(); i-- > 0;) {
            const int s = sign(sorted[i]);
            if (s < 0 || (s == 0 && op == Search::LessOrEqual)) return i;
        }
        return npos;
    }
    return npos;
}

}  // namespace partmodel
