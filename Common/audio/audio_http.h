#pragma once

// The HTTP clients of the system (internet streams, podcast feeds, remote
// requests) and the listener count of the title macros.
//
// CreateHTTPClient gives every client the same settings: connect and read
// time-outs of 25000 ms, redirects followed, the browser-like user agent
// below, and the security of THttpClient (TLS 1.2 or newer, verified
// certificate and host, bounded total time). A caller may change time-outs
// or limits on its own client afterwards.
//
// Threads: any thread may create a client; the client then belongs to that
// thread (platform/http/sv_httpclient.h). GetListenerCount from any thread.

#include "platform/http/sv_httpclient.h"

#include <memory>

inline constexpr const char* kHTTPClientUserAgent =
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)";

// The caller owns the client; destroying it frees everything it holds.
std::unique_ptr<THttpClient> CreateHTTPClient();

// The current listener count, read under its lock. No statistics source
// feeds it in these programs, so it stays 0.
int GetListenerCount();
