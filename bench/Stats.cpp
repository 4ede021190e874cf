#include "bench/Stats.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

namespace qelm::bench {

LatencySummary summarize(std::vector<std::int64_t> us) {
    LatencySummary s;
    s.count = us.size();
    if (us.empty())
        return s;
    std::sort(us.begin(), us.end());
    const auto at = [&us](double q) {
        const std::size_t i = std::min(us.size() - 1, std::size_t(q * double(us.size())));
        return double(us[i]) / 1000.0;
    };
    s.p50Ms = at(0.50);
    s.p99Ms = at(0.99);
    s.maxMs = double(us.back()) / 1000.0;
    return s;
}

std::int64_t monotonicNs() {
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double peakMemoryMiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::istringstream in(line.substr(6));
            double kib = 0;
            in >> kib;
            return kib / 1024.0;
        }
    }
    return 0;
}

} // namespace qelm::bench
