/*
 * Hands out HTTP clients that start from one shared set of time-outs, redirect handling and user
 * agent, and reads a process-wide listener count under a shared lock.
 */
#include "Common/audio/audio_http.h"

#include <mutex>
#include <shared_mutex>

namespace {

std::shared_mutex ListenerLock;
int ListenerCount = 0; // under ListenerLock

} // namespace

std::unique_ptr<THttpClient> CreateHTTPClient()
{
    auto client = std::make_unique<THttpClient>();
    client->SetConnectTimeout(25000);
    client->SetReadTimeout(25000);
    client->SetFollowRedirects(true);
    client->SetUserAgent(QString::fromLatin1(kHTTPClientUserAgent));
    return client;
}

int GetListenerCount()
{
    std::shared_lock lock(ListenerLock);
    return ListenerCount;
}
