#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>

namespace manager
{

/** The steps of one item of a batch, in the order they come. */
namespace phases
{
inline constexpr auto downloading = "downloading";
/** A download the network cut, waiting to go on by itself. */
inline constexpr auto resuming = "resuming";
/** A download whose connection is open but brings nothing, until it arrives again or the wait
    is given up (then "resuming"). */
inline constexpr auto stalled = "stalled";
inline constexpr auto verifying = "verifying";
inline constexpr auto unpacking = "unpacking";
inline constexpr auto unpacked = "unpacked";   // waiting for the rest of its batch
inline constexpr auto waitingForPermission = "waiting for permission";
inline constexpr auto placing = "placing";
/** An item that will not be installed, told once with its code; the rest of the batch goes on. */
inline constexpr auto failed = "failed";
} // namespace phases

/** Where a batch stands: the item being worked on, its step and its bytes (total 0 while the
    length is unknown), and its place in the batch, 1-based. While resuming, also which further
    attempt comes next, of how many, and the pause before it; while stalled, how long nothing has
    arrived and after how long the attempt is given up. A failed item carries its code. */
struct Progress
{
    juce::String plugin;
    juce::String phase;
    juce::int64 done = 0;
    juce::int64 total = 0;
    int index = 0;
    int count = 0;
    int attempt = 0;
    int attempts = 0;
    int pauseMs = 0;
    int quietMs = 0;
    int limitMs = 0;
    juce::String error;
};

using ProgressSink = std::function<void (const Progress&)>;

/** Thins out a stream of reports to about ten a second, yet always lets through the first report
    of a step (a subject's phase), the first that knows the length, and the one that completes it.
    Used on one thread. */
class Pacer
{
public:
    static constexpr juce::uint32 intervalMs = 100;

    bool due (const juce::String& subject, juce::StringRef phase, juce::int64 done, juce::int64 total)
    {
        const auto now = juce::Time::getMillisecondCounter();
        const auto complete = total > 0 && done >= total;

        if (subject != lastSubject || lastPhase != phase || total != lastTotal)
        {
            lastSubject = subject;
            lastPhase = phase;
            return pass (now, total, complete);
        }

        if (complete)
            return ! completed && pass (now, total, true);

        return now - lastTime >= intervalMs && pass (now, total, false);
    }

private:
    bool pass (juce::uint32 now, juce::int64 total, bool complete)
    {
        lastTime = now;
        lastTotal = total;
        completed = complete;
        return true;
    }

    juce::String lastSubject, lastPhase;
    juce::int64 lastTotal = -1;
    juce::uint32 lastTime = 0;
    bool completed = false;
};

/** Shared by the message thread, which asks the running job to stop, and the worker, which runs
    it. A job can be stopped from its start until it passes the point after which it must finish
    (a batch that has begun to change the plug-in folders). No locks: one state, moved by
    compare-and-swap, so a stop and that point never both win. */
class CancelState
{
public:
    /** Worker: a job that may be stopped starts; after `close` it starts stopped. */
    void begin()
    {
        stopRequested = false;
        state = running;

        if (closed)
            cancel();
    }

    /** Any thread: stops the running job if it can still be stopped, a pausing one too; true
        when it will stop. */
    bool cancel()
    {
        if (! moveTo (stopped))
            return false;

        stopRequested = true;
        return true;
    }

    /** Any thread: asks the running job to pause: its downloads stop, keeping what they received,
        and what had arrived whole goes on. True when the job had not passed its commit point. */
    bool pause()
    {
        auto expected = running;
        return state.compare_exchange_strong (expected, pausing);
    }

    /** Worker: the job passes the point after which it must finish; false when it was stopped. */
    bool commit() { return moveTo (committed); }

    /** Worker: the job has ended. */
    void end() { state = idle; }

    /** Any thread, at shutdown: stops the running job as `cancel` does, and every later one. */
    void close()
    {
        closed = true;
        cancel();
    }

    bool cancelled() const { return state == stopped; }

    /** Set once a pause was asked for and neither a stop nor the commit came after it. */
    bool pauseAsked() const { return state == pausing; }

    /** Set once the job is to stop; what a download watches. */
    const std::atomic<bool>& flag() const { return stopRequested; }

    /** Set once the app closes. Even a job past its commit point watches this: it stops at the
        next point it can leave whole (an extraction, the administrator's prompt, between
        bundles), so that quitting never waits long. */
    const std::atomic<bool>& closingFlag() const { return closed; }

private:
    enum State { idle, running, pausing, stopped, committed };

    /** From running or pausing to `next`, in one step. */
    bool moveTo (State next)
    {
        for (auto from : { running, pausing })
            if (auto expected = from; state.compare_exchange_strong (expected, next))
                return true;

        return false;
    }

    std::atomic<State> state { idle };
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> closed { false };
};

/** Begins a stoppable job on a state, if there is one, and ends it when it goes. */
class CancelScope
{
public:
    explicit CancelScope (CancelState* s) : state (s) { if (state != nullptr) state->begin(); }
    ~CancelScope() { if (state != nullptr) state->end(); }

    bool cancelled() const { return state != nullptr && state->cancelled(); }
    bool pauseAsked() const { return state != nullptr && state->pauseAsked(); }
    bool commit() const { return state == nullptr || state->commit(); }
    const std::atomic<bool>* flag() const { return state != nullptr ? &state->flag() : nullptr; }
    const std::atomic<bool>* closing() const { return state != nullptr ? &state->closingFlag() : nullptr; }

private:
    CancelState* state;
    JUCE_DECLARE_NON_COPYABLE (CancelScope)
};

} // namespace manager
