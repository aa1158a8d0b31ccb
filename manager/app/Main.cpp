#include "Main.h"
#include "Bridge.h"
#include "JobModes.h"
#include "Preferences.h"
#include "Recovery.h"
#include "SessionToken.h"
#include "Shell.h"
#include "platform/ChildRun.h"
#include "platform/CoreDumps.h"
#include "platform/CredentialStore.h"
#include "platform/Notification.h"
#if JUCE_LINUX
 #include "platform/SessionBus.h"
#endif
#include "ManagerIcon.h"
#include <csignal>

namespace
{
constexpr juce::uint32 background = 0xff0f0f10;

// A working bus answers in milliseconds; past this the window comes without it.
[[maybe_unused]] constexpr int sessionBusLimitMs = 3000;

std::optional<juce::Rectangle<int>> primaryUserArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;

    return std::nullopt;
}

bool startsAJob (const juce::StringArray& args)
{
    return args.contains ("--install-system") || args.contains ("--install-file") || args.contains ("--remove");
}
} // namespace

//==============================================================================
ManagerView::ManagerView()
    : paths (manager::Paths::forThisComputer()),
      resources (manager::compiledResources()),
      stops (std::make_shared<manager::Stops>()),
      pool (juce::ThreadPoolOptions{}.withNumberOfThreads (1)),
      storePool (juce::ThreadPoolOptions{}.withNumberOfThreads (1)),
      scanPool (juce::ThreadPoolOptions{}.withNumberOfThreads (1))
{
    browser = std::make_unique<Browser> (options());
    addAndMakeVisible (*browser);
    // The zoom belongs to the web view, which keeps it across loads: set before the page's first layout.
    browser->setZoom (manager::zoom (paths));
    browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
}

ManagerView::~ManagerView()
{
    // Every step of the running job stops within moments of this: a download or an extraction at
    // once, the administrator's prompt withdrawn, placing after the bundle in hand. So the wait
    // has no limit: a pool thread cut off at a time limit is killed by force, mid-step.
    stops->closeAll();
    // A call of the store may be waiting for a prompt that nobody will answer now.
    manager::systemCredentialStore().abandon();
    pool.removeAllJobs (true, -1);
    storePool.removeAllJobs (true, -1);
    scanPool.removeAllJobs (true, -1);
}

void ManagerView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (background));
}

void ManagerView::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}

juce::WebBrowserComponent::Options ManagerView::options()
{
    using Options = juce::WebBrowserComponent::Options;

    auto base = Options{}
        .withBackend (Options::Backend::webview2)
        .withWinWebView2Options (Options::WinWebView2{}
                                     .withUserDataFolder (paths.support.getChildFile ("webview"))
                                     .withStatusBarDisabled()
                                     .withBackgroundColour (juce::Colour (background)))
        .withKeepPageLoadedWhenBrowserIsHidden()
       #if JUCE_LINUX
        // One small page that stays loaded: caches sized for a few documents, not a browser's
        // history (the smallest model, documentViewer, has no memory cache at all, so the page
        // fetched its preloaded typefaces twice), no thread polling the system's memory figures
        // while the app rests (the GPU renderer it never draws with is turned off in its process,
        // prepareWebViewProcess).
        .withLinuxWebKitGtkOptions (Options::LinuxWebKitGtk{}
                                        .withCacheModel (Options::LinuxWebKitGtk::CacheModel::documentBrowser)
                                        .withMemoryPressureMonitorDisabled())
       #endif
        .withNativeIntegrationEnabled()
        // Written into the page before its scripts run: the first screen waits for no round trip.
        .withInitialisationData ("config", manager::pageConfig (paths))
        .withResourceProvider ([this] (const juce::String& path)
                               {
                                   return manager::serveResource (resources, path);
                               });

    return manager::withNativeFunctions (std::move (base), bridgeHost());
}

