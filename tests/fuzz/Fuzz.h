#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What every fuzz target has in common: the entry point libFuzzer calls (and the standalone
// replay, StandaloneMain.cpp, calls for each corpus file) and a check that stops the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace qelm::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort(); // libFuzzer keeps the input as a crash; the replay fails
}

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

} // namespace qelm::fuzz

// A property every input must keep.
#define FUZZ_CHECK(condition)                                                                      \
    ((condition) ? void() : ::qelm::fuzz::fail(#condition, __FILE__, __LINE__))
