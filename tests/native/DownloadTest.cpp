#include "InstallSupport.h"
#include "Download.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testing_support;

namespace
{
const std::string body = "package body";

/** Answers one connection with a fixed, hand-written response: for header bytes that a server
    library refuses to send. */
class RawServer
{
public:
    explicit RawServer (std::string responseText) : response (std::move (responseText))
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (listener, (sockaddr*) &address, sizeof (address));
        socklen_t length = sizeof (address);
        ::getsockname (listener, (sockaddr*) &address, &length);
        port = ntohs (address.sin_port);
        ::listen (listener, 1);
        thread = std::thread ([this] { answerOnce(); });
    }

    ~RawServer()
    {
        thread.join();
        ::close (listener);
    }

    juce::String origin() const { return "http://127.0.0.1:" + juce::String (port); }

private:
    void answerOnce()
    {
        pollfd waiting { listener, POLLIN, 0 };

        if (::poll (&waiting, 1, 10000) != 1)
            return;

        const auto connection = ::accept (listener, nullptr, nullptr);
        std::string request;
        char buffer[1024];

        while (request.find ("\r\n\r\n") == std::string::npos)
        {
            pollfd readable { connection, POLLIN, 0 };
            if (::poll (&readable, 1, 10000) != 1)
                break;

            const auto count = ::read (connection, buffer, sizeof (buffer));
            if (count <= 0)
                break;

            request.append (buffer, (size_t) count);
        }

        ::write (connection, response.data(), response.size());
        ::close (connection);
    }

    std::string response;
    int listener = -1;
    int port = 0;
    std::thread thread;
};

struct DownloadTest : ::testing::Test
{
    TempFolder temp;
    juce::File destination = temp / "not/yet/there/package.zip";
    juce::File part = destination.getSiblingFile ("package.zip.part");
    juce::String claim = "untouched";
};
} // namespace

TEST_F (DownloadTest, SuccessCreatesTheFolderAndHandsBackTheTrimmedClaim)
{
    std::string authorization;
    LocalServer server ([&] (httplib::Server& s)
    {
        s.Get ("/p", [&] (const httplib::Request& request, httplib::Response& response)
        {
            authorization = request.get_header_value ("Authorization");
            response.set_header ("X-SHA256", "  ABCdef  ");
            response.set_content (body, "application/zip");
        });
    });

    EXPECT_EQ (manager::download (server.origin() + "/p", "tok-1", destination, claim), "");
    EXPECT_EQ (fileBytes (destination), body);
    EXPECT_FALSE (part.exists());
    EXPECT_EQ (claim, "ABCdef");
    EXPECT_EQ (authorization, "Bearer tok-1");
}

TEST_F (DownloadTest, WithoutClaimTheClaimIsEmpty)
{
    LocalServer server ([&] (httplib::Server& s)
    {
        s.Get ("/p", [&] (const httplib::Request&, httplib::Response& response) { response.set_content (body, "application/zip"); });
    });

    EXPECT_EQ (manager::download (server.origin() + "/p", "", destination, claim), "");
    EXPECT_EQ (claim, "");
    EXPECT_EQ (fileBytes (destination), body);
}

TEST_F (DownloadTest, ClaimFollowedByACarriageReturnIsTrimmed)
{
    const std::string digest (64, 'a');
    RawServer server ("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (body.size())
                      + "\r\nx-sha256: \t " + digest + " \r\r\nConnection: close\r\n\r\n" + body);

    EXPECT_EQ (manager::download (server.origin() + "/p", "t", destination, claim), "");
    EXPECT_EQ (claim, juce::String (digest));
    EXPECT_EQ (fileBytes (destination), body);
}

TEST_F (DownloadTest, StatusCodesMapToErrorsAndLeaveNothing)
{
    ASSERT_TRUE (destination.getParentDirectory().createDirectory());
    ASSERT_TRUE (destination.replaceWithText ("old"));

    LocalServer server ([&] (httplib::Server& s)
    {
        s.Get (R"(/status/(\d+))", [&] (const httplib::Request& request, httplib::Response& response)
        {
            response.status = std::stoi (request.matches[1]);
            response.set_header ("x-sha256", std::string (64, 'b'));
            response.set_content ("error page", "text/plain");
        });
    });

    const std::vector<std::pair<int, juce::String>> table {
        { 401, "unauthorized" }, { 403, "network" }, { 404, "not_available" },
        { 500, "network" }, { 503, "not_available" }, { 204, "network" },
    };

    for (const auto& [status, expected] : table)
    {
        EXPECT_EQ (manager::download (server.origin() + "/status/" + juce::String (status), "t", destination, claim), expected)
            << status;
        EXPECT_EQ (claim, "untouched") << status;
        EXPECT_EQ (destination.loadFileAsString(), "old") << status;
        EXPECT_FALSE (part.exists()) << status;
    }
}