manager::BridgeHost ManagerView::bridgeHost()
{
    manager::BridgeHost host;
    host.paths = paths;
    host.later = [this] (Completion complete, Work work) { later (std::move (complete), std::move (work)); };
    host.laterForStore = [this] (Completion complete, Work work) { laterForStore (std::move (complete), std::move (work)); };
    host.laterThen = [this] (Completion complete, Work work, manager::Afterwards afterwards)
    {
        manager::later (pool, this, std::move (complete), std::move (work), std::move (afterwards));
    };
    host.laterForScan = [this] (Completion complete, Work work) { laterForScan (std::move (complete), std::move (work)); };
    host.openOutside = [] (const juce::String& address) { Browser::openOutside (address); };
    // The functions live in the browser, so this runs only while it exists.
    host.emit = [this] (const juce::Identifier& event, const juce::var& payload)
    {
        if (browser != nullptr)
            browser->emitEventIfBrowserIsVisible (event, payload);
    };
    host.zoomPage = [this] (double factor)
    {
        if (browser != nullptr)
            browser->setZoom (factor);
    };
    // As long-lived as the system's store: a job still running past the quit's wait may use it.
    static manager::SessionKeeper session { manager::systemCredentialStore() };
    host.store = &session;
    host.stops = stops;
    host.readTokenAhead = true;
    // Asked of the window system at that moment: JUCE's own flag follows a focus change on a timer,
    // and an install that ends just after the window was minimised would go untold.
    host.windowActive = [this]
    {
        const auto* peer = getTopLevelComponent()->getPeer();
        return peer != nullptr && peer->isFocused();
    };
    host.pageDrawn = [this]
    {
        pageDrawn = true;

        if (auto* window = dynamic_cast<juce::TopLevelWindow*> (getTopLevelComponent()); window != nullptr && window->isActiveWindow())
            focusPage();
    };
    return host;
}

void ManagerView::focusPage()
{
    // A field the page focuses while it has the keyboard is told by a screen reader as its caret
    // only (Orca with WebKitGTK keeps quiet then); focused before the keyboard arrives, it is told
    // as the focus the keyboard brings. So the keyboard waits for the first screen.
    if (browser == nullptr || ! pageDrawn)
        return;

    // Taken again even when already held: the web view's window may not have been ready for it
    // the first time.
    if (browser->hasKeyboardFocus (true))
        browser->giveAwayKeyboardFocus();

    browser->grabKeyboardFocus();
}

void ManagerView::windowActivityChanged (bool active)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible ("windowActive", manager::object ({ { "active", active } }));
}

void ManagerView::later (Completion complete, Work work)
{
    manager::later (pool, this, std::move (complete), std::move (work));
}

void ManagerView::laterForStore (Completion complete, Work work)
{
    manager::later (storePool, this, std::move (complete), std::move (work));
}

void ManagerView::laterForScan (Completion complete, Work work)
{
    manager::later (scanPool, this, std::move (complete), std::move (work));
}

//==============================================================================
bool ManagerView::Browser::pageAboutToLoad (const juce::String& address)
{
    if (manager::isPageAddress (getResourceProviderRoot(), address))
        return true;

    openOutside (address);
    return false;
}

void ManagerView::Browser::newWindowAttemptingToLoad (const juce::String& address)
{
    openOutside (address);
}

void ManagerView::Browser::pageFinishedLoading (const juce::String&)
{
    if (auto* window = dynamic_cast<juce::TopLevelWindow*> (getTopLevelComponent()); window != nullptr && window->isActiveWindow())
        if (auto* view = dynamic_cast<ManagerView*> (getParentComponent()))
            view->focusPage();
}

void ManagerView::Browser::openOutside (const juce::String& address)
{
    if (manager::isWebAddress (address))
        juce::Process::openDocument (juce::URL (address).toString (true), {});
}

//==============================================================================
ManagerWindow::ManagerWindow (std::unique_ptr<ManagerView> view)
    : juce::DocumentWindow (JUCE_APPLICATION_NAME_STRING, juce::Colour (background), juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);

    const auto size = manager::contentSize (primaryUserArea());
    view->setSize (size.x, size.y);

    setContentOwned (view.release(), true);
    // Resized by its frame; the page reflows to any width down to the smallest.
    setResizable (true, false);
    setResizeLimits (manager::smallestWidth, manager::smallestHeight, 16384, 16384);

    setBounds (manager::placedIn (getBounds(), primaryUserArea()));

    setVisible (true);
}

int ManagerWindow::getDesktopWindowStyleFlags() const
{
    // The native frame resizes the window. JUCE asks for that only where its own borderless
    // windows can be resized by the system, which leaves out X11 even with a native title bar.
    return juce::DocumentWindow::getDesktopWindowStyleFlags() | (isResizable() ? juce::ComponentPeer::windowIsResizable : 0);
}

