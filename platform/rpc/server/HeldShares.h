#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qelm::rpc {

// The held calls of each address, oldest first, so that no address holds more than its share:
// at most `perAddress` calls of one address (0: no limit) and `total` calls in all (0: no
// limit). A call held beyond a share lets go of the oldest call of its address, or of the
// address holding the most, which the caller then answers at once. Holds the calls until
// they leave. Safe for any thread.
template <typename Call> class HeldShares {
public:
    using Pointer = std::shared_ptr<Call>;

    HeldShares(std::size_t perAddress, std::size_t total)
        : m_perAddress(perAddress)
        , m_total(total) {}

    // `call` of `address` is held now. Returns the calls to let go (they have left).
    [[nodiscard]] std::vector<Pointer> hold(const std::string& address, Pointer call) {
        const std::lock_guard lock(m_mutex);
        auto [at, added] = m_addresses.try_emplace(address);
        Address& mine = at->second;
        if (!added)
            m_byCount.erase({mine.calls.size(), &at->first});
        Call* const key = call.get();
        mine.calls.push_back(std::move(call));
        m_index.emplace(key, Place{at, std::prev(mine.calls.end())});
        m_byCount.insert({mine.calls.size(), &at->first});
        std::vector<Pointer> letGo;
        if (m_perAddress != 0 && mine.calls.size() > m_perAddress)
            letGo.push_back(takeOldest(at));
        while (m_total != 0 && m_index.size() > m_total)
            letGo.push_back(takeOldest(m_addresses.find(*std::prev(m_byCount.end())->second)));
        return letGo;
    }

    // `call` is no longer held (answered, or its client gone). Nothing when it had left.
    void leave(const Call* call) {
        // Let go of after the lock: the last owner's call may end with it.
        Pointer left;
        const std::lock_guard lock(m_mutex);
        const auto found = m_index.find(call);
        if (found == m_index.end())
            return;
        const Place place = found->second;
        m_index.erase(found);
        left = take(place);
    }

    std::size_t held() const {
        const std::lock_guard lock(m_mutex);
        return m_index.size();
    }
    std::size_t held(const std::string& address) const {
        const std::lock_guard lock(m_mutex);
        const auto it = m_addresses.find(address);
        return it == m_addresses.end() ? 0 : it->second.calls.size();
    }

private:
    struct Address {
        std::list<Pointer> calls;
    };
    // A map: its iterators stay valid while others come and go.
    using Addresses = std::map<std::string, Address>;
    struct Place {
        typename Addresses::iterator address;
        typename std::list<Pointer>::iterator call;
    };

    // Under the lock: takes the call at `place` out, keeping the counts in order.
    Pointer take(const Place& place) {
        Address& address = place.address->second;
        m_byCount.erase({address.calls.size(), &place.address->first});
        Pointer call = std::move(*place.call);
        address.calls.erase(place.call);
        if (address.calls.empty())
            m_addresses.erase(place.address);
        else
            m_byCount.insert({address.calls.size(), &place.address->first});
        return call;
    }
    Pointer takeOldest(typename Addresses::iterator address) {
        const auto oldest = address->second.calls.begin();
        m_index.erase(oldest->get());
        return take(Place{address, oldest});
    }

    const std::size_t m_perAddress;
    const std::size_t m_total;
    mutable std::mutex m_mutex;
    Addresses m_addresses;
    std::unordered_map<const Call*, Place> m_index;
    // Addresses by the number of calls they hold, the most last.
    std::set<std::pair<std::size_t, const std::string*>> m_byCount;
};

} // namespace qelm::rpc
