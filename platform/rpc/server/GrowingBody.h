#pragma once

#include <algorithm>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <string>

namespace qelm::rpc {

// A request body read into a string that grows with what arrives: the library's own string
// body reserves the whole announced length at once, so a client announcing 256 KiB and
// sending nothing would hold that much of the server's memory per connection.
struct GrowingBody {
    using value_type = std::string;
    // What is reserved before the first byte arrives, at most.
    static constexpr std::uint64_t kInitialCapacity = 16 * 1024;

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>& /*head*/, value_type& body)
            : m_body(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
            if (length)
                m_body.reserve(static_cast<std::size_t>(std::min(*length, kInitialCapacity)));
            ec = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            std::size_t taken = 0;
            for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
                m_body.append(static_cast<const char*>(buffer.data()), buffer.size());
                taken += buffer.size();
            }
            ec = {};
            return taken;
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

    private:
        value_type& m_body;
    };
};

} // namespace qelm::rpc
