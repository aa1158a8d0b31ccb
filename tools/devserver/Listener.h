#pragma once

#include <httplib.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devserver
{

/** httplib's server with its connections served here, so that no client can hold up another:
    a connection waits for its next request in one gathering thread, which reads what arrives on
    every waiting connection at once, and only a request that has arrived whole (line, headers and
    body) takes one of the `maxConnections` serving threads. So slow or idle clients, however
    many, cost a socket each, never a serving thread. A request must arrive whole within the read
    time-out counted from its first byte, and the next one start within the keep-alive time-out;
    at most `maxWaiting` connections wait, the longest waiting closed first beyond that. Every
    write must go through within the write time-out; a stop ends waiting reads and writes at once.
    Every socket has TCP_NODELAY. */
class Listener : public httplib::Server
{
public:
    static constexpr int maxConnections = 64;
    static constexpr size_t maxWaiting = 4096;

    Listener();
    ~Listener() override;

    /** Binds a port of 127.0.0.1, any free one for 0; the port bound, or -1. */
    int bindLoopback (int port);

private:
    using Clock = std::chrono::steady_clock;

    /** A connection between requests: what it has sent of the next one, and until when it may. */
    struct Waiting
    {
        socket_t sock;
        std::string bytes;
        Clock::time_point deadline;
        size_t requestsLeft;
    };

    bool process_and_close_socket (socket_t sock) override;

    void await (socket_t sock, std::string bytes, size_t requestsLeft);
    void gather();
    bool readMore (Waiting& waiting);
    void serve (Waiting waiting);
    bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

    Clock::duration readTime() const;
    Clock::duration writeTime() const;

    std::mutex lock;
    std::vector<Waiting> incoming;
    int wake[2] = { -1, -1 };
    std::atomic<bool> ending { false };
    std::unique_ptr<httplib::ThreadPool> servers;
    std::thread gatherer;
};

} // namespace devserver
