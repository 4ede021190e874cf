#pragma once

#include "platform/rpc/Rpc.h"

namespace qelm {

class TServerClass;

// The guards of the remote methods that change the data: registMessage, deleteMessage and
// ackMessage, and the polls that enter a PC into the roster (checkMessage, waitMessage). Each
// gathers what its call claims (the X-Qelm-Token, X-Qelm-Pc, X-Qelm-Mac and X-Qelm-Pc-Key
// headers, and the PC its own parameters name) and asks the server core; a refusal answers
// 403. With no send token, both access checks off and PC keys off every call passes, as
// before. Polls are checked for their PC's key only.
class PostingGuards {
public:
    explicit PostingGuards(TServerClass& server)
        : m_server(server) {}

    using Guard = decltype(rpc::Method::guard);
    // The request text's pcName and macAddr.
    Guard registMessage() const;
    // Only the headers name a PC.
    Guard deleteMessage() const;
    // Parameters macAddr (2) and hostName (3); no token needed. A PC that is not in the
    // roster is refused (403) whatever the settings.
    Guard ackMessage() const;
    // Parameters macAddr (2) and hostName (4); only the PC's key is checked.
    Guard checkMessage() const;
    Guard waitMessage() const;

private:
    TServerClass& m_server;
};

} // namespace qelm
