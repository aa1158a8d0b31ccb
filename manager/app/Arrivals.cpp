#include "Arrivals.h"
#include "Errors.h"
#include "Download.h"
#include "Installed.h"
#include "PackageCache.h"
#include "PackageRebuild.h"
#include "platform/FileTree.h"
#include <thread>

namespace manager
{

namespace
{
juce::String platformSegment (const Paths& paths)
{
    return paths.platform == Paths::windows ? "windows" : "mac";
}

/** How many packages of a batch download at once, all from the same origin. */
constexpr size_t downloadsAtOnce = 4;

/** How often the batch looks for a stop while its downloads and unpacking run. */
constexpr int stopCheckMs = 20;

/** The kept package of the item's version when the item may take it before the server and one
    verifies; checked as a download is, and with no network. */
std::optional<Fetched> verifiedKept (const Paths& paths, const Plugin& plugin, const Item& item, size_t position,
                                     Reporter& report)
{
    if (item.from != fromKeptOrServer)
        return std::nullopt;

    report (plugin.id, phases::verifying, position, 0, 0);
    const auto kept = verifiedPackage (paths, plugin.id, item.version);

    if (! kept.has_value())
        return std::nullopt;

    return Fetched { plugin.id, *kept, {}, true };
}

/** The package the item names as the one before it, else the cache's of the version installed
    now when it is another than the one asked for, checked whole. */
std::optional<juce::File> previousPackage (const Paths& paths, const Plugin& plugin, const Item& item)
{
    if (item.previous != juce::File())
        return item.previous;

    const auto installed = installedVersions (paths)[juce::Identifier (plugin.id)].toString();

    if (installed.isEmpty() || installed == item.version)
        return std::nullopt;

    return verifiedPackage (paths, plugin.id, installed);
}

/** The package made from the kept one of the version before where there is one (and no part of
    a whole download waits to go on), else downloaded whole; also when the rebuild cannot be
    trusted, which leaves one line in the log. */
juce::String rebuildOrDownload (const Paths& paths, const juce::String& url, const juce::String& token, const Plugin& plugin,
                                const Item& item, const juce::File& package, Received& received,
                                const DownloadControl& control, const Resumption& resumption)
{
    if (const auto previous = canResume (package) ? std::nullopt : previousPackage (paths, plugin, item))
    {
        const auto rebuild = rebuildPackage (url, token, *previous, package, received, control, resumption.pausesMs);

        if (! rebuild.wholeInstead)
            return rebuild.problem;

        juce::Logger::writeToLog (plugin.id + ": downloading the whole package, as it could not be made from the kept one: "
                                  + rebuild.why);
    }

    return downloadResuming (url, token, package, received, control, resumption);
}

/** Downloads and verifies one package; on failure nothing of it is left but a part kept for
    resume. */
juce::String download (const Paths& paths, const juce::String& origin, const juce::String& token,
                    const Plugin& plugin, const Item& item, size_t position, Fetched& fetched,
                    Reporter& report, const Stopper& stopper, const std::vector<int>& pausesMs,
                    const StallLimits& stall)
{
    const auto package = packageFile (paths, plugin, item.version);
    Received received;
    DownloadControl control;
    control.cancel = &stopper.stop;
    control.knownSize = item.size;
    control.keepWhenStopped = &stopper.keep;
    juce::int64 arrived = 0, length = 0;
    control.progress = [&] (juce::int64 done, juce::int64 total)
    {
        arrived = done;
        length = total;
        report (plugin.id, phases::downloading, position, done, total);
    };
    control.stall = stall;
    control.stall.waiting = [&] (int quietMs, int limitMs)
    {
        report.stalled (plugin.id, position, arrived, length, quietMs, limitMs);
    };

    Resumption resumption;
    resumption.pausesMs = pausesMs;
    resumption.waiting = [&] (int attempt, int attempts, juce::int64 kept, juce::int64 total)
    {
        report.resuming (plugin.id, position, attempt, attempts, pausesMs[(size_t) attempt - 1], kept, total);
    };

    report (plugin.id, phases::downloading, position, 0, 0);
    const auto url = origin + "/v1/download/" + plugin.id + "/" + platformSegment (paths);

    if (auto problem = rebuildOrDownload (paths, url, token, plugin, item, package, received, control, resumption);
        problem.isNotEmpty())
        return problem;

    const auto size = package.getSize();
    report (plugin.id, phases::verifying, position, size, size);

    if (! isDigestClaim (received.claim) || ! received.sha256.equalsIgnoreCase (received.claim))
    {
        package.deleteFile();
        return errors::corruptDownload;
    }

    fetched = { plugin.id, package, received.sha256 };
    return {};
}

/** The item's package from the cache or the server, as the item asks. */
juce::String fetch (const Paths& paths, const juce::String& origin, const juce::String& token,
                    const Plugin& plugin, const Item& item, size_t position, Fetched& fetched,
                    Reporter& report, const Stopper& stopper, const std::vector<int>& pausesMs,
                    const StallLimits& stall)
{
    if (const auto kept = verifiedKept (paths, plugin, item, position, report))
    {
        fetched = *kept;
        return {};
    }

    return download (paths, origin, token, plugin, item, position, fetched, report, stopper, pausesMs, stall);
}
} // namespace

juce::String safeVersion (const juce::String& version)
{
    return version.retainCharacters ("0123456789.");
}

juce::File packageFile (const Paths& paths, const Plugin& plugin, const juce::String& version)
{
    return downloadsFolder (paths).getChildFile (plugin.id + "-" + safeVersion (version) + ".zip");
}

//==============================================================================
Reporter::Reporter (const ProgressSink& s, size_t itemCount)
    : sink (s), count ((int) itemCount), pacers (itemCount), sizes (itemCount)
{
}

void Reporter::operator() (const juce::String& plugin, const char* phase, size_t position,
                           juce::int64 done, juce::int64 total)
{
    if (! sink)
        return;

    const std::lock_guard<std::mutex> guard (lock);
    tell (plugin, phase, position, done, total);
}

void Reporter::resuming (const juce::String& plugin, size_t position, int attempt, int attempts, int pauseMs,
                         juce::int64 kept, juce::int64 total)
{
    if (! sink)
        return;

    const std::lock_guard<std::mutex> guard (lock);
    pacers[position].due (plugin, phases::resuming, kept, total);
    sink ({ plugin, phases::resuming, kept, total, (int) position + 1, count, attempt, attempts, pauseMs, 0, 0, {} });
}

void Reporter::stalled (const juce::String& plugin, size_t position, juce::int64 done, juce::int64 total,
                        int quietMs, int limitMs)
{
    if (! sink)
        return;

    const std::lock_guard<std::mutex> guard (lock);
    pacers[position].due (plugin, phases::stalled, done, total);
    sink ({ plugin, phases::stalled, done, total, (int) position + 1, count, 0, 0, 0, quietMs, limitMs, {} });
}

void Reporter::failed (const juce::String& plugin, size_t position, const juce::String& problem)
{
    if (! sink)
        return;

    const std::lock_guard<std::mutex> guard (lock);
    sink ({ plugin, phases::failed, 0, 0, (int) position + 1, count, 0, 0, 0, 0, 0, problem });
}

void Reporter::step (const Fetched& package, const char* phase, size_t position)
{
    if (! sink)
        return;

    const std::lock_guard<std::mutex> guard (lock);

    if (package.zip.existsAsFile())
        sizes[position] = package.zip.getSize();

    tell (package.id, phase, position, sizes[position], sizes[position]);
}

void Reporter::tell (const juce::String& plugin, const char* phase, size_t position, juce::int64 done, juce::int64 total)
{
    if (pacers[position].due (plugin, phase, done, total))
        sink ({ plugin, phase, done, total, (int) position + 1, count, 0, 0, 0, 0, 0, {} });
}

//==============================================================================
Arrivals::Arrivals (const Paths& p, const juce::String& o, const juce::String& t, std::vector<const Plugin*> ps,
                    const std::vector<Item>& i, const std::vector<int>& pauses, const StallLimits& s, Reporter& r)
    : paths (p), origin (o), token (t), plugins (std::move (ps)), items (i), resumePausesMs (pauses), stall (s),
      report (r), stoppers (i.size()), fetched (i.size()), unpackedPackages (i.size()), problems (i.size()), ready (i.size()),
      checks (i.size(), Check::none), keptRecords (i.size())
{
}

juce::String Arrivals::run (const CancelScope& cancel, std::optional<BatchFolder>* batch)
{
    if (cancel.cancelled())
        return errors::cancelled;

    closing = cancel.closing();
    unpacksHere = batch != nullptr;
    std::vector<std::thread> threads;
    const auto downloaders = std::min (downloadsAtOnce, items.size());

    for (size_t i = 0; i < downloaders; ++i)
        threads.emplace_back ([this] { downloadWhileAny(); ended(); });

    if (batch != nullptr)
        threads.emplace_back ([this, batch] { unpackAsTheyArrive (*batch); ended(); });

    watchForStop (cancel, threads.size());

    for (auto& thread : threads)
        thread.join();

    // What arrived after the batch stopped, before its turn to be unpacked, goes too.
    for (size_t i = 0; i < fetched.size(); ++i)
        if (fetched[i].zip != juce::File() && ! ready[i])
        {
            deletePackage (fetched[i]);
            fetched[i] = {};
        }

    return failure;
}

std::vector<std::pair<size_t, Fetched>> Arrivals::packages() const
{
    std::vector<std::pair<size_t, Fetched>> all;

    for (size_t i = 0; i < fetched.size(); ++i)
        if (fetched[i].zip != juce::File())
            all.push_back ({ i, fetched[i] });

    return all;
}

std::vector<juce::String> Arrivals::outcomes() const
{
    auto all = problems;

    // Not asked for, or stopped on the way, because the whole batch stopped.
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].isEmpty() && fetched[i].zip == juce::File())
            all[i] = failure.isNotEmpty() ? failure : juce::String (errors::cancelled);

    return all;
}

