#pragma once

#include <httplib.h>

namespace devserver
{

/** httplib's server with its connections served here, so that no client can hold one: at most
    `maxConnections` are served at once (more wait for a free one); a request (line, headers and
    body) must arrive within the read time-out counted from its first byte, not per read, so
    dribbled header lines run out of time; every write must go through within the write
    time-out; a stop ends waiting reads and writes at once. Every socket has TCP_NODELAY. */
class Listener : public httplib::Server
{
public:
    static constexpr int maxConnections = 64;

    Listener();

    /** Binds a port of 127.0.0.1, any free one for 0; the port bound, or -1. */
    int bindLoopback (int port);

private:
    bool process_and_close_socket (socket_t sock) override;
};

} // namespace devserver
