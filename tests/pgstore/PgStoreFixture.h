#pragma once

#include "common/MessageRequest.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PgCluster.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>
#include <gtest/gtest.h>

namespace qelm::test {

// The name=value list of a post of PC01.
inline QStringList postOf(const QString& dateTime, int randam,
                          const QString& text = QStringLiteral("連絡"),
                          const QString& groupName = QStringLiteral("グループＡ")) {
    return message_request::build({
        .dateTime = dateTime,
        .messageText = text,
        .groupName = groupName,
        .keyword = QString(),
        .level = -1,
        .randam = randam,
        .pcName = QStringLiteral("PC01"),
        .macAddr = QStringLiteral("00-1A-2B-3C-4D-5E"),
        .ipAddr = QStringLiteral("10.0.0.5"),
        .senderName = QStringLiteral("taro"),
    });
}

// A record line as a post of PC01 makes it.
inline QString record(const QString& dateTime, int randam,
                      const QString& text = QStringLiteral("連絡"),
                      const QString& groupName = QStringLiteral("グループＡ")) {
    return message_request::recordLine(postOf(dateTime, randam, text, groupName));
}

// A test with an empty database of its own on the program's throw-away cluster.
class PgStoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        cluster = PgCluster::shared();
        ASSERT_NE(cluster, nullptr);
        url = cluster->newDatabase();
    }

    // Runs the event loop until `done` holds or `ms` pass; whether it holds.
    static bool waitFor(const std::function<bool()>& done, int ms = 5000) {
        const QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return done();
    }

    PgCluster* cluster = nullptr;
    QString url;
    ManualClock clock;
};

} // namespace qelm::test