TEST_F (DownloadTest, FourRedirectsAreFollowedFiveAreNot)
{
    LocalServer server ([&] (httplib::Server& s)
    {
        s.Get (R"(/hop/(\d+))", [&] (const httplib::Request& request, httplib::Response& response)
        {
            const auto left = std::stoi (request.matches[1]);

            if (left == 0)
                response.set_content (body, "application/zip");
            else
                response.set_redirect ("/hop/" + std::to_string (left - 1));
        });
    });

    EXPECT_EQ (manager::download (server.origin() + "/hop/4", "t", destination, claim), "");
    EXPECT_EQ (fileBytes (destination), body);

    ASSERT_TRUE (destination.deleteFile());
    EXPECT_EQ (manager::download (server.origin() + "/hop/5", "t", destination, claim), "network");
    EXPECT_FALSE (destination.exists());
    EXPECT_FALSE (part.exists());
}

TEST_F (DownloadTest, BodyShorterThanAnnouncedIsANetworkFailure)
{
    ASSERT_TRUE (destination.getParentDirectory().createDirectory());
    ASSERT_TRUE (destination.replaceWithText ("old"));

    LocalServer server ([&] (httplib::Server& s)
    {
        s.Get ("/short", [&] (const httplib::Request&, httplib::Response& response)
        {
            // The pause lets the client open the stream on the first part before the cut.
            response.set_content_provider (1000, "application/zip", [] (size_t, size_t, httplib::DataSink& sink)
            {
                const std::string half (300, 'z');
                sink.write (half.data(), half.size());
                std::this_thread::sleep_for (std::chrono::milliseconds (300));
                sink.write (half.data(), half.size());
                return false;
            });
        });
    });

    EXPECT_EQ (manager::download (server.origin() + "/short", "t", destination, claim), "network");
    EXPECT_EQ (destination.loadFileAsString(), "old");
    EXPECT_FALSE (part.exists());
    EXPECT_EQ (claim, "untouched");
}

TEST_F (DownloadTest, StalePartFileIsReplaced)
{
    ASSERT_TRUE (part.getParentDirectory().createDirectory());
    ASSERT_TRUE (part.replaceWithText (juce::String::repeatedString ("stale", 1000)));

    LocalServer server ([&] (httplib::Server& s)
    {
        s.Get ("/p", [&] (const httplib::Request&, httplib::Response& response) { response.set_content (body, "application/zip"); });
    });

    EXPECT_EQ (manager::download (server.origin() + "/p", "t", destination, claim), "");
    EXPECT_EQ (fileBytes (destination), body);
    EXPECT_FALSE (part.exists());
}

TEST_F (DownloadTest, NoHttpResponseIsANetworkFailure)
{
    juce::String refusedOrigin;
    {
        LocalServer gone ([] (httplib::Server&) {});
        refusedOrigin = gone.origin();
    }

    const auto local = temp / "local.zip";
    ASSERT_TRUE (local.replaceWithText ("on disk"));

    EXPECT_EQ (manager::download (refusedOrigin + "/p", "t", destination, claim), "network");
    EXPECT_EQ (manager::download (juce::URL (local).toString (false), "t", destination, claim), "network");
    EXPECT_FALSE (destination.exists());
    EXPECT_FALSE (destination.getParentDirectory().exists());
    EXPECT_EQ (claim, "untouched");
}

TEST_F (DownloadTest, UnwritablePartIsAnInstallFailure)
{
    // A folder in place of the ".part" file cannot be opened for writing, even by root.
    ASSERT_TRUE (part.getChildFile ("inside").createDirectory());
    ASSERT_TRUE (part.getChildFile ("inside/keep").replaceWithText ("x"));

    LocalServer server ([&] (httplib::Server& s)
    {
        s.Get ("/p", [&] (const httplib::Request&, httplib::Response& response) { response.set_content (body, "application/zip"); });
    });

    // The stale ".part" goes first, whatever it is, so this transfer works.
    EXPECT_EQ (manager::download (server.origin() + "/p", "t", destination, claim), "");
    EXPECT_EQ (fileBytes (destination), body);

    // A destination that is a folder cannot be replaced by the finished file.
    const auto folderDestination = temp / "blocked";
    ASSERT_TRUE (folderDestination.getChildFile ("keep").create());
    EXPECT_EQ (manager::download (server.origin() + "/p", "t", folderDestination, claim), "install_failed");
    EXPECT_FALSE (folderDestination.getSiblingFile ("blocked.part").exists());
    EXPECT_TRUE (folderDestination.getChildFile ("keep").exists());
}
