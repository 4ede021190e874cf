#pragma once

#include "server/core/ServerClass.h"
#include "ui_common/HistorySource.h"

namespace qelm::server {

// The operator's history: every record of the data file that is not dated in the future,
// read from the core directly. Any message may be deleted.
class ServerHistorySource final : public HistorySource {
public:
    explicit ServerHistorySource(TServerClass& server)
        : m_server(server) {}

    HistoryRows load() override;
    bool mayDelete(const QString&) override { return true; }
    bool deleteRecord(const QString& record) override;
    AlertMessage alertOf(const QString& record) override;

private:
    TServerClass& m_server;
};

} // namespace qelm::server