void Arrivals::downloadWhileAny()
{
    while (const auto position = nextToDownload())
    {
        if (items[*position].from == fromKept)
        {
            arriveKept (*position);
            continue;
        }

        Fetched package;
        const auto problem = fetch (paths, origin, token, *plugins[*position], items[*position], *position,
                                    package, report, stoppers[*position], resumePausesMs, stall);
        const std::lock_guard<std::mutex> guard (lock);

        // A package that arrives after the batch failed is deleted with the rest.
        if (problem.isEmpty())
            fetched[*position] = package;

        // Kept after placing: its bytes start on their way to the disk now, while it is
        // unpacked, rather than all in the flush before placing.
        if (problem.isEmpty() && keepsPackages)
            startWritingOut (package.zip);

        if (problem.isNotEmpty())
            failAt (*position, problem);
        else if (unpacksHere)
            arrived.push_back (*position);
        else
            ready[*position] = true;

        ++downloadsEnded;
        changed.notify_all();
    }
}

/** An item that comes from the package cache alone: handed to the unpacking at once and read
    whole meanwhile, so that its check costs no time of its own; nothing of it is placed unless
    the check passed (see `passedItsCheck`). */
void Arrivals::arriveKept (size_t position)
{
    const auto& plugin = *plugins[position];
    report (plugin.id, phases::verifying, position, 0, 0);
    const auto kept = keptPackage (paths, plugin.id, items[position].version);
    // Where nothing unpacks here the check comes first.
    const auto checkedFirst = kept.has_value() && ! unpacksHere && ! verifyKept (paths, *kept);

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (! kept.has_value() || checkedFirst)
        {
            failAt (position, errors::notKept);
            ++downloadsEnded;
            changed.notify_all();
            return;
        }

        fetched[position] = { plugin.id, kept->file, kept->sha256, true };
        keptRecords[position] = *kept;
        checks[position] = unpacksHere ? Check::pending : Check::passed;

        if (unpacksHere)
            arrived.push_back (position);
        else
            ready[position] = true;

        changed.notify_all();
    }

    // One that fails is deleted once its unpacking has let go of it.
    const auto passed = ! unpacksHere || verifyKept (paths, *kept, false);
    const std::lock_guard<std::mutex> guard (lock);
    checks[position] = passed ? Check::passed : Check::failed;
    ++downloadsEnded;
    changed.notify_all();
}

