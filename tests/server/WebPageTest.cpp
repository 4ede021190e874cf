#include "server/web/WebPage.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace qelm;

namespace {

std::string header(const rpc::ResourceReply& reply, const std::string& name) {
    for (const auto& [key, value] : reply.headers) {
        if (key == name)
            return value;
    }
    return {};
}

class WebPageTest : public ::testing::Test {
protected:
    std::atomic<bool> enabled{true};
    WebPage page{[this] {
        return enabled.load();
    }};

    std::optional<rpc::ResourceReply> get(std::string_view path, std::string_view tag = {}) {
        return page.get({path, tag, "10.0.0.7"});
    }
};

} // namespace

TEST_F(WebPageTest, ServesThePageAtTheRootAndItsFilesUnderWeb) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/", "text/html; charset=utf-8"},
        {"/web/app.js", "text/javascript; charset=utf-8"},
        {"/web/style.css", "text/css; charset=utf-8"},
        {"/web/icons/0.png", "image/png"},
        {"/web/icons/15.png", "image/png"},
    };
    for (const auto& c : cases) {
        const auto reply = get(c.path);
        ASSERT_TRUE(reply) << c.path;
        EXPECT_EQ(reply->status, 200u) << c.path;
        EXPECT_FALSE(reply->body.isEmpty()) << c.path;
        EXPECT_EQ(header(*reply, "Content-Type"), c.type) << c.path;
        EXPECT_EQ(header(*reply, "Cache-Control"), "no-cache") << c.path;
        EXPECT_EQ(header(*reply, "ETag").front(), '"') << c.path;
    }
    EXPECT_TRUE(get("/")->body.startsWith("<!doctype html>"));
}

TEST_F(WebPageTest, AnswersOnlyWhatIsNotChangedWith304) {
    const std::string tag = header(*get("/web/app.js"), "ETag");
    const std::string other = "\"0123\"";
    const struct {
        std::string ifNoneMatch;
        unsigned status;
    } cases[] = {
        {tag, 304},
        {"W/" + tag, 304},
        {other + ", " + tag, 304},
        {"*", 304},
        {other, 200},
        {tag.substr(1, tag.size() - 2), 200}, // unquoted: not the same tag
        {header(*get("/web/style.css"), "ETag"), 200},
    };
    for (const auto& c : cases) {
        const auto reply = get("/web/app.js", c.ifNoneMatch);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << c.ifNoneMatch;
        EXPECT_EQ(reply->body.isEmpty(), c.status == 304) << c.ifNoneMatch;
        EXPECT_EQ(header(*reply, "ETag"), tag);
    }
}

TEST_F(WebPageTest, TellsTheCallerItsAddressUncached) {
    const auto reply = get("/web/address");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "10.0.0.7");
    EXPECT_EQ(header(*reply, "Cache-Control"), "no-store");
}

TEST_F(WebPageTest, LeavesEverythingElseToTheService) {
    for (const char* path : {"/datasnap/rest/TServerMethods1/getDateTime", "/index.html",
                             "/web/index.html", "/web/", "/web/nothing.js", "/webapp.js", ""}) {
        EXPECT_FALSE(get(path)) << path;
    }
}

TEST_F(WebPageTest, SwitchedOffItServesNothingAndSwitchedOnAgainItServes) {
    enabled = false;
    for (const char* path : {"/", "/web/app.js", "/web/icons/3.png", "/web/address"})
        EXPECT_FALSE(get(path)) << path;
    enabled = true;
    EXPECT_TRUE(get("/"));
}

TEST(WebAssetsTest, HoldTheSixteenIconsAndNameTheirContentTypes) {
    const WebAssets assets;
    for (int i = 0; i < 16; ++i) {
        const WebAssets::Asset* icon = assets.find(QStringLiteral("icons/%1.png").arg(i));
        ASSERT_NE(icon, nullptr) << i;
        EXPECT_TRUE(icon->bytes.startsWith("\x89PNG")) << i;
    }
    EXPECT_EQ(assets.find(QStringLiteral("icons/16.png")), nullptr);
    EXPECT_EQ(WebAssets::contentTypeOf(QStringLiteral("a.svg")), "image/svg+xml");
    EXPECT_EQ(WebAssets::contentTypeOf(QStringLiteral("a.txt")), "application/octet-stream");
}
