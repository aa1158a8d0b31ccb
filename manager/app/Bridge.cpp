/*
 * Connects the page in the web view to the manager's own code, through a table of named functions
 * that the page calls with arguments and a completion. Short calls are answered at once on the
 * message thread; slow ones are wrapped as work, put on one of the host's queues, and their result
 * is posted back to the message thread. Installs and manual downloads also send progress events on
 * the way, which reach the page through the host's `emit` while the host still exists. Calls that
 * stop or pause a batch bypass the queues and act on the `Stops` object the running work shares.
 * The server address used by network work is checked here too, before a session token is sent to
 * it.
 */
#include "Bridge.h"
#include "Batch.h"
#include "BundleCheck.h"
#include "Catalogue.h"
#include "Installed.h"
#include "Manuals.h"
#include "PackageCache.h"
#include "Paused.h"
#include "Preferences.h"
#include "SessionToken.h"
#include "Space.h"
#include "Uninstall.h"
#include "platform/FileKinds.h"
#include "platform/FileManager.h"
#include "platform/Notification.h"
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace manager
{

namespace
{
// The answer of `apiOriginFrom` for a value that is empty, malformed or not allowed.
constexpr auto defaultOrigin = "https://account.brevaton.audio";

// The page may send fewer arguments than a function reads: one that is absent comes back as a void
// var, which turns into empty text under toString() instead of reading past the array.
juce::var argument (const juce::Array<juce::var>& args, int index)
{
    return index < args.size() ? args.getReference (index) : juce::var();
}

// Checks the characters and the dots, not whether the name resolves. Letters outside ASCII, a
// leading dot or hyphen and two dots in a row are refused; "a..b" fails, "a.b" passes.
bool isHostName (const juce::String& host)
{
    return host.isNotEmpty()
        && host.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-")
        && ! host.startsWithChar ('.') && ! host.startsWithChar ('-') && ! host.contains ("..");
}

// Checks the brackets and the characters between them, not the address's grammar. A length over 2
// rules out "[]", which would otherwise pass with nothing inside.
bool isIpv6Literal (const juce::String& host)
{
    return host.length() > 2 && host.startsWithChar ('[') && host.endsWithChar (']')
        && host.substring (1, host.length() - 1).containsOnly ("0123456789abcdefABCDEF:.");
}

// The limit of five digits comes before the conversion, so getIntValue() cannot overflow: "99999"
// gets that far and fails the range, "123456" is refused by its length.
bool isPort (const juce::String& port)
{
    return port.isNotEmpty() && port.length() <= 5 && port.containsOnly ("0123456789")
        && port.getIntValue() >= 1 && port.getIntValue() <= 65535;
}

// Compares the host as `hostOf` returns it, so the IPv6 form keeps its brackets. Only these three
// spellings count; another 127.x address is treated as a remote host.
bool isLoopback (const juce::String& host)
{
    return host == "127.0.0.1" || host.equalsIgnoreCase ("localhost") || host == "[::1]";
}

// host[:port] with nothing else: no path, query, fragment or user name can hide in it.
std::optional<juce::String> hostOf (const juce::String& authority)
{
    // An IPv6 literal has colons of its own, so only a colon after the last bracket starts a port.
    // In "[::1]:8080" the last colon is at 5 and the bracket at 4: a port. In "[::1]" the colon is
    // at 2, before the bracket: none. In "localhost" both searches give -1, so there is none
    // either.
    const auto portStart = authority.lastIndexOfChar (':');
    const auto hasPort = portStart > authority.lastIndexOfChar (']');
    const auto host = hasPort ? authority.substring (0, portStart) : authority;

    // A colon with nothing after it is refused here too, since an empty port fails `isPort`.
    if (hasPort && ! isPort (authority.substring (portStart + 1)))
        return std::nullopt;

    // This is what refuses a slash, "?", "#" or "@": none of them is in either set of allowed
    // characters. An IPv6 address without brackets fails as well, because what is left before its
    // last colon is no host name.
    if (! isHostName (host) && ! isIpv6Literal (host))
        return std::nullopt;

    // Without the port but with any brackets, the form `isLoopback` compares.
    return host;
}
} // namespace

namespace
{
// Carries a result from a worker to the message thread, where the completion is called. The result
// is dropped when the app is quitting or the view has gone, so a completion may never be called.
void answer (juce::Component::SafePointer<juce::Component> view, const Completion& complete, const juce::var& result)
{
    // Once quit is requested nothing is answered: callAsync itself refuses to post then,
    // and a message posted just before the request is dropped on delivery.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm == nullptr || mm->hasStopMessageBeenSent())
        return;

    // Captured by value, as this function has returned by the time the message is delivered.
    juce::MessageManager::callAsync ([view, complete, result]
    {
        // Asked again on delivery: a quit may have been requested, or the view deleted, since the
        // message was posted.
        const auto* mm = juce::MessageManager::getInstanceWithoutCreating();

        if (view != nullptr && mm != nullptr && ! mm->hasStopMessageBeenSent())
            complete (result);
    });
}
} // namespace

// Runs `work` on the pool and posts its result, then runs `afterwards` in the same job.
// `afterwards` follows the posting, not the page's receipt of the answer, and it runs even when
// the answer was dropped, so clean-up placed there is not skipped by a closing view.
void later (juce::ThreadPool& pool, juce::Component::SafePointer<juce::Component> view,
            Completion complete, Work work, Afterwards afterwards)
{
    pool.addJob ([view, complete = std::move (complete), work = std::move (work), afterwards = std::move (afterwards)]
    {
        answer (view, complete, work());

        if (afterwards)
            afterwards();
    });
}

// Makes a sender that may be used from worker threads; the event itself is emitted on the message
// thread. It holds the host weakly, so neither a running job nor a waiting event keeps the host
// alive.
Emit postedTo (std::weak_ptr<const BridgeHost> host)
{
    return [host] (const juce::Identifier& event, const juce::var& payload)
    {
        juce::MessageManager::callAsync ([host, event, payload]
        {
            const auto* mm = juce::MessageManager::getInstanceWithoutCreating();

            if (mm == nullptr || mm->hasStopMessageBeenSent())
                return;

            // Locked only on delivery; the shared pointer then keeps the host in place until
            // `emit` returns. With the host gone, the event is dropped.
            if (const auto h = host.lock(); h != nullptr && h->emit)
                h->emit (event, payload);
        });
    };
}

// Builds what the page receives for one progress step. The first six fields are present in every
// event; the ones below are added only for the phase they belong to, so the page has to pick them
// by `phase`.
juce::var installProgressEvent (const Progress& progress)
{
    auto event = object ({ { "plugin", progress.plugin }, { "phase", progress.phase },
                           { "done", progress.done }, { "total", progress.total },
                           { "index", progress.index }, { "count", progress.count } });

    if (progress.phase == phases::resuming)
    {
        event.getDynamicObject()->setProperty ("attempt", progress.attempt);
        event.getDynamicObject()->setProperty ("attempts", progress.attempts);
        event.getDynamicObject()->setProperty ("pauseMs", progress.pauseMs);
    }

    if (progress.phase == phases::stalled)
    {
        event.getDynamicObject()->setProperty ("quietMs", progress.quietMs);
        event.getDynamicObject()->setProperty ("limitMs", progress.limitMs);
    }

    if (progress.phase == phases::failed)
        event.getDynamicObject()->setProperty ("error", progress.error);

    return event;
}

// Joins the batch's overall outcome with one record per requested item, in the order of the
// request, so that the page can tell which plug-ins failed.
juce::var installAnswer (const std::vector<Item>& items, const juce::String& problem,
                         const std::vector<juce::String>& outcomes)
{
    auto answer = outcome (problem);
    juce::Array<juce::var> each;

    for (size_t i = 0; i < items.size(); ++i)
    {
        // `installAll` can return before it fills `outcomes`, as it does for an unknown plug-in.
        // The vector is then empty and each item takes the overall problem: two items, one of them
        // unknown, both get the install-failed code.
        const auto code = i < outcomes.size() ? outcomes[i] : problem;
        auto record = outcome (code);
        record.getDynamicObject()->setProperty ("plugin", items[i].plugin);
        each.add (record);
    }

    answer.getDynamicObject()->setProperty ("items", each);
    return answer;
}

// The list is parsed now, on the caller's thread, while the origin and the token are read when the
// job starts, so a sign-in made while it waited counts. `store` is kept as a plain pointer and
// must outlive the job; the stops and leftovers are shared with the caller.
Work installWork (const Paths& paths, CredentialStore& store, const juce::var& items,
                  std::shared_ptr<Stops> stops, Emit post, std::shared_ptr<Leftovers> leftovers)
{
    return [paths, store = &store, items = itemsFrom (items), stops = std::move (stops), post = std::move (post),
            leftovers = std::move (leftovers)]
    {
        std::vector<juce::String> outcomes;
        BatchControl control;
        // The same state that "cancelInstall" and "pauseInstall" act on, which is how they reach a
        // batch already running on the worker.
        control.cancel = &stops->batch;
        control.outcomes = &outcomes;
        control.leftovers = leftovers.get();
        // Called from the batch's threads. Capturing `post` by reference holds because those
        // threads have ended when `installAll` returns.
        control.progress = [&post] (const Progress& progress) { post ("installProgress", installProgressEvent (progress)); };

        // The batch keeps references to the origin and the token while it downloads; these
        // temporaries last until the call has returned.
        const auto problem = installAll (paths, apiOrigin(), readToken (paths, *store), items,
                                         juce::File::getSpecialLocation (juce::File::currentExecutableFile), control);
        return installAnswer (items, problem, outcomes);
    };
}

// A folder as the person would name it: under their home it reads "~/Library/…", as a Finder
// path does, instead of a long prefix that says nothing.
juce::String shownPath (const juce::String& path)
{
    // The slash after the home folder keeps a sibling out: with home "/Users/me",
    // "/Users/me/Library" becomes "~/Library" but "/Users/me2" stays whole. The length test leaves
    // paths alone when home is empty or just "/"; an empty one would otherwise match every
    // absolute path.
    const auto home = homeFolder().getFullPathName();

    if (home.length() > 1 && (path == home || path.startsWith (home + "/")))
        return "~" + path.substring (home.length());

    return path;
}

// Takes the same list as "install" and reads it with the same parser, so the space is worked out
// for the items a batch would get. Folders are shortened for display and are not meant to be used
// as paths again.
juce::var spaceAnswer (const Paths& paths, const juce::var& items)
{
    const auto space = spaceFor (paths, itemsFrom (items));
    juce::Array<juce::var> packages, volumes;

    for (const auto& [plugin, size] : space.packages)
        packages.add (object ({ { "plugin", plugin }, { "size", size } }));

    for (const auto& volume : space.volumes)
    {
        juce::StringArray folders;

        for (const auto& folder : volume.folders)
            folders.add (shownPath (folder));

        volumes.add (object ({ { "folders", juce::var (folders) }, { "free", volume.free },
                               { "need", volume.need }, { "enough", volume.enough() } }));
    }

    return object ({ { "enough", space.enough() }, { "packages", packages }, { "volumes", volumes } });
}

// `done` and `total` carry the bytes kept and the package's size, under the names the progress
// events use.
juce::var pausedAnswer (const Paths& paths)
{
    juce::Array<juce::var> list;

    for (const auto& paused : pausedDownloads (paths))
        list.add (object ({ { "plugin", paused.plugin }, { "version", paused.version },
                            { "done", paused.kept }, { "total", paused.size } }));

    return object ({ { "paused", list } });
}

// `path` is the full path of the bundle, `folder` only a shortened text for the person to read.
juce::var bundlesAnswer (const Paths& paths, const juce::String& id)
{
    juce::Array<juce::var> list;

    for (const auto& bundle : bundlesOf (paths, id))
        list.add (object ({ { "path", bundle.path.getFullPathName() },
                            { "folder", shownPath (bundle.path.getParentDirectory().getFullPathName()) },
                            { "system", bundle.system } }));

    return object ({ { "bundles", list } });
}

// Lists the kept packages with the bytes they use and works out `back`: per installed plug-in, the
// version one step behind the installed one that can be had from the cache. Its fields come from
// separate reads, so it describes the moment of the call.
juce::var packageCacheAnswer (const Paths& paths)
{
    const auto settings = cacheSettings (paths);
    const auto installed = installedVersions (paths);
    const auto kept = keptPackages (paths);
    juce::Array<juce::var> list;
    auto back = object ({});
    juce::int64 used = 0;

    for (const auto& package : kept)
    {
        used += package.size;
        list.add (object ({ { "plugin", package.plugin }, { "version", package.version }, { "size", package.size } }));
        // An empty `have` means the plug-in is not installed; there is nothing to go back from and
        // it gets no entry in `back`.
        const auto have = installed.getProperty (juce::Identifier (package.plugin), {}).toString();
        // The best candidate so far is read back from the answer itself, so the packages may come
        // in any order. With 3.2.0 installed and 3.0.0, 3.1.0 and 3.2.0 kept, 3.0.0 is set first,
        // 3.1.0 replaces it, and 3.2.0 is not older than the installed one: `back` gives 3.1.0.
        const auto best = back.getProperty (juce::Identifier (package.plugin), {}).toString();

        if (have.isNotEmpty() && compareVersions (package.version, have) < 0
            && (best.isEmpty() || compareVersions (package.version, best) > 0))
            back.getDynamicObject()->setProperty (juce::Identifier (package.plugin), package.version);
    }

    return object ({ { "keep", settings.keep }, { "limit", settings.limit }, { "smallest", CacheSettings::smallestLimit },
                     { "largest", CacheSettings::largestLimit }, { "used", used }, { "kept", list }, { "back", back } });
}

// Compares the installed bundles with the kept package of the given version. Without something to
// compare against, it answers only `kept` false, which is different from an empty list of
// differences.
juce::var checkBundlesAnswer (const Paths& paths, const juce::String& id, const juce::String& version)
{
    // The plug-in is looked up first, so an id that is not in the catalogue never reaches the
    // cache lookup.
    const auto package = findPlugin (id) != nullptr ? verifiedPackage (paths, id, version) : std::nullopt;
    const auto differences = package.has_value() ? bundleDifferences (paths, id, *package) : std::nullopt;

    if (! differences.has_value())
        return object ({ { "kept", false } });

    // Limits the list sent to the page, not the counts: 250 changed files give 100 entries and a
    // `changed` of 250.
    constexpr size_t listed = 100;
    // Indexed by `difference.kind`, as `counts` is, so the order here has to follow that enum's
    // values: 0 changed, 1 missing, 2 extra. A further kind needs a place in both arrays and a
    // count in the answer.
    static constexpr const char* kinds[] = { "changed", "missing", "extra" };
    juce::Array<juce::var> list;
    int counts[3] = {};

    for (const auto& difference : *differences)
    {
        ++counts[difference.kind];

        if ((size_t) list.size() < listed)
            list.add (object ({ { "path", difference.path }, { "kind", kinds[difference.kind] } }));
    }

    return object ({ { "kept", true }, { "differences", list }, { "changed", counts[0] },
                     { "missing", counts[1] }, { "extra", counts[2] } });
}

// The language is read when the job runs, so the administrator's dialog follows a change made
// while it waited. An empty `remover` means the system's own.
Work removeWork (const Paths& paths, const juce::String& id, Remover remover)
{
    return [paths, id, remover = std::move (remover)]
    {
        juce::StringArray removed;
        // `removed` is filled by this call and must be read only after it.
        auto answer = outcome (removePlugin (paths, id, language (paths), remover ? remover : systemRemover(), removed));
        answer.getDynamicObject()->setProperty ("removed", juce::var (removed));
        return answer;
    };
}

// The path is added only when the problem is that no viewer could open the manual; other outcomes
// carry no path.
juce::var manualAnswer (const Paths& paths, const juce::String& line, const juce::String& problem)
{
    auto answer = outcome (problem);

    // Where the manual lies, for the page to offer its folder.
    if (problem == noViewer)
        answer.getDynamicObject()->setProperty ("path", cachedManual (paths, line).getFullPathName());

    return answer;
}

// As `installWork`, the token and origin are read when the job starts, and `store` must outlive
// it.
Work manualWork (const Paths& paths, CredentialStore& store, const juce::var& line,
                 std::shared_ptr<Stops> stops, Emit post)
{
    return [paths, store = &store, line = line.toString(), stops = std::move (stops), post = std::move (post)]
    {
        // A state of its own, apart from the batch's: cancelling an install does not stop a
        // manual's download.
        const CancelScope cancel (&stops->manual);
        Pacer pacer;
        DownloadControl control;
        control.cancel = cancel.flag();
        control.progress = [&] (juce::int64 done, juce::int64 total)
        {
            // The pacer thins the events, so that a fast download does not flood the message
            // thread.
            if (pacer.due (line, phases::downloading, done, total))
                post ("manualProgress", object ({ { "line", line }, { "phase", phases::downloading },
                                                  { "done", done }, { "total", total } }));
        };

        return manualAnswer (paths, line, openManual (paths, apiOrigin(), readToken (paths, *store), line, systemOpener(), control));
    };
}

namespace
{
/** Queues on `own` when the host gave that queue, else on the shared worker. */
void queueOn (const std::function<void (Completion, Work)>& own, const BridgeHost& host, Completion complete, Work work)
{
    // Falling back to `later` keeps a host without the extra queues working; such calls then wait
    // behind whatever the shared worker is running.
    const auto& queue = own ? own : host.later;
    queue (std::move (complete), std::move (work));
}

// Reads and writes of the session go through here, so they share one queue and a read asked for
// after a write comes after it there.
void storeLater (const BridgeHost& host, Completion complete, Work work)
{
    queueOn (host.laterForStore, host, std::move (complete), std::move (work));
}

/** The stored session as read before the page asked; taken once, and dropped by any write, so
    that a later ask always reads the store. */
class TokenAhead
{
public:
    void keep (juce::var token)
    {
        const std::scoped_lock lock (mutex);
        kept = std::move (token);
    }

    // The exchange hands over the value and empties the slot in one step under the lock, so two
    // callers cannot both get it.
    std::optional<juce::var> take()
    {
        const std::scoped_lock lock (mutex);
        return std::exchange (kept, std::nullopt);
    }

    void drop() { take(); }

private:
    std::mutex mutex;
    // The optional tells "nothing read ahead" from a read whose answer is itself a void var.
    std::optional<juce::var> kept;
};
} // namespace

namespace
{
/** What a batch installs, as a person reads it: "Tarvo Verb 3.2.0, Yoln Rack 1.1.0". */
juce::String installedNames (const juce::var& list)
{
    // Ids not in the catalogue are left out. The version is the page's text, so it is cut to 32
    // characters; the outer trim removes the space left behind when it is empty.
    juce::StringArray names;

    for (const auto& item : itemsFrom (list))
        if (const auto* plugin = findPlugin (item.plugin))
            names.add ((plugin->name + " " + item.version.trim().substring (0, 32)).trim());

    return names.joinIntoString (", ");
}

/** A notification's text: the page's own, or, where it says no more than the app's name (which
    the desktop shows anyway), what the last finished batch installed. */
juce::String notificationBody (const Paths& paths, const juce::String& given, const juce::String& installed)
{
    // With no finished batch to name, the page's text is returned as it is, even when empty.
    if ((given.isNotEmpty() && given != JUCE_APPLICATION_NAME_STRING) || installed.isEmpty())
        return given;

    const auto lead = language (paths) == "pt" ? juce::String::fromUTF8 ("J\xc3\xa1 nas suas pastas de plugins: ")
                                               : juce::String ("Now in your plugin folders: ");
    return lead + installed + ".";
}
} // namespace

// What the page needs to draw itself: address, version, language, zoom, the remembered email and
// the plug-ins held back. It is gathered anew on each call, so a reload of the page sees changed
// preferences.
juce::var pageConfig (const Paths& paths)
{
    return object ({ { "api", apiOrigin() }, { "version", JUCE_APPLICATION_VERSION_STRING },
                     { "lang", language (paths) }, { "zoom", zoom (paths) },
                     { "email", rememberedEmail (paths) }, { "held", juce::var (heldPlugins (paths)) } });
}

// Builds the table the page calls into. The host moves into one shared const object that the
// closures hold, so it lives as long as they do; queued jobs copy out the paths and what else they
// need. `later`, `pageDrawn`, `openOutside` and `windowActive` are called without a test and must
// be set, while the other callbacks may be left empty.
std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions (BridgeHost host)
{
    // Jobs dereference both pointers with no further test, so the caller has to supply them.
    jassert (host.store != nullptr && host.stops != nullptr);
    const auto h = std::make_shared<const BridgeHost> (std::move (host));
    const auto ahead = std::make_shared<TokenAhead>();
    // Read and written on the message thread only.
    const auto lastInstalled = std::make_shared<juce::String>();

    // First in the store's queue, so every ask of the page comes after it.
    if (h->readTokenAhead)
        storeLater (*h, [] (juce::var) {}, [ahead, paths = h->paths, store = h->store]
                    {
                        // Kept on the worker and handed out by the first "getToken", so a slow
                        // store is already read when the page asks.
                        ahead->keep (getToken (paths, *store));
                        return juce::var();
                    });

    return {
        { "config", [h] (const juce::Array<juce::var>&, Completion complete)
          {
              complete (pageConfig (h->paths));
          } },
        { "drawn", [h] (const juce::Array<juce::var>&, Completion complete)
          {
              h->pageDrawn();
              complete (juce::var());
          } },
        { "setLanguage", [h] (const juce::Array<juce::var>& args, Completion complete)
          {
              complete (setLanguage (h->paths, argument (args, 0)));
          } },
        { "getToken", [h, ahead] (const juce::Array<juce::var>&, Completion complete)
          {
              storeLater (*h, std::move (complete), [ahead, paths = h->paths, store = h->store]
                          {
                              // Only the first ask can find a value here; later ones, and an ask
                              // after a write, go to the store.
                              if (auto token = ahead->take())
                                  return *token;

                              return getToken (paths, *store);
                          });
          } },
        { "setToken", [h, ahead] (const juce::Array<juce::var>& args, Completion complete)
          {
              storeLater (*h, std::move (complete), [ahead, paths = h->paths, store = h->store, token = argument (args, 0)]
                          {
                              // Dropped before the write, whatever its result: otherwise the next
                              // "getToken" would answer with the session as it was before.
                              ahead->drop();
                              return setToken (paths, *store, token);
                          });
          } },
        { "installed", [h] (const juce::Array<juce::var>&, Completion complete)
          {
              // Only reads folders, so it need not wait for a batch that is changing them: what it
              // finds mid-swap is read again when the batch answers.
              queueOn (h->laterForScan, *h, std::move (complete), [paths = h->paths] { return installedVersions (paths); });
          } },
        { "install", [h, lastInstalled] (const juce::Array<juce::var>& args, Completion complete)
          {
              // The names are taken from the request now, as the answer carries ids only. An
              // answer whose `ok` is not true clears them, so a later notification does not
              // announce an earlier batch.
              const auto done = [complete = std::move (complete), lastInstalled, names = installedNames (argument (args, 0))] (juce::var answer)
              {
                  *lastInstalled = answer.getProperty ("ok", false) == juce::var (true) ? names : juce::String();
                  // Called after the names are stored, so that a "notify" the page sends on this
                  // answer already finds them.
                  complete (answer);
              };
              // The old copies it replaced are deleted once it has answered, before the next job.
              auto leftovers = std::make_shared<Leftovers>();
              // The job and `discard` share one `Leftovers`: the batch fills it, `discard` deletes
              // what it holds.
              auto work = installWork (h->paths, *h->store, argument (args, 0), h->stops, postedTo (h), leftovers);
              Afterwards discard = [leftovers] { leftovers->discard(); };

              // Without `laterThen` the old copies are deleted inside the work itself, so the
              // answer waits until that is done.
              if (h->laterThen)
                  h->laterThen (done, std::move (work), std::move (discard));
              else
                  h->later (done, [work, discard] { auto answer = work(); discard(); return answer; });
          } },
        { "openUrl", [h] (const juce::Array<juce::var>& args, Completion complete)
          {
              // The answer is true in either case: it says the call was taken, not that something
              // opened.
              if (! args.isEmpty())
                  h->openOutside (args.getReference (0).toString());

              complete (true);
          } },
        { "openManual", [h] (const juce::Array<juce::var>& args, Completion complete)
          {
              h->later (std::move (complete), manualWork (h->paths, *h->store, argument (args, 0), h->stops, postedTo (h)));
          } },
        // Only a file or folder that exists is shown; the file manager's answer may take a moment.
        // A product line's cached manual, selected in the file manager; false when there is none.
        { "showManual", [h] (const juce::Array<juce::var>& args, Completion complete)
          {
              h->later (std::move (complete), [paths = h->paths, line = argument (args, 0).toString(), show = h->showInFolder]
                        {
                            // The page's text becomes a path only once it is known as a catalogue
                            // line; anything else gives an empty File, which the next line answers
                            // with false.
                            const auto manual = isCatalogueLine (line) ? cachedManual (paths, line) : juce::File();
                            return manual != juce::File() && isOwnFile (manual) && (show ? show (manual) : showInFileManager (manual));
                        });
          } },
        // At once, not behind the running batch on the worker.
        { "cancelInstall", [h] (const juce::Array<juce::var>&, Completion complete)
          {
              complete (h->stops->batch.cancel());
          } },
        // At once as Cancel: the downloads stop, keeping what they received, and the batch answers
        // "paused" for them; false once it has gone past its downloads.
        { "pauseInstall", [h] (const juce::Array<juce::var>&, Completion complete)
          {
              complete (h->stops->batch.pause());
          } },
        // Beside a running batch, as the scan: a few small files, and a tab switch need not wait.
        { "paused", [h] (const juce::Array<juce::var>&, Completion complete)
          {
              queueOn (h->laterForScan, *h, std::move (complete), [paths = h->paths] { return pausedAnswer (paths); });
          } },
        // Behind a running batch, which may be going on with that very part.
        { "discardPaused", [h] (const juce::Array<juce::var>& args, Completion complete)
          {
              h->later (std::move (complete), [paths = h->paths, id = argument (args, 0).toString()]
                        {
                            return discardPaused (paths, id);
                        });
          } },
        { "rememberEmail", [h] (const juce::Array<juce::var>& args, Completion complete)
          {
              complete (rememberEmail (h->paths, argument (args, 0)));
          } },
        // Shown only while the window is not the active one; answers whether it was.
        { "notify", [h, lastInstalled] (const juce::Array<juce::var>& args, Completion complete)
          {
              // One short line each; the page writes them, but nothing long goes to the desktop.
              const auto title = argument (args, 0).toString().substring (0, 200);
              // Cut after the text is put together, so the lead and a long list of plug-ins count
              // towards the 400 characters too.
              const auto body = notificationBody (h->paths, argument (args, 1).toString(), *lastInstalled).substring (0, 400);

              if (h->windowActive() || title.isEmpty())
                  return complete (false);

              // The host's own way of showing it comes first, else the platform's; the page gets
              // that call's result.
              complete (h->notify ? h->notify (title, body) : showNotification (title, body));
          } },
        { "setZoom", [h] (const juce::Array<juce::var>& args, Completion complete)
          {
              const auto factor = argument (args, 0);
              const auto answer = setZoom (h->paths, factor);

              // Tested before the cast, so a value that is no valid zoom never reaches the view,
              // while the page still gets the answer of `setZoom`.
              if (h->zoomPage && isZoom (factor))
                  h->zoomPage ((double) factor);

              complete (answer);
          } },
        // Behind the running batch, so that nothing is removed while it places.
        { "bundles", [h] (const juce::Array<juce::var>& args, Completion complete)
          {
              h->later (std::move (complete), [paths = h->paths, id = argument (args, 0).toString()] { return bundlesAnswer (paths, id); });
          } },
        // The plug-in's first bundle there is, selected in the file manager; false when none is.
        { "showInFolder", [h] (const juce::Array<juce::var>& args, Completion complete)
          {
              h->later (std::move (complete), [paths = h->paths, id = argument (args, 0).toString(), show = h->showInFolder]
                        {
                            const auto bundles = bundlesOf (paths, id);
                            // The test for an empty list has to stay first: front() on an empty
                            // vector is undefined.
                            return ! bundles.empty() && (show ? show (bundles.front().path) : showInFileManager (bundles.front().path));
                        });
          } },
        { "space", [h] (const juce::Array<juce::var>& args, Completion complete)
          {
              h->later (std::move (complete), [paths = h->paths, items = argument (args, 0)] { return spaceAnswer (paths, items); });
          } },
        { "remove", [h] (const juce::Array<juce::var>& args, Completion complete)
          {
              h->later (std::move (complete), removeWork (h->paths, argument (args, 0).toString(), h->remover));
          } },
        { "setHeld", [h] (const juce::Array<juce::var>& args, Completion complete)
          {
              complete (juce::var (setHeld (h->paths, argument (args, 0), argument (args, 1))));
          } },
        // Reads only, beside a batch as the scan does.
        { "packageCache", [h] (const juce::Array<juce::var>&, Completion complete)
          {
              queueOn (h->laterForScan, *h, std::move (complete), [paths = h->paths] { return packageCacheAnswer (paths); });
          } },
        // Behind the running batch, which may be keeping a package or installing from one.
        { "setPackageCache", [h] (const juce::Array<juce::var>& args, Completion complete)
          {
              h->later (std::move (complete), [paths = h->paths, change = argument (args, 0)]
                        {
                            // The order matters: trimming works by the limit just stored, and the
                            // answer is read last so that it shows the cache as trimmed.
                            setCacheSettings (paths, change);
                            trimPackageCache (paths);
                            return packageCacheAnswer (paths);
                        });
          } },
        { "emptyPackageCache", [h] (const juce::Array<juce::var>&, Completion complete)
          {
              h->later (std::move (complete), [paths = h->paths]
                        {
                            emptyPackageCache (paths);
                            return packageCacheAnswer (paths);
                        });
          } },
        { "checkBundles", [h] (const juce::Array<juce::var>& args, Completion complete)
          {
              h->later (std::move (complete), [paths = h->paths, id = argument (args, 0).toString(), version = argument (args, 1).toString()]
                        {
                            return checkBundlesAnswer (paths, id, version);
                        });
          } },
    };
}

juce::WebBrowserComponent::Options withNativeFunctions (juce::WebBrowserComponent::Options options,
                                                        BridgeHost host)
{
    // Each call returns a changed copy of the options, which has to be assigned back. The table is
    // a temporary the loop keeps alive, so its functions can be moved out.
    for (auto& [name, function] : nativeFunctions (std::move (host)))
        options = options.withNativeFunction (name, std::move (function));

    return options;
}

// The environment is read on each call, and the value goes through the checks below before it is
// used.
juce::String apiOrigin()
{
    return apiOriginFrom (juce::SystemStats::getEnvironmentVariable ("BREVATON_API_ORIGIN", {}));
}

// Accepts a scheme, a host and an optional port, and answers the default for anything else instead
// of repairing it. Plain http to localhost:3000 is taken; plain http to another machine is not.
juce::String apiOriginFrom (const juce::String& value)
{
    auto origin = value.trim();

    // Only one slash is dropped; a second one stays in the host part and makes `hostOf` refuse the
    // value.
    if (origin.endsWithChar ('/'))
        origin = origin.dropLastCharacters (1);

    const auto secure = origin.startsWithIgnoreCase ("https://");

    if (! secure && ! origin.startsWithIgnoreCase ("http://"))
        return defaultOrigin;

    const auto host = hostOf (origin.fromFirstOccurrenceOf ("://", false, false));

    // The session token travels with every request: in the clear only to this machine.
    if (! host.has_value() || (! secure && ! isLoopback (*host)))
        return defaultOrigin;

    // The value as given, scheme and port included; the parsed host served only for the checks.
    return origin;
}

} // namespace manager
