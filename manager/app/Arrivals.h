#pragma once

#include "Bundles.h"
#include "Catalogue.h"
#include "HttpGet.h"
#include "PackageCache.h"
#include "Progress.h"
#include "Staging.h"
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace manager
{

/** One requested installation, as the page sends it. */
struct Item
{
    juce::String plugin;
    juce::String version;
    juce::int64 size = 0;   // the package's size when the server's list gives it, else 0

    /** Where the package comes from: the server (""), the package cache only (`fromKept`), or the
        cache when it holds a package of this version that verifies, else the server
        (`fromKeptOrServer`). */
    juce::String from;

    /** The verified package of the version installed now, when one is kept: the new package is
        then made from it with only what changed downloaded. */
    juce::File previous;
};

inline constexpr auto fromKept = "kept";
inline constexpr auto fromKeptOrServer = "kept-or-server";

/** `version` with everything but digits and dots removed; only this goes into a file name. */
juce::String safeVersion (const juce::String& version);

/** Where the package of `plugin` at `version` is downloaded to. */
juce::File packageFile (const Paths& paths, const Plugin& plugin, const juce::String& version);

/** Tells the batch's steps to the caller from any of its threads, one at a time, each item's
    steps paced on their own. */
class Reporter
{
public:
    Reporter (const ProgressSink& sink, size_t itemCount);

    void operator() (const juce::String& plugin, const char* phase, size_t position,
                     juce::int64 done, juce::int64 total);

    /** A cut download about to be asked again; told every time, whatever the pace. */
    void resuming (const juce::String& plugin, size_t position, int attempt, int attempts, int pauseMs,
                   juce::int64 kept, juce::int64 total);

    /** A download that brings nothing for now; told every time (about once a second). */
    void stalled (const juce::String& plugin, size_t position, juce::int64 done, juce::int64 total,
                  int quietMs, int limitMs);

    /** An item that will not be installed, with its code. */
    void failed (const juce::String& plugin, size_t position, const juce::String& problem);

    /** A step whose bytes are the whole package's; a package deleted once unpacked keeps the
        size it had. */
    void step (const Fetched& package, const char* phase, size_t position);

private:
    void tell (const juce::String& plugin, const char* phase, size_t position, juce::int64 done, juce::int64 total);

    const ProgressSink& sink;
    const int count;
    std::vector<Pacer> pacers;
    std::vector<juce::int64> sizes;
    std::mutex lock;
};

/** What stops one running download: an ended session (which keeps what arrived, for a later
    batch to resume) or the person's stop (which keeps nothing). */
struct Stopper
{
    std::atomic<bool> stop { false }, keep { false };
};

/** The first part of a batch: every package downloaded, up to four at once, each verified as it
    arrives and, when `batch` is given, unpacked into a folder of its own there while the rest
    still arrive, one package at a time, and then deleted. An item that fails leaves the others
    going; only an ended session stops the downloads still running, keeping what they received
    for a later batch, and a stop of the person's ends them too, keeping nothing. Nothing outside
    the downloads and the batch folder is touched. */
class Arrivals
{
public:
    Arrivals (const Paths& paths, const juce::String& origin, const juce::String& token,
              std::vector<const Plugin*> plugins, const std::vector<Item>& items,
              const std::vector<int>& resumePausesMs, const StallLimits& stall, Reporter& report);

    /** Leaves each package in the downloads folder once it is unpacked, for the batch to keep
        after placing, instead of deleting it then. */
    void keepPackages() { keepsPackages = true; }

    /** Returns "", or what stopped the whole of it ("cancelled" after a stop it saw, "paused"
        after a pause, which keeps what the downloads received and unpacks what had arrived,
        "unauthorized"), once every thread it started has ended. A stop after its last look is
        the commit's to refuse. */
    juce::String run (const CancelScope& cancel, std::optional<BatchFolder>* batch);

    /** Every package that arrived and was verified (and unpacked, where it unpacks), in the
        items' order, each with its place in the list. */
    std::vector<std::pair<size_t, Fetched>> packages() const;

    /** Each item's code in the list's order, "" for those `packages` holds. */
    std::vector<juce::String> outcomes() const;

    /** What each package unpacked into, by its place in the list (for those `packages` holds). */
    const std::vector<Unpacked>& unpacked() const { return unpackedPackages; }

private:
    void downloadWhileAny();
    void arriveKept (size_t position);
    bool passedItsCheck (size_t position);
    std::optional<size_t> nextToDownload();
    void unpackAsTheyArrive (std::optional<BatchFolder>& batch);
    bool stillDownloading();
    std::optional<size_t> nextToUnpack();
    void ended();
    void watchForStop (const CancelScope& cancel, size_t threads);
    void failAt (size_t position, const juce::String& problem);
    void discard (size_t position, const juce::String& problem);
    void failWith (const juce::String& problem, bool keepWhatArrived);

    const Paths& paths;
    const juce::String& origin;
    const juce::String& token;
    const std::vector<const Plugin*> plugins;
    const std::vector<Item>& items;
    const std::vector<int>& resumePausesMs;
    const StallLimits& stall;
    Reporter& report;
    const std::atomic<bool>* closing = nullptr;
    bool unpacksHere = false;
    bool keepsPackages = false;

    std::vector<Stopper> stoppers;
    std::vector<Fetched> fetched;   // by position; written under the lock, read after it
    std::vector<Unpacked> unpackedPackages; // by position; written by the unpacking thread alone
    std::vector<juce::String> problems;   // by position, as `fetched`
    std::vector<bool> ready;              // verified, and unpacked where it unpacks

    /** Where a kept package's reading stands: one that comes from the cache alone is unpacked
        while it is read, and placed only once it passed. */
    enum class Check { none, pending, passed, failed };
    std::vector<Check> checks;            // by position, as `fetched`
    std::vector<std::optional<KeptPackage>> keptRecords;   // by position, for those from the cache
    std::mutex lock;
    std::condition_variable changed;
    std::deque<size_t> arrived;     // verified and waiting to be unpacked, in the order they came
    size_t started = 0, downloadsEnded = 0, threadsEnded = 0;
    bool stopping = false;
    juce::String failure;
};

} // namespace manager