void ManagerWindow::activeWindowStatusChanged()
{
    auto* view = dynamic_cast<ManagerView*> (getContentComponent());

    if (view == nullptr)
        return;

    // The page lives in another process's window; it gets the keyboard whenever ours does.
    if (isActiveWindow())
        view->focusPage();

    view->windowActivityChanged (isActiveWindow());
}

void ManagerWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

//==============================================================================
bool ManagerApp::moreThanOneInstanceAllowed()
{
   #if JUCE_LINUX
    // The app keeps to one copy itself (becomeTheRunningCopy), so JUCE's handling stays out.
    return true;
   #else
    return startsAJob (getCommandLineParameterArray());
   #endif
}

bool ManagerApp::becomeTheRunningCopy()
{
   #if JUCE_LINUX
    runningCopy = manager::RunningCopy::claim (getApplicationName(), getCommandLineParameters());

    if (runningCopy && runningCopy->messages() >= 0)
        juce::LinuxEventLoop::registerFdCallback (runningCopy->messages(), [this] (int)
        {
            for (const auto& commandLine : runningCopy->receive())
                anotherInstanceStarted (commandLine);
        });

    return runningCopy.has_value();
   #else
    // JUCE's handling has already sent a second start on to the running copy.
    return true;
   #endif
}

void ManagerApp::initialise (const juce::String&)
{
    // Before anything holds the session token.
    manager::forbidCoreDumps();

   #if JUCE_LINUX
    // The web view talks to its own child process through pipes; if that child dies, a write must
    // fail with an error rather than end this process.
    std::signal (SIGPIPE, SIG_IGN);
   #endif

    // A second start hands over to the running copy before it touches anything.
    if (! startsAJob (getCommandLineParameterArray()) && ! becomeTheRunningCopy())
    {
        quit();
        return;
    }

    // Before any work, in every mode: a crash of any earlier run is put right first.
    manager::recover (manager::Paths::forThisComputer());

    if (const auto status = manager::runJobMode (getCommandLineParameterArray()))
    {
        setApplicationReturnValue (*status);
        quit();
        return;
    }

   #if JUCE_LINUX
    // Before anything asks the bus: the web view's process (its GTK), the stored session and the
    // notifications would each wait on a bus that takes the connection and never speaks.
    manager::settleSessionBus (sessionBusLimitMs);
   #endif

    // The web view's process is the slowest part of the start, and its page loads while the
    // window is made.
    auto view = std::make_unique<ManagerView>();

    // GTK's own scale, which the web view's process follows; the window is sized to match it.
    auto& desktop = juce::Desktop::getInstance();
    const auto* display = desktop.getDisplays().getPrimaryDisplay();
    const auto scale = manager::desktopScale (juce::SystemStats::getEnvironmentVariable ("GDK_SCALE", {}),
                                              display != nullptr ? display->scale : 1.0);
    desktop.setGlobalScaleFactor ((float) scale);

    window = std::make_unique<ManagerWindow> (std::move (view));

    // A click on one of the app's notifications brings its window back, as a second start does.
    manager::prepareNotifications ({ juce::ImageFileFormat::loadFrom (ManagerIcon::icon128_png, ManagerIcon::icon128_pngSize),
                                     []
                                     {
                                         juce::MessageManager::callAsync ([]
                                         {
                                             if (auto* app = dynamic_cast<ManagerApp*> (juce::JUCEApplication::getInstance()))
                                                 app->raiseWindow();
                                         });
                                     } });
}

void ManagerApp::raiseWindow()
{
    if (window == nullptr)
        return;

    if (window->isMinimised())
        window->setMinimised (false);

    window->toFront (true);
}

void ManagerApp::shutdown()
{
    window = nullptr;

   #if JUCE_LINUX
    if (runningCopy && runningCopy->messages() >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (runningCopy->messages());

    runningCopy.reset();
   #endif

    // A helper still running past the view's wait is ended now rather than when its watchdog
    // sees this process gone.
    manager::endChildren();
}

void ManagerApp::anotherInstanceStarted (const juce::String&)
{
    if (window != nullptr)
        window->toFront (true);
}

void ManagerApp::systemRequestedQuit()
{
    quit();
}
