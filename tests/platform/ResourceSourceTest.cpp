/*
 * Tests an RpcServer that is given a ResourceSource. GET requests for paths that no remote method
 * serves go to the source, on the same kept connection as method calls, and the server answers 404
 * with its unknown-method error when the source has nothing. EchoSource counts every request it
 * sees, so the test can tell which requests reached it.
 */
#include "platform/rpc/server/ResourceSource.h"

#include "platform/rpc/client/HttpClient.h"
#include "platform/rpc/server/RpcServer.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace qelm;
using namespace qelm::rpc;

namespace {

// Answers "/page" with the caller's address and what it was asked; nothing else.
class EchoSource final : public ResourceSource {
public:
    std::optional<ResourceReply> get(const ResourceRequest& request) const override {
        ++calls;
        if (request.path != "/page")
            return std::nullopt;
        return ResourceReply{
            200,
            QByteArray::fromStdString(request.peerAddress + ' ' + std::string(request.ifNoneMatch)),
            {{"Content-Type", "text/plain"}}};
    }
    // mutable so the const get can count.
    mutable std::atomic<int> calls{0};
};

class ResourceSourceTest : public ::testing::Test {
protected:
    // Port 0 lets the server choose a free port, and the base URL is built from the port it
    // actually bound.
    ResourceSourceTest() {
        server.start(0);
        base = "http://127.0.0.1:" + std::to_string(server.port());
    }
    std::string methodUrl() const { return base + "/datasnap/rest/TServerMethods1/ping"; }

    EchoSource source;
    // Declared after source, so the server is destroyed before the source whose address it holds.
    RpcServer server{QStringLiteral("TServerMethods1"),
                     {{QStringLiteral("ping"),
                       {},
                       [](const Params&) -> Value {
                           return true;
                       }}},
                     &source};
    std::string base;
    HttpClient client;
};

} // namespace

TEST_F(ResourceSourceTest, GetRequestsBesideTheMethodsGoToTheSourceOnOneConnection) {
    // Resources and calls alternate on the kept connection.
    for (int round = 0; round < 2; ++round) {
        const HttpReply page = client.get(base + "/page");
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.body, "127.0.0.1 ");
        const HttpReply call = client.post(methodUrl(), R"({"_parameters":[]})");
        EXPECT_EQ(call.status, 200);
        EXPECT_EQ(call.body, R"({"result":[true]})");
    }
}

// Four requests are made, but only GET /other and GET .../nothing reach the source. The POST is
// not a GET, and ping is served by its method, so the count is 2.
TEST_F(ResourceSourceTest, WhatTheSourceDoesNotHaveIsAnUnknownMethod) {
    const HttpReply missing = client.get(base + "/other");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"no such remote class or method"})");
    // Only GET reaches the source, and only for paths that no method serves.
    EXPECT_EQ(client.post(base + "/page", "{}").status, 404);
    EXPECT_EQ(client.get(base + "/datasnap/rest/TServerMethods1/nothing").status, 404);
    EXPECT_EQ(client.get(methodUrl()).status, 200);
    EXPECT_EQ(source.calls, 2);
}
