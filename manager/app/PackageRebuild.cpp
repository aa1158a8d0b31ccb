#include "PackageRebuild.h"
#include "Archive.h"
#include "Errors.h"
#include "HttpGet.h"
#include "platform/FileKinds.h"
#include "platform/FileTree.h"
#include "platform/OwnFile.h"
#include "platform/Sha256.h"
#include "platform/Volumes.h"
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace manager
{

namespace
{
constexpr juce::uint32 localSignature = 0x04034b50;
constexpr juce::int64 localHeaderSize = 30;
constexpr juce::uint16 zip64FieldId = 0x0001;

// The first look at the tail: the end records and, for a package of a few thousand entries, its
// whole directory. A larger directory is asked for in a second request.
constexpr juce::int64 firstTail = 256 << 10;

// As much directory as the archive reader takes, and its end records.
constexpr juce::int64 tailLimit = (64 << 20) + (1 << 17);

// Bytes between two fetched ranges that are fetched too rather than asking twice.
constexpr juce::int64 joinGap = 16 << 10;

// A range is split into pieces of at most this, so that several connections share a large one.
constexpr juce::int64 pieceLimit = 16 << 20;

constexpr size_t rangesAtOnce = 4;
constexpr size_t copyBlock = 1 << 20;
constexpr int progressEveryMs = 50;

juce::uint16 read16 (const juce::uint8* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }
juce::uint32 read32 (const juce::uint8* p) { return (juce::uint32) read16 (p) | ((juce::uint32) read16 (p + 2) << 16); }

void write16 (juce::uint8* p, juce::uint16 value)
{
    p[0] = (juce::uint8) (value & 0xff);
    p[1] = (juce::uint8) (value >> 8);
}

bool isSet (const std::atomic<bool>* flag)
{
    return flag != nullptr && flag->load();
}

/** An archive of which only the bytes from `start` on are at hand, read at the archive's own
    positions; a read before them fails, and the earliest such position is remembered. */
class TailStream final : public juce::InputStream
{
public:
    TailStream (const juce::MemoryBlock& tailBytes, juce::int64 tailStart, juce::int64 archiveSize)
        : bytes (tailBytes), start (tailStart), size (archiveSize)
    {
    }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, size, newPosition);
        return true;
    }

    int read (void* destination, int count) override
    {
        if (position < start)
        {
            wanted = std::min (wanted, position);
            return 0;
        }

        const auto n = (int) std::min ((juce::int64) count, size - position);
        std::memcpy (destination, static_cast<const char*> (bytes.getData()) + (position - start), (size_t) n);
        position += n;
        return n;
    }

    /** The earliest position read that was not at hand, or -1. */
    juce::int64 firstMissing() const { return wanted == std::numeric_limits<juce::int64>::max() ? -1 : wanted; }

private:
    const juce::MemoryBlock& bytes;
    const juce::int64 start, size;
    juce::int64 position = 0;
    juce::int64 wanted = std::numeric_limits<juce::int64>::max();
};

/** One stretch of the new package and where its bytes come from. */
struct Segment
{
    enum Source { network, kept, made };

    juce::int64 offset = 0, length = 0;
    Source source = network;
    juce::int64 from = 0;       // where in the kept package, for `kept`
    juce::MemoryBlock bytes;    // for `made`: a local header made again

    static Segment fetched (juce::int64 offset, juce::int64 length) { return { offset, length, network, 0, {} }; }
    static Segment copied (juce::int64 offset, juce::int64 length, juce::int64 from) { return { offset, length, kept, from, {} }; }
    static Segment madeOf (juce::int64 offset, juce::MemoryBlock header)
    {
        const auto length = (juce::int64) header.getSize();
        return { offset, length, made, 0, std::move (header) };
    }
};

/** What the tail's answer said of the entity: its size, its claim and what names it. */
struct Entity
{
    juce::int64 size = 0;
    juce::String claim, validator;
};

/** One range's answer, written where it belongs in the new package as it arrives. The answer
    must be the range asked for, of the entity the tail came from. */
class RangeAnswer final : public HttpAnswer
{
public:
    RangeAnswer (juce::int64 rangeFirst, juce::int64 rangeLast, const Entity& of, PositionalWriter* target,
                 juce::MemoryBlock* memory, std::atomic<juce::int64>& counter)
        : first (rangeFirst), last (rangeLast), entity (of), file (target), held (memory), fetched (counter)
    {
    }

