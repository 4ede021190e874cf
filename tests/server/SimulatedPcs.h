#pragma once

namespace qelm::test {

// PCs simulated by the delivery tests: three of group 営業 and one of 総務.
struct SimulatedPc {
    const char* mac;
    const char* host;
    const char* group;
};
inline constexpr SimulatedPc A1{"00-00-00-00-00-A1", "PC-A1", "営業"};
inline constexpr SimulatedPc A2{"00-00-00-00-00-A2", "PC-A2", "営業"};
inline constexpr SimulatedPc A3{"00-00-00-00-00-A3", "PC-A3", "営業"};
inline constexpr SimulatedPc B1{"00-00-00-00-00-B1", "PC-B1", "総務"};

} // namespace qelm::test
