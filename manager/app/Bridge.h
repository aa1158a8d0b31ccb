#pragma once

#include "Paths.h"
#include "Progress.h"
#include "Records.h"
#include "Removal.h"
#include "platform/CredentialStore.h"
#include <juce_gui_extra/juce_gui_extra.h>
#include <memory>
#include <utility>
#include <vector>

namespace manager
{

struct Item;
class Leftovers;

using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;
using NativeFunction = juce::WebBrowserComponent::NativeFunction;
using Work = std::function<juce::var()>;

/** What a job does on its worker once its answer is on its way. */
using Afterwards = std::function<void()>;

/** Queues `work` on `pool`; its result goes to `complete` on the message thread, unless `view`
    is gone by then or the message loop is stopping. Then `afterwards`, when given, runs in the
    same job, so that the next job on `pool` waits for it and the answer does not. */
void later (juce::ThreadPool& pool, juce::Component::SafePointer<juce::Component> view,
            Completion complete, Work work, Afterwards afterwards = {});

/** The work the view can stop: the running batch (the page's Cancel, and quit) and a manual's
    download (quit). */
struct Stops
{
    CancelState batch;
    CancelState manual;

    /** At shutdown: the running download ends at once, and nothing stoppable starts after. */
    void closeAll()
    {
        batch.close();
        manual.close();
    }
};

/** Sends an event to the page. */
using Emit = std::function<void (const juce::Identifier& event, const juce::var& payload)>;

/** What the native functions need from the view that hosts them. */
struct BridgeHost
{
    Paths paths;
    std::function<void (Completion, Work)> later;

    /** `later` with what runs on the same worker once the answer is on its way; when empty,
        `later` with that run before the answer. */
    std::function<void (Completion, Work, Afterwards)> laterThen;

    /** Runs the credential store's work off the message thread, where a prompt of the store
        cannot freeze the window, in a queue of its own, so that it never waits behind a batch;
        `later` when empty. */
    std::function<void (Completion, Work)> laterForStore;

    /** Runs the installed-version scan in a queue of its own, so that Check for updates answers
        during a batch; `later` when empty. */
    std::function<void (Completion, Work)> laterForScan;
    std::function<void (const juce::String&)> openOutside;

    /** Called on the message thread only, and only while the functions made from this host exist. */
    Emit emit;

    /** Zooms the page as a browser does (its layout made for the window's width over the factor);
        called on the message thread with a factor that setZoom has kept. */
    std::function<void (double)> zoomPage;

    CredentialStore* store = nullptr;

    /** Called on the message thread once the page has drawn its first screen. */
    std::function<void()> pageDrawn = [] {};

    /** Whether the person is looking at the window now; a notification is for when they are not. */
    std::function<bool()> windowActive = [] { return true; };

    /** Removes system-wide copies with the administrator's permission; the system's own dialog
        unless a test gives another. */
    Remover remover;

    /** Shows a file in the desktop's file manager; the platform's own unless a test gives another. */
    std::function<bool (const juce::File&)> showInFolder;

    /** Shows a desktop notification; the platform's own unless a test gives another. */
    std::function<bool (const juce::String& title, const juce::String& body)> notify;

    /** Shared with the view, which stops the work when it goes. */
    std::shared_ptr<Stops> stops = std::make_shared<Stops>();

    /** Reads the stored session as soon as the functions are made, while the web view starts, so
        that the page's first getToken is answered from that read instead of waiting for one. */
    bool readTokenAhead = false;
};

/** What the page is told of the computer at its start: { api, version, lang, zoom, email }. */
juce::var pageConfig (const Paths& paths);

/** The native functions, by name, in the order they are declared. */
std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions (BridgeHost host);

/** Declares the native functions, served through `host`, on the options. */
juce::WebBrowserComponent::Options withNativeFunctions (juce::WebBrowserComponent::Options options,
                                                        BridgeHost host);

/** An `Emit` for any thread: each event is posted to the message thread, where it goes to the
    host's `emit` unless the host's functions are gone or the app is quitting by then. */
Emit postedTo (std::weak_ptr<const BridgeHost> host);

/** The page's record of a batch's step: { plugin, phase, done, total, index, count }, with
    { attempt, attempts, pauseMs } while resuming and { error } for an item that failed. */
juce::var installProgressEvent (const Progress& progress);

/** The answer of `install`: { ok, error? } for the whole batch ("cancelled" after a stop, else
    the first failed item's code), and `items`, one { ok, error?, plugin } per item of the list
    in its order. */
juce::var installAnswer (const std::vector<Item>& items, const juce::String& problem,
                         const std::vector<juce::String>& outcomes);

/** The work of `install` and `openManual`, built on the message thread from copies of their
    inputs and run on the worker thread; they report through `post` and stop through `stops`.
    An install leaves the old copies it replaced in `leftovers`, for after its answer. */
Work installWork (const Paths& paths, CredentialStore& store, const juce::var& items,
                  std::shared_ptr<Stops> stops, Emit post, std::shared_ptr<Leftovers> leftovers);
Work manualWork (const Paths& paths, CredentialStore& store, const juce::var& line,
                 std::shared_ptr<Stops> stops, Emit post);

/** `openManual`'s answer: the outcome, with the manual's `path` when nothing here opens it. */
juce::var manualAnswer (const Paths& paths, const juce::String& line, const juce::String& problem);

/** The answer of `paused`: { paused: [{ plugin, version, done, total }] }, each download the
    person paused with the bytes its part keeps. */
juce::var pausedAnswer (const Paths& paths);

/** The answer of `bundles`: { bundles: [{ path, folder, system }] }, every bundle of the plug-in
    there is, `folder` the one that holds it. */
juce::var bundlesAnswer (const Paths& paths, const juce::String& id);

/** The answer of `space` for the page's list of { plugin, version, size }: { enough, packages:
    [{ plugin, size }], volumes: [{ folders, free, need, enough }] }, before anything downloads. */
juce::var spaceAnswer (const Paths& paths, const juce::var& items);

/** The answer of `packageCache`: { keep, limit, smallest, largest, used, kept: [{ plugin,
    version, size }], back: { plugin: version } }, `back` naming for each installed plug-in the
    newest kept version below the installed one. */
juce::var packageCacheAnswer (const Paths& paths);

/** The answer of `checkBundles` for a plug-in at `version`: { kept, differences: [{ path, kind }],
    changed, missing, extra } against the verified kept package of that version; { kept: false }
    when none is kept. At most the first 100 differences are listed; the counts are whole. */
juce::var checkBundlesAnswer (const Paths& paths, const juce::String& id, const juce::String& version);

/** The work of `remove`: { ok, error?, removed: [paths] }. */
Work removeWork (const Paths& paths, const juce::String& id, Remover remover);

/** The account server's origin, without a trailing slash: BREVATON_API_ORIGIN when it is a safe
    origin, the maker's server otherwise. */
juce::String apiOrigin();

/** The origin that an environment value gives: an https origin, or an http one on this machine's
    loopback address; anything else gives the maker's server. */
juce::String apiOriginFrom (const juce::String& value);

} // namespace manager
