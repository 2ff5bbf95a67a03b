#pragma once
// The p-quantile of a benchmark's samples (p from 0 to 1, the nearest rank), 0 when there are
// none.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace pellora::bench {

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

}  // namespace pellora::bench
