#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelm::bench {

// Latencies in microseconds and the figures the table quotes.
struct LatencySummary {
    std::size_t count = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double maxMs = 0;
};
LatencySummary summarize(std::vector<std::int64_t> latenciesUs);

// Nanoseconds of CLOCK_MONOTONIC.
std::int64_t monotonicNs();

// Peak resident memory of a process in MiB (VmHWM), 0 when unknown.
double peakMemoryMiB(int pid);

// Resident memory of a process in MiB (VmRSS), 0 when unknown.
double residentMemoryMiB(int pid);

// The number of threads of a process, 0 when unknown.
int threadCount(int pid);

// CPU time a process has used so far, user and system, in milliseconds; -1 when unknown.
double cpuTimeMs(int pid);

// Minor page faults of a process so far (first touches of memory), -1 when unknown.
double minorFaults(int pid);

} // namespace qelm::bench
