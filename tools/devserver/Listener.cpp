#include "Listener.h"

#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>

namespace devserver
{

namespace
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;

    void addressOf (int (*name) (int, sockaddr*, socklen_t*), socket_t sock, std::string& ip, int& port)
    {
        sockaddr_storage address {};
        auto size = (socklen_t) sizeof (address);
        char host[NI_MAXHOST] = {}, service[NI_MAXSERV] = {};

        if (name (sock, reinterpret_cast<sockaddr*> (&address), &size) == 0
            && getnameinfo (reinterpret_cast<sockaddr*> (&address), size, host, sizeof (host),
                            service, sizeof (service), NI_NUMERICHOST | NI_NUMERICSERV) == 0)
        {
            ip = host;
            port = std::atoi (service);
        }
    }

    /** One accepted socket as httplib's stream, with the time limits of the listener. */
    class Connection : public httplib::Stream
    {
    public:
        Connection (socket_t s, Clock::duration read, Clock::duration write, std::function<bool()> stop)
            : sock (s), readTime (read), writeTime (write), stopping (std::move (stop)) {}

        /** Waits up to `idle` for the next request's first byte; from then the request has the
            read time to arrive whole. */
        bool awaitRequest (Clock::duration idle)
        {
            if (begin == end && ! wait (POLLIN, Clock::now() + idle))
                return false;

            deadline = Clock::now() + readTime;
            return true;
        }

        /** Whether a request ran out of its time: what follows on the connection is no request. */
        bool isLate() const { return late; }

        bool is_readable() const override { return begin < end || wait (POLLIN, deadline); }
        bool is_writable() const override { return wait (POLLOUT, Clock::now() + writeTime); }

        ssize_t read (char* ptr, size_t size) override
        {
            if (begin == end)
            {
                if (! wait (POLLIN, deadline))
                {
                    late = Clock::now() >= deadline;
                    return -1;
                }

                const auto n = recv (sock, buffer.data(), buffer.size(), 0);

                if (n <= 0)
                    return n;

                begin = 0;
                end = (size_t) n;
            }

            const auto n = std::min (size, end - begin);
            std::copy (buffer.data() + begin, buffer.data() + begin + n, ptr);
            begin += n;
            return (ssize_t) n;
        }

        ssize_t write (const char* ptr, size_t size) override
        {
            if (! is_writable())
                return -1;

            return send (sock, ptr, size, MSG_NOSIGNAL);
        }

        void get_remote_ip_and_port (std::string& ip, int& port) const override { addressOf (getpeername, sock, ip, port); }
        void get_local_ip_and_port (std::string& ip, int& port) const override { addressOf (getsockname, sock, ip, port); }
        socket_t socket() const override { return sock; }

    private:
        /** Polls in short slices, so that a stop is seen at once. */
        bool wait (short events, Clock::time_point until) const
        {
            for (;;)
            {
                const auto left = std::chrono::ceil<milliseconds> (until - Clock::now());

                if (stopping() || left.count() <= 0)
                    return false;

                pollfd entry { sock, events, 0 };
                const auto ready = poll (&entry, 1, (int) std::min<milliseconds::rep> (left.count(), 100));

                if (ready > 0)
                    return true;

                if (ready < 0 && errno != EINTR)
                    return false;
            }
        }

        socket_t sock;
        Clock::duration readTime, writeTime;
        std::function<bool()> stopping;
        Clock::time_point deadline = Clock::now();
        std::array<char, 4096> buffer {};
        size_t begin = 0, end = 0;
        bool late = false;
    };
}

Listener::Listener()
{
    new_task_queue = [] { return new httplib::ThreadPool (maxConnections); };

    // For the listening socket; each accepted one gets it too, as not every system copies it.
    set_tcp_nodelay (true);
}

int Listener::bindLoopback (int port)
{
    const auto bound = port == 0 ? bind_to_any_port ("127.0.0.1") : (bind_to_port ("127.0.0.1", port) ? port : -1);

    // httplib listens with a backlog of 5: a burst of connections beyond it would wait for the
    // clients' retries, a second or more, and a request sent meanwhile could miss its time.
    if (bound > 0)
        ::listen (svr_sock_.load(), SOMAXCONN);

    return bound;
}

bool Listener::process_and_close_socket (socket_t sock)
{
    int on = 1;
    setsockopt (sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));

    using std::chrono::seconds;
    using std::chrono::microseconds;
    Connection connection (sock, seconds (read_timeout_sec_) + microseconds (read_timeout_usec_),
                           seconds (write_timeout_sec_) + microseconds (write_timeout_usec_),
                           [this] { return svr_sock_ == INVALID_SOCKET; });

    // Ranges are the handlers' to read: httplib would cut any answer to them, JSON included.
    const auto prepare = [] (httplib::Request& request) { request.ranges.clear(); };
    auto served = false;

    for (auto count = keep_alive_max_count_; count > 0 && connection.awaitRequest (seconds (keep_alive_timeout_sec_)); --count)
    {
        auto closed = false;
        served = process_request (connection, count == 1, closed, prepare);

        if (! served || closed || connection.isLate())
            break;
    }

    ::shutdown (sock, SHUT_RDWR);
    ::close (sock);
    return served;
}

} // namespace devserver
