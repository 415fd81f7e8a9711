// Sampled counts across the members of a partitioned host, and the
// distinct key values of a host index (kvpartapxkeys), exact or sampled.
//
// The sample size S of a span of n active members: with a percent P, P x n
// / 100, at most L when L is positive, and at least 3; without a percent,
// L. Then n >= S asks m = S - 2 members in the middle for k = n - 2; fewer
// than 3 members ask none in the middle (m = k = 0); otherwise every
// middle member is asked (m = k = n - 2).
#include <algorithm>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/keystats.h"
#include "isam/part_common.h"
#include "isam/part_count.h"
#include "isam/partition.h"

namespace partcount {

namespace {

constexpr int32_t kLimitAtStart = -2;
constexpr int32_t kSmallestSample = 3;

bool active(uint32_t state)
{
    return state == kMemberClosed || state == kMemberOpen;
}

// The part of the span [from, to] within the table: its active members'
// count, the first and the last of them.
struct Span {
    int64_t n = 0;
    int64_t first = -1;
    int64_t last = -1;
};
Span active_span(const FCB* host, int64_t from, int64_t to)
{
    Span s;
    if (host->ptmbr == nullptr) return s;
    const int64_t base = host->pt_base;
    for (int64_t number = std::max(from, base); number <= to && number - base < host->ptcur; ++number) {
        if (!active(host->ptmbr[number - base].state)) continue;
        if (s.first < 0) s.first = number;
        s.last = number;
        ++s.n;
    }
    return s;
}

// Asks one end member of the span; a failure there counts 0.
uint64_t ask_end(int16_t host_filno, int64_t number, Role role,
                 const std::function<Count(int16_t member, Role role)>& ask)
{
    EngineInstanceState& inst = kvCur();
    const int16_t m = kvpartmbr(host_filno, -1, static_cast<uint32_t>(number), 0);
    Count c;
    if (m >= 0) {
        inst.uerr_cod = 0;
        c = ask(m, role);
    }
    inst.uerr_cod = 0;
    inst.high_word = 0;
    return c.value_or(0);
}

}  // namespace

Sampling sampling()
{
    const EngineInstanceState& inst = kvCur();
    int32_t limit = static_cast<int32_t>(inst.partition_words[0]);
    const uint32_t percent = inst.partition_words[1];
    if (percent == 0 && (limit == kLimitAtStart || (limit >= 0 && limit < kSmallestSample))) limit = kSmallestSample;
    return Sampling{!(limit < 0 && percent == 0), limit, percent};
}

SamplePlan sample_plan(const Sampling& s, int64_t n)
{
    int64_t size = s.limit;
    if (s.percent != 0) {
        size = static_cast<int64_t>(s.percent) * n / 100;
        if (s.limit > 0) size = std::min<int64_t>(size, s.limit);
        size = std::max<int64_t>(size, kSmallestSample);
    }
    if (n >= size) return SamplePlan{size - 2, n - 2};
    if (n < 3) return SamplePlan{0, 0};
    return SamplePlan{n - 2, n - 2};
}

Count sample(FCB* host, int16_t host_filno, int64_t from, int64_t to, const Sampling& s,
             const std::function<Count(int16_t member, Role role)>& ask)
{
    EngineInstanceState& inst = kvCur();
    const Span span = active_span(host, from, to);
    if (span.n == 0) return 0;
    const SamplePlan plan = sample_plan(s, span.n);
    // 4. the first member; alone in the span it is the answer
    uint64_t sum = ask_end(host_filno, span.first, span.first == span.last ? Role::Only : Role::First, ask);
    if (span.first == span.last) return sum;
    // 5. up to m members after it, stopping before the last
    uint32_t number = static_cast<uint32_t>(span.first);
    uint64_t middle = 0;
    int64_t asked = 0;
    while (asked < plan.middle) {
        const int16_t m = next_upto(host, host_filno, &number, span.last - 1);
        if (m == partmbr::kWalkEnd) break;
        if (m < 0) return std::nullopt;
        inst.uerr_cod = 0;
        const Count c = ask(m, Role::Middle);
        if (!c) return std::nullopt;
        middle += *c;
        ++asked;
    }
    const int64_t unasked = plan.middle - asked;
    if (asked > 0) sum += middle * static_cast<uint64_t>(plan.scale_to - unasked) / static_cast<uint64_t>(asked);
    // 6. the last member
    sum += ask_end(host_filno, span.last, Role::Last, ask);
    return sum;
}

}  // namespace partcount

using namespace partcount;

uint32_t kvpartapxkeys(FCB* host_index, int16_t keyno)
{
    (void)host_index;
    HostIndex h{};
    if (!host_of_index(keyno, &h)) return failed();
    auto distinct = [&](int16_t m) -> Count {
        const int16_t index = member_index(m, h.relkey);
        if (index < 0) return std::nullopt;
        return take(kvdistinctcount(index));
    };
    const Sampling s = sampling();
    const Count c =
        s.on ? sample(h.host, h.host_filno, 0, INT64_MAX, s, [&](int16_t m, Role) { return distinct(m); })
             : sum_members(h.host, h.host_filno, 0, INT64_MAX, [&](int16_t m, uint32_t) { return distinct(m); });
    return c ? answer(*c) : failed();
}