    bool head (const HttpHead& answer) override
    {
        status = answer.status;
        headOk = false;

        if (answer.status != 206)
            return false;

        const auto range = contentRangeOf (answer.header ("Content-Range"));
        const auto validator = validatorOf (answer);
        const auto claim = answer.header ("x-sha256");

        // Asked without a known entity (the tail), the answer states what it is.
        if (entity.size == 0)
        {
            stated = { range.total, claim, validator };
            headOk = range.last == range.total - 1 && range.first >= 0 && range.first <= range.last
                  && range.last - range.first < firstTail;
            first = range.first;
            last = range.last;
        }
        else
        {
            headOk = range.first == first + received && range.last == last && range.total == entity.size
                  && validator == entity.validator && (claim.isEmpty() || claim == entity.claim);
        }

        return headOk;
    }

    bool body (const char* data, size_t size) override
    {
        const auto at = first + received;

        if (at + (juce::int64) size > last + 1)
            return false;

        if (file != nullptr && ! file->writeAt (at, data, size))
            return writeFailed = true, false;

        if (held != nullptr)
            held->append (data, size);

        received += (juce::int64) size;
        fetched += (juce::int64) size;
        return true;
    }

    bool complete() const { return first + received == last + 1; }

    int status = 0;
    bool headOk = false, writeFailed = false;
    juce::int64 first, last, received = 0;
    Entity stated;

private:
    const Entity& entity;
    PositionalWriter* file;
    juce::MemoryBlock* held;
    std::atomic<juce::int64>& fetched;
};

/** The extra fields of a central record without its Zip64 field, whose offset moves with the
    entry; the sizes it holds are compared on their own. */
juce::MemoryBlock withoutZip64 (const juce::MemoryBlock& extra)
{
    juce::MemoryBlock rest;
    const auto* p = static_cast<const juce::uint8*> (extra.getData());
    size_t at = 0;

    while (at + 4 <= extra.getSize())
    {
        const auto length = (size_t) read16 (p + at + 2);

        if (read16 (p + at) != zip64FieldId)
            rest.append (p + at, std::min (4 + length, extra.getSize() - at));

        at += 4 + length;
    }

    return rest;
}

bool sameEntry (const DirectoryRecord& a, const DirectoryRecord& b)
{
    return a.name == b.name && a.crc == b.crc && a.compressedSize == b.compressedSize && a.size == b.size
        && a.method == b.method && a.flags == b.flags;
}

/** The new entry's local header, made from the kept one of the same entry: each field its central
    record moved (version needed, time, date) moves with it where the kept header carried its
    own record's value, and stays where both records agree. Nothing when the extra fields
    differ, or a field moved that the kept header did not carry from its record. */
std::optional<juce::MemoryBlock> madeHeader (const DirectoryRecord& now, const DirectoryRecord& before,
                                             const juce::MemoryBlock& keptHeader)
{
    if (withoutZip64 (now.extra) != withoutZip64 (before.extra))
        return std::nullopt;

    auto header = keptHeader;
    auto* p = static_cast<juce::uint8*> (header.getData());
    const struct { int at; juce::uint16 before, now; } fields[] {
        { 4, before.versionNeeded, now.versionNeeded },
        { 10, before.time, now.time },
        { 12, before.date, now.date },
    };

    for (const auto& field : fields)
    {
        if (field.before == field.now)
            continue;

        if (read16 (p + field.at) != field.before)
            return std::nullopt;

        write16 (p + field.at, field.now);
    }

    return header;
}

/** Each record's local header offset and where its record ends (the next one's header or the
    directory), in the order of the file; nothing when they overlap or leave a gap at the start. */
std::optional<std::vector<std::pair<size_t, juce::int64>>> recordEnds (const ArchiveDirectory& directory)
{
    std::vector<size_t> order (directory.records.size());

    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;

    std::sort (order.begin(), order.end(), [&] (size_t a, size_t b) { return directory.records[a].offset < directory.records[b].offset; });
    std::vector<std::pair<size_t, juce::int64>> ends;

    for (size_t i = 0; i < order.size(); ++i)
    {
        const auto begin = (juce::int64) directory.records[order[i]].offset;
        const auto end = i + 1 < order.size() ? (juce::int64) directory.records[order[i + 1]].offset : directory.start;

        if ((i == 0 && begin != 0) || end <= begin)
            return std::nullopt;

        ends.push_back ({ order[i], end });
    }

    return ends;
}

