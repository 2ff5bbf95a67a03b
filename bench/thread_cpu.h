#pragma once
// CPU time of the calling thread, for the benchmark's own threads to report what they cost.

#include <sys/resource.h>

namespace pellora::bench {

inline double threadCpuMs() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace pellora::bench
