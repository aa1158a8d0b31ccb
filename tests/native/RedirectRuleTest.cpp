#include "HttpGet.h"
#include <gtest/gtest.h>

// The rule behind every redirect, on any system; DownloadTest.ARedirectNeverLeavesHttps follows
// real redirects between a trusted https server and a plain one where a private mount namespace
// can make a local certificate trusted (Linux).
TEST (RedirectRule, ARedirectMayNotLeaveHttps)
{
    const std::tuple<const char*, const char*, bool> cases[] {
        { "https://127.0.0.1:8443/p", "https://cdn.brevaton.audio/p", false },
        { "https://127.0.0.1:8443/p", "HTTPS://cdn.brevaton.audio/p", false },
        { "http://127.0.0.1:8787/p", "https://cdn.brevaton.audio/p", false },
        { "http://127.0.0.1:8787/p", "http://127.0.0.1:8788/p", false },
        { "https://127.0.0.1:8443/p", "http://127.0.0.1:8787/p", true },
        { "https://127.0.0.1:8443/p", "HTTP://127.0.0.1:8787/p", true },
        { "https://127.0.0.1:8443/p", "ftp://127.0.0.1/p", true },
        { "https://127.0.0.1:8443/p", "file:///etc/hosts", true },
        { "https://127.0.0.1:8443/p", "not an address", true },
    };

    for (const auto& [from, to, leaves] : cases)
        EXPECT_EQ (manager::leavesHttps (from, to), leaves) << from << " -> " << to;
}
