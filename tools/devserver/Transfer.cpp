#include "Transfer.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace devserver
{

namespace
{
    struct Span
    {
        std::uint64_t first = 0;
        std::uint64_t length = 0;
        int status = 200;
    };

    bool isDigits (const std::string& text)
    {
        return ! text.empty() && text.size() <= 18
            && std::all_of (text.begin(), text.end(), [] (char c) { return c >= '0' && c <= '9'; });
    }

    Span spanOf (const std::string& range, std::uint64_t size)
    {
        const Span whole { 0, size, 200 };
        const std::string prefix = "bytes=";

        if (range.compare (0, prefix.size(), prefix) != 0 || range.find (',') != std::string::npos)
            return whole;

        const auto bounds = range.substr (prefix.size());
        const auto dash = bounds.find ('-');

        if (dash == std::string::npos)
            return whole;

        const auto from = bounds.substr (0, dash);
        const auto to = bounds.substr (dash + 1);

        if (from.empty())
        {
            if (! isDigits (to) || std::stoull (to) == 0 || size == 0)
                return { 0, 0, 416 };

            const auto suffix = std::min<std::uint64_t> (std::stoull (to), size);
            return { size - suffix, suffix, 206 };
        }

        if (! isDigits (from) || ! (to.empty() || isDigits (to)))
            return whole;

        const auto first = std::stoull (from);
        const auto last = to.empty() ? size - 1 : std::min<std::uint64_t> (std::stoull (to), size - 1);

        if (first >= size || last < first)
            return { 0, 0, 416 };

        return { first, last - first + 1, 206 };
    }

    /** One transfer's pace: its connection's own bucket, then the whole server's. */
    class Pace
    {
    public:
        explicit Pace (Throttle& limits) : throttle (limits) {}

        /** How many of `wanted` bytes may go now; 0 after a short wait when none may. */
        std::size_t allow (std::size_t wanted)
        {
            std::chrono::duration<double> wait {};
            auto n = own.take (wanted, (double) throttle.bytesPerConnection.load(), wait);

            if (n > 0)
            {
                const auto shared = throttle.takeShared (n, wait);
                own.giveBack (n - shared);
                n = shared;
            }

            if (n == 0)
                std::this_thread::sleep_for (std::min<std::chrono::duration<double>> (wait, std::chrono::milliseconds (50)));

            return n;
        }

    private:
        Throttle& throttle;
        Bucket own;
    };
}

std::size_t Bucket::take (std::size_t wanted, double rate, std::chrono::duration<double>& wait)
{
    const auto now = Clock::now();
    const auto seconds = std::chrono::duration<double> (now - last).count();
    last = now;

    if (rate <= 0)
    {
        allowance = 0;
        return wanted;
    }

    allowance = std::min (allowance + seconds * rate, std::max (1.0, rate / 20.0));

    // Whatever trickled in since the last piece would make pieces of a byte or two, each costing
    // the receiver as much as a full one: a piece waits for a hundredth of a second's bytes.
    const auto least = std::min ((double) wanted, std::max (1.0, rate / 100.0));

    if (allowance < least)
    {
        wait = std::chrono::duration<double> ((least - allowance) / rate);
        return 0;
    }

    const auto n = std::min (wanted, (std::size_t) allowance);
    allowance -= (double) n;
    return n;
}

std::size_t Throttle::takeShared (std::size_t wanted, std::chrono::duration<double>& wait)
{
    std::lock_guard<std::mutex> guard (lock);
    return shared.take (wanted, (double) bytesPerSecond.load(), wait);
}

void Transfer::send (const httplib::Request& request, httplib::Response& response, Throttle& throttle) const
{
    const auto size = body->size();
    const auto condition = request.get_header_value ("If-Range");
    const auto stillSame = condition.empty() || condition == etag().toStdString() || condition == sha256.toStdString();
    const auto span = request.has_header ("Range") && stillSame ? spanOf (request.get_header_value ("Range"), size)
                                                                 : Span { 0, size, 200 };

    response.set_header ("ETag", etag().toStdString());
    response.set_header ("Accept-Ranges", "bytes");

    if (span.status == 416)
    {
        response.status = 416;
        response.set_header ("Content-Range", "bytes */" + std::to_string (size));
        return;
    }

    response.status = span.status;

    if (span.status == 206)
        response.set_header ("Content-Range", "bytes " + std::to_string (span.first) + "-"
                                              + std::to_string (span.first + span.length - 1) + "/" + std::to_string (size));

    const auto cut = cutHalfway ? span.length / 2 : cutAfter;
    auto pace = std::make_shared<Pace> (throttle);
    auto from = body;
    const auto first = span.first;

    auto chunk = std::make_shared<std::vector<char>> (256 * 1024);

    response.set_content_provider ((std::size_t) span.length, type.toStdString(),
        [from, first, cut, pace, chunk] (std::size_t offset, std::size_t length, httplib::DataSink& sink)
        {
            if (offset >= cut)
                return false;

            const auto wanted = pace->allow ((std::size_t) std::min<std::uint64_t> ({ length, cut - offset, chunk->size() }));

            if (wanted == 0)
                return true;

            const auto n = from->read (first + offset, chunk->data(), wanted);
            return n > 0 && sink.write (chunk->data(), n);
        });
}

} // namespace devserver