/** The kept package: its directory, each record's span and local header, read on demand. */
class KeptArchive
{
public:
    explicit KeptArchive (const juce::File& file) : in (file)
    {
        if (in.failedToOpen() || ! isRegularFile (file))
        {
            directory.problem = "the kept package cannot be read";
            return;
        }

        directory = readDirectory (in, in.getTotalLength());

        if (directory.problem.isNotEmpty())
            return;

        const auto ends = recordEnds (directory);

        if (! ends.has_value())
        {
            directory.problem = "the kept package's entries overlap";
            return;
        }

        for (const auto& [index, end] : *ends)
            byName[directory.records[index].name.toString()] = { index, end };
    }

    juce::String problem() const { return directory.problem; }

    /** The kept record of the same entry, and where its record ends. */
    std::optional<std::pair<const DirectoryRecord*, juce::int64>> match (const DirectoryRecord& record) const
    {
        const auto found = byName.find (record.name.toString());

        if (found == byName.end() || ! sameEntry (directory.records[found->second.first], record))
            return std::nullopt;

        return std::make_pair (&directory.records[found->second.first], found->second.second);
    }

    /** The local header of a record, read whole. */
    std::optional<juce::MemoryBlock> localHeader (const DirectoryRecord& record)
    {
        juce::uint8 fixed[localHeaderSize];

        if (! in.setPosition ((juce::int64) record.offset) || in.read (fixed, sizeof (fixed)) != (int) sizeof (fixed)
            || read32 (fixed) != localSignature)
            return std::nullopt;

        const auto rest = (size_t) read16 (fixed + 26) + read16 (fixed + 28);
        juce::MemoryBlock header (fixed, sizeof (fixed));
        header.setSize (sizeof (fixed) + rest);

        if (in.read (static_cast<char*> (header.getData()) + sizeof (fixed), (int) rest) != (int) rest)
            return std::nullopt;

        return header;
    }

    /** Copies `length` bytes from `from` into `out` at `at`, in blocks, `between` called after each. */
    bool copy (juce::int64 from, juce::int64 length, PositionalWriter& out, juce::int64 at, const std::function<bool()>& between)
    {
        std::vector<char> block (copyBlock);

        if (! in.setPosition (from))
            return false;

        for (juce::int64 done = 0; done < length;)
        {
            const auto n = (int) std::min ((juce::int64) block.size(), length - done);

            if (in.read (block.data(), n) != n || ! out.writeAt (at + done, block.data(), (size_t) n))
                return false;

            done += n;

            if (! between())
                return false;
        }

        return true;
    }

private:
    juce::FileInputStream in;
    ArchiveDirectory directory;
    std::map<juce::String, std::pair<size_t, juce::int64>> byName;
};

/** The new package's segments, in the file's order: every record of an entry `kept` holds made
    from it where it can be, the rest from the network; the directory and end records last. */
std::vector<Segment> planOf (const ArchiveDirectory& now, const std::vector<std::pair<size_t, juce::int64>>& ends,
                             juce::int64 size, KeptArchive& kept)
{
    std::vector<Segment> plan;

    for (const auto& [index, end] : ends)
    {
        const auto& record = now.records[index];
        const auto offset = (juce::int64) record.offset;
        const auto span = end - offset;
        const auto whole = Segment::fetched (offset, span);
        const auto match = kept.match (record);
        const auto keptHeader = match ? kept.localHeader (*match->first) : std::nullopt;

        if (! keptHeader.has_value())
        {
            plan.push_back (whole);
            continue;
        }

        const auto& [before, keptEnd] = *match;
        const auto keptData = (juce::int64) before->offset + (juce::int64) keptHeader->getSize();
        const auto dataAndAfter = keptEnd - keptData;   // its data and its descriptor, if any
        const auto headerLength = span - dataAndAfter;

        if (dataAndAfter < (juce::int64) before->compressedSize || headerLength < localHeaderSize + (juce::int64) record.name.getSize())
        {
            plan.push_back (whole);
            continue;
        }

        if (auto header = madeHeader (record, *before, *keptHeader); header && (juce::int64) header->getSize() == headerLength)
            plan.push_back (Segment::madeOf (offset, std::move (*header)));
        else
            plan.push_back (Segment::fetched (offset, headerLength));

        plan.push_back (Segment::copied (offset + headerLength, dataAndAfter, keptData));
    }

    plan.push_back (Segment::fetched (now.start, size - now.start));
    return plan;
}