bool Arrivals::passedItsCheck (size_t position)
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [&] { return checks[position] != Check::pending; });
    return checks[position] != Check::failed;
}

std::optional<size_t> Arrivals::nextToDownload()
{
    const std::lock_guard<std::mutex> guard (lock);

    if (stopping || started == items.size())
        return std::nullopt;

    return started++;
}

void Arrivals::unpackAsTheyArrive (std::optional<BatchFolder>& batch)
{
    while (const auto position = nextToUnpack())
    {
        const auto& package = fetched[*position];
        report.step (package, phases::unpacking, *position);

        if (! batch.has_value())
            batch.emplace (stagingFolder (paths));

        // A close stops the unpack under way; the page's own stop lets it finish.
        UnpackControl unpacking;
        unpacking.cancel = closing;
        // A kept package's refusal is said only where its check passed: one that failed has said
        // why in a line of its own.
        juce::String refusal;

        if (package.kept)
            unpacking.explain = [&refusal] (const juce::String& reason) { refusal = reason; };

        auto problem = batch->isValid() ? unpack (paths, package, batch->handle(), unpackedPackages[*position], unpacking)
                                        : juce::String (errors::installFailed);

        // A kept package read whole while it was unpacked: what came of one that failed goes.
        if (! passedItsCheck (*position))
        {
            if (problem.isEmpty())
                batch->handle().remove (package.id);

            forgetKept (paths, *keptRecords[*position]);
            problem = errors::notKept;
        }
        else if (refusal.isNotEmpty())
        {
            juce::Logger::writeToLog (refusal);
        }

        if (problem.isNotEmpty())
        {
            const std::lock_guard<std::mutex> guard (lock);
            discard (*position, problem);

            if (problem == errors::cancelled)
                return;

            continue;
        }

        report.step (package, phases::unpacked, *position);

        {
            const std::lock_guard<std::mutex> guard (lock);
            ready[*position] = true;
        }

        // Done with unless it is kept: deleted now, its bytes need not go to disk with the flush
        // before placing.
        if (! keepsPackages)
            deletePackage (package);

        // While the rest still arrive the disk has time: what is unpacked starts on its way
        // there, and the flush before placing has less left.
        if (stillDownloading())
            startWritingOut (batch->folder().getChildFile (package.id));
    }
}

