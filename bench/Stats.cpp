#include "bench/Stats.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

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

// The fields of /proc/PID/stat, numbered from 0 (the 1st field is fields[0]); empty when
// unknown. The command name in parentheses may hold spaces: it is one field.
std::vector<std::string> statFields(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    const std::size_t open = stat.find('('), name = stat.rfind(')');
    if (open == std::string::npos || name == std::string::npos || name < open)
        return {};
    std::vector<std::string> fields{stat.substr(0, open), stat.substr(open, name + 1 - open)};
    std::istringstream in(stat.substr(name + 1));
    for (std::string field; in >> field;)
        fields.push_back(field);
    return fields;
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
    // utime and stime are the 14th and 15th fields.
    const std::vector<std::string> fields = statFields(pid);
    if (fields.size() < 15)
        return -1;
    const double user = std::atof(fields[13].c_str()), system = std::atof(fields[14].c_str());
    return (user + system) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double minorFaults(int pid) {
    // minflt is the 10th field.
    const std::vector<std::string> fields = statFields(pid);
    return fields.size() < 10 ? -1 : std::atof(fields[9].c_str());
}

} // namespace qelm::bench