/** Joins network segments that only a few bytes from elsewhere lie between, then splits the
    long ones into pieces several connections can share. */
std::vector<Segment> joined (std::vector<Segment> plan)
{
    std::vector<Segment> out;

    for (size_t i = 0; i < plan.size(); ++i)
    {
        auto& segment = plan[i];
        const auto between = segment.source != Segment::network && segment.length <= joinGap
                          && ! out.empty() && out.back().source == Segment::network
                          && i + 1 < plan.size() && plan[i + 1].source == Segment::network;

        if (between || (segment.source == Segment::network && ! out.empty() && out.back().source == Segment::network))
        {
            out.back().length += segment.length;
            continue;
        }

        out.push_back (std::move (segment));
    }

    std::vector<Segment> pieces;

    for (auto& segment : out)
    {
        if (segment.source != Segment::network)
        {
            pieces.push_back (std::move (segment));
            continue;
        }

        for (juce::int64 at = 0; at < segment.length; at += pieceLimit)
            pieces.push_back (Segment::fetched (segment.offset + at, std::min (pieceLimit, segment.length - at)));
    }

    return pieces;
}

/** Waits `ms`, looking at `stop` often; false when it was set. */
bool pauseUnless (int ms, const std::atomic<bool>& stop)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (stop)
            return false;

        juce::Thread::sleep (20);
    }

    return ! stop;
}

/** The whole rebuild of one package, its requests and its threads. */
class Rebuild
{
public:
    Rebuild (const juce::String& u, const juce::String& t, const juce::File& k, const juce::File& d,
             const DownloadControl& c, const std::vector<int>& p)
        : url (u), token (t), keptFile (k), destination (d), part (d.getSiblingFile (d.getFileName() + ".part")),
          control (c), pausesMs (p)
    {
        stall = control.stall;
        stall.waiting = nullptr;   // told from several threads at once otherwise
    }

    RebuildOutcome run (Received& received)
    {
        auto outcome = attempt (received);
        outcome.figures = { fetched.load(), copied, made, requests.load() };

        if (! outcome.rebuilt())
            removePartialOf (destination);

        return outcome;
    }

private:
    RebuildOutcome attempt (Received& received)
    {
        if (isSet (control.cancel))
            return ended (errors::cancelled);

        report (0);
        KeptArchive kept (keptFile);

        if (kept.problem().isNotEmpty())
            return instead (kept.problem());

        juce::MemoryBlock tail;
        juce::int64 tailStart = 0;

        if (auto problem = fetchTail (tail, tailStart); ! problem.rebuilt())
            return problem;

        ArchiveDirectory now;

        if (auto problem = readNewDirectory (tail, tailStart, now); ! problem.rebuilt())
            return problem;

        const auto ends = recordEnds (now);

        if (! ends.has_value())
            return instead ("the new package's entries overlap");

        auto plan = joined (planOf (now, *ends, entity.size, kept));
        total = fetched;

        for (const auto& segment : plan)
            if (segment.source == Segment::network)
                total += std::max ((juce::int64) 0, std::min (segment.offset + segment.length, tailStart) - segment.offset);

        if (! destination.getParentDirectory().createDirectory() || ! isOwnFolder (part.getParentDirectory()))
            return ended (errors::installFailed);

        if (entity.size > bytesFreeFor (part.getParentDirectory()))
            return ended (errors::noSpace);

        removePartialOf (destination);
        PositionalWriter out (part);

        if (! out.wasOk())
            return ended (errors::installFailed);

        if (auto problem = write (plan, tail, tailStart, kept, out); ! problem.rebuilt())
            return problem;

        const auto sha256 = sha256OfFile (part);

        if (! sha256.equalsIgnoreCase (entity.claim))
            return instead ("the rebuilt package's SHA-256 is not the server's");

        if (! renameEntry (part, destination))
            return ended (errors::installFailed);

        report (fetched);
        received = { entity.claim, sha256.toLowerCase() };
        return {};
    }