bool Arrivals::stillDownloading()
{
    const std::lock_guard<std::mutex> guard (lock);
    return downloadsEnded < items.size();
}

/** The next package that arrived; nothing once all have been handed out or the batch stops. What
    arrived before an ended session stopped the rest is still unpacked, to be placed. */
std::optional<size_t> Arrivals::nextToUnpack()
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this] { return stopping || ! arrived.empty() || downloadsEnded >= items.size(); });

    if ((stopping && failure == errors::cancelled) || arrived.empty())
        return std::nullopt;

    const auto position = arrived.front();
    arrived.pop_front();
    return position;
}

void Arrivals::ended()
{
    const std::lock_guard<std::mutex> guard (lock);
    ++threadsEnded;
    changed.notify_all();
}

/** Waits for every thread, and passes a stop or a pause of the person's on to the downloads at
    once; a pause keeps what they received. */
void Arrivals::watchForStop (const CancelScope& cancel, size_t threads)
{
    std::unique_lock<std::mutex> guard (lock);

    while (threadsEnded < threads)
    {
        if (cancel.cancelled())
            failWith (errors::cancelled, false);
        else if (cancel.pauseAsked())
            failWith (errors::paused, true);

        changed.wait_for (guard, std::chrono::milliseconds (stopCheckMs));
    }
}

/** Called under the lock: an item's own failure, told with its code. The others go on, unless
    the session has ended (they would fail the same way) or the batch is stopping (a download
    stopped on the way is not a failure of its own). */
void Arrivals::failAt (size_t position, const juce::String& problem)
{
    if (problem == errors::cancelled)
    {
        failWith (problem, true);
        return;
    }

    problems[position] = problem;
    report.failed (plugins[position]->id, position, problem);

    if (problem == errors::unauthorized)
        failWith (problem, true);
}

/** Called under the lock: a package that arrived but could not be unpacked goes with its item's
    failure; a close stops the batch. */
void Arrivals::discard (size_t position, const juce::String& problem)
{
    deletePackage (fetched[position]);
    fetched[position] = {};
    failAt (position, problem);
}

/** Called under the lock; the first failure is the batch's answer. */
void Arrivals::failWith (const juce::String& problem, bool keepWhatArrived)
{
    if (failure.isEmpty())
        failure = problem;

    if (stopping)
    {
        // A stop of the person's after a failure keeps nothing either.
        if (! keepWhatArrived)
            for (auto& stopper : stoppers)
                stopper.keep = false;

        return;
    }

    stopping = true;

    // Downloads that have not started yet count as ended.
    downloadsEnded += items.size() - started;
    started = items.size();

    for (auto& stopper : stoppers)
    {
        stopper.keep = keepWhatArrived;
        stopper.stop = true;
    }

    changed.notify_all();
}

} // namespace manager
