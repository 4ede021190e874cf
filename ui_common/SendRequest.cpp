#include "ui_common/SendRequest.h"

#include <chrono>
#include <random>

namespace qelm {

int nextRandam() {
    static std::mt19937 generator(static_cast<std::mt19937::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count()));
    return std::uniform_int_distribution<int>(0, 9999)(generator);
}

} // namespace qelm