    static RebuildOutcome instead (const juce::String& why)
    {
        RebuildOutcome outcome;
        outcome.wholeInstead = true;
        outcome.why = why;
        return outcome;
    }

    static RebuildOutcome ended (const juce::String& code)
    {
        RebuildOutcome outcome;
        outcome.problem = code;
        return outcome;
    }

    /** An answer that is not the range asked for. One the whole download would get as well (an
        ended session, a package not there now, a failing server) ends the item with its code;
        any other (the whole body, another range or entity) leaves the package to that download. */
    static RebuildOutcome refusedAnswer (int status)
    {
        if (status == 401 || status == 404 || status >= 500)
            return ended (problemOfStatus (status));

        return instead (status == 0 ? juce::String ("the answer ended before its head")
                                    : "the server answered a range with " + juce::String (status)
                                          + (status == 206 ? " of another range or entity" : ""));
    }

    /** What stops a request made on this thread before the ranges run. */
    const std::atomic<bool>& stopFlag() const { return control.cancel != nullptr ? *control.cancel : halt; }

    /** The tail, from which the entity's size, claim and validator are learnt too. */
    RebuildOutcome fetchTail (juce::MemoryBlock& tail, juce::int64& tailStart)
    {
        const Entity unknown;
        RangeAnswer answer (0, 0, unknown, nullptr, &tail, fetched);
        ++requests;
        const auto ending = httpGet (url, token, { "Range: bytes=-" + juce::String (firstTail) }, answer, control.cancel, stall);

        if (ending == HttpEnding::cancelled)
            return ended (errors::cancelled);

        if (ending == HttpEnding::unreachable)
            return ended (errors::network);

        if (! answer.headOk)
            return refusedAnswer (answer.status);

        entity = answer.stated;
        tailStart = answer.first;

        if (! isDigestClaim (entity.claim) || entity.validator.isEmpty())
            return instead ("the server's answer names no digest or validator");

        // A tail the network cut goes on, as any range does, from what arrived.
        if (! answer.complete())
            return fetchInto (answer.first + answer.received, answer.last, nullptr, &tail, stopFlag());

        return {};
    }

    /** The new directory, asking for the bytes before the tail it turns out to need. */
    RebuildOutcome readNewDirectory (juce::MemoryBlock& tail, juce::int64& tailStart, ArchiveDirectory& now)
    {
        for (;;)
        {
            TailStream stream (tail, tailStart, entity.size);
            now = readDirectory (stream, entity.size);
            const auto missing = stream.firstMissing();

            if (now.problem.isEmpty())
                return {};

            if (missing < 0 || entity.size - missing > tailLimit)
                return instead ("the new package's directory: " + now.problem);

            juce::MemoryBlock before;

            if (auto problem = fetchInto (missing, tailStart - 1, nullptr, &before, stopFlag()); ! problem.rebuilt())
                return problem;

            before.append (tail.getData(), tail.getSize());
            tail = std::move (before);
            tailStart = missing;
        }
    }

    /** One range of the entity into the file or memory, asked again for its rest after each
        pause when the network cuts it. */
    RebuildOutcome fetchInto (juce::int64 first, juce::int64 last, PositionalWriter* file, juce::MemoryBlock* memory,
                              const std::atomic<bool>& stop)
    {
        RangeAnswer answer (first, last, entity, file, memory, fetched);

        for (size_t attempt = 0;; ++attempt)
        {
            ++requests;
            const auto ending = httpGet (url, token,
                                         { "Range: bytes=" + juce::String (first + answer.received) + "-" + juce::String (last),
                                           "If-Range: " + entity.validator },
                                         answer, &stop, stall);

            if (ending == HttpEnding::complete && answer.complete())
                return {};

            if (ending == HttpEnding::cancelled || stop)
                return ended (errors::cancelled);

            if (answer.writeFailed)
                return ended (errors::installFailed);

            if (ending == HttpEnding::refused || (ending == HttpEnding::complete && ! answer.headOk))
                return refusedAnswer (answer.status);

            if (ending == HttpEnding::unreachable || attempt >= pausesMs.size())
                return ended (errors::network);

            if (! pauseUnless (pausesMs[attempt], stop))
                return ended (errors::cancelled);
        }
    }

