/*
 * Checks the HTTP client factory against a local test server, and the listener count when no
 * source has been set up.
 */
#include "Common/audio/audio_http.h"

#include "tests/support/sv_testhttpserver.h"

#include <gtest/gtest.h>

using svtest::HttpReply;
using svtest::THttpTestRequest;
using svtest::TTestHttpServer;

TEST(AudioHttp, ClientsShareTheSystemSettings)
{
    // Only /old redirects; any other target gets the body, so reading "feed" from /old proves the
    // redirect was followed.
    TTestHttpServer server([](const THttpTestRequest& r) {
        if (r.Target == "/old")
            return HttpReply(301, "Moved Permanently", {}, {{"Location", "/new"}});
        return HttpReply(200, "OK", "feed");
    });
    ASSERT_TRUE(server.Listening());

    const std::unique_ptr<THttpClient> client = CreateHTTPClient();
    EXPECT_EQ(client->ConnectTimeout(), 25000);
    EXPECT_EQ(client->ReadTimeout(), 25000);
    EXPECT_TRUE(client->FollowRedirects());

    EXPECT_EQ(client->Get(server.Url("/old")).Body, "feed");
    const QList<THttpTestRequest> requests = server.Requests();
    // Expects /old, then /new. Stopping here on a mismatch matters, since the loop below would
    // pass on an empty list.
    ASSERT_EQ(requests.size(), 2);
    for (const THttpTestRequest& r : requests)
        EXPECT_EQ(r.Header("User-Agent"), "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)");
}

TEST(AudioHttp, ListenerCountStaysZeroWithoutAStatisticsSource)
{
    EXPECT_EQ(GetListenerCount(), 0);
}
