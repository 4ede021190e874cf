#pragma once

#include "client/core/ClientLogic.h"
#include "ui_common/HistorySource.h"

namespace qelm {

// The client's history: the messages of its group, of all groups and of no group, from the
// server; none, without asking, while the server is taken to be unreachable. Only messages
// sent from this PC (same MAC address) may be deleted.
class ClientHistorySource final : public HistorySource {
public:
    explicit ClientHistorySource(TClientLogic& logic)
        : m_logic(logic) {}

    HistoryRows load() override;
    bool mayDelete(const QString& record) override;
    bool deleteRecord(const QString& record) override;
    AlertMessage alertOf(const QString& record) override;

private:
    TClientLogic& m_logic;
};

} // namespace qelm