    /** Every segment into the file: the network's on threads of their own, the kept package's and
        the tail's here meanwhile. */
    RebuildOutcome write (const std::vector<Segment>& plan, const juce::MemoryBlock& tail, juce::int64 tailStart,
                          KeptArchive& kept, PositionalWriter& out)
    {
        std::vector<const Segment*> fromNetwork;

        for (const auto& segment : plan)
            if (segment.source == Segment::network && segment.offset < tailStart)
                fromNetwork.push_back (&segment);

        std::atomic<size_t> next { 0 }, finished { 0 };
        std::mutex lock;
        RebuildOutcome failure;
        std::vector<std::thread> threads;

        const auto fail = [&] (RebuildOutcome outcome)
        {
            const std::lock_guard<std::mutex> guard (lock);

            if (failure.rebuilt())
                failure = std::move (outcome);

            halt = true;
        };

        for (size_t i = 0; i < std::min (rangesAtOnce, fromNetwork.size()); ++i)
            threads.emplace_back ([&]
            {
                for (auto n = next++; n < fromNetwork.size() && ! halt; n = next++)
                {
                    const auto& segment = *fromNetwork[n];
                    const auto last = std::min (segment.offset + segment.length, tailStart) - 1;

                    if (auto outcome = fetchInto (segment.offset, last, &out, nullptr, halt); ! outcome.rebuilt())
                        fail (std::move (outcome));
                }

                ++finished;
            });

        const auto goOn = [&] { return keepGoing(); };

        for (const auto& segment : plan)
        {
            if (! goOn())
                break;

            if (! writeHere (segment, tail, tailStart, kept, out, goOn))
            {
                if (! halt)
                    fail (out.wasOk() ? instead ("the kept package cannot be read") : ended (errors::installFailed));

                break;
            }
        }

        while (finished < threads.size() && keepGoing())
            juce::Thread::sleep (progressEveryMs);

        for (auto& thread : threads)
            thread.join();

        if (isSet (control.cancel))
            return ended (errors::cancelled);

        if (! out.wasOk() && failure.rebuilt())
            return ended (errors::installFailed);

        return failure;
    }

    /** A segment whose bytes are at hand: what of it lies in the tail from there, as the server
        sent it; the rest made, or copied from the kept package (the network's the threads fetch). */
    bool writeHere (const Segment& segment, const juce::MemoryBlock& tail, juce::int64 tailStart, KeptArchive& kept,
                    PositionalWriter& out, const std::function<bool()>& between)
    {
        const auto end = segment.offset + segment.length;
        const auto split = juce::jlimit (segment.offset, end, tailStart);

        if (split < end && ! out.writeAt (split, static_cast<const char*> (tail.getData()) + (split - tailStart), (size_t) (end - split)))
            return false;

        const auto before = split - segment.offset;

        if (before == 0 || segment.source == Segment::network)
            return true;

        if (segment.source == Segment::made)
        {
            made += before;
            return out.writeAt (segment.offset, segment.bytes.getData(), (size_t) before);
        }

        copied += before;
        return kept.copy (segment.from, before, out, segment.offset, between);
    }

    /** Tells the bytes that travelled so far and passes a cancel on; false once the rebuild is to
        stop. */
    bool keepGoing()
    {
        if (isSet (control.cancel))
            halt = true;

        if (const auto now = juce::Time::getMillisecondCounter(); now - lastReport >= (juce::uint32) progressEveryMs)
        {
            lastReport = now;
            report (fetched);
        }

        return ! halt;
    }

    void report (juce::int64 done) const
    {
        if (control.progress)
            control.progress (done, total);
    }

    const juce::String& url;
    const juce::String& token;
    const juce::File keptFile, destination, part;
    const DownloadControl& control;
    const std::vector<int>& pausesMs;
    StallLimits stall;
    Entity entity;
    std::atomic<bool> halt { false };
    std::atomic<juce::int64> fetched { 0 };
    std::atomic<int> requests { 0 };
    juce::int64 copied = 0, made = 0, total = 0;
    juce::uint32 lastReport = 0;
};
} // namespace

RebuildOutcome rebuildPackage (const juce::String& url, const juce::String& token, const juce::File& kept,
                               const juce::File& destination, Received& received, const DownloadControl& control,
                               const std::vector<int>& pausesMs)
{
    Rebuild rebuild (url, token, kept, destination, control, pausesMs);
    return rebuild.run (received);
}

} // namespace manager
