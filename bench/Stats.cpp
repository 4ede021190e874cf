#include "bench/Stats.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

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

namespace {

// The number after `key` in /proc/<pid>/status, 0 when absent.
double statusField(int pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            std::istringstream in(line.substr(key.size()));
            double value = 0;
            in >> value;
            return value;
        }
    }
    return 0;
}

} // namespace

double peakMemoryMiB(int pid) {
    return statusField(pid, "VmHWM:") / 1024.0;
}

double residentMemoryMiB(int pid) {
    return statusField(pid, "VmRSS:") / 1024.0;
}

int threadCount(int pid) {
    return int(statusField(pid, "Threads:"));
}

double cpuTimeMs(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The command name in parentheses may hold spaces: fields are counted after it. utime and
    // stime are the 14th and 15th fields, the 12th and 13th after the name.
    const std::size_t name = stat.rfind(')');
    if (name == std::string::npos)
        return -1;
    std::istringstream in(stat.substr(name + 1));
    std::string field;
    for (int i = 0; i < 11 && in >> field; ++i) {
    }
    double user = 0, system = 0;
    if (!(in >> user >> system))
        return -1;
    return (user + system) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

} // namespace qelm::bench
