#pragma once

#include "Paths.h"
#include "Resources.h"
#include "platform/RunningCopy.h"
#include <juce_gui_extra/juce_gui_extra.h>
#include <map>
#include <memory>

namespace manager { struct BridgeHost; struct Stops; }

/** The content view: owns this computer's folders, the compiled-in resources, the web view and
    the single worker thread on which slow native work runs. */
class ManagerView final : public juce::Component
{
public:
    class Browser;

    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;
    using Work = std::function<juce::var()>;

    ManagerView();
    ~ManagerView() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::WebBrowserComponent::Options options();

    /** Hands the keyboard to the page, so typing reaches its focused field at once; not before
        the page has drawn its first screen. */
    void focusPage();

    /** Tells the page that the window became the active one or stopped being it. */
    void windowActivityChanged (bool active);

    /** Runs `work` on the worker thread and hands its result to `complete` on the message
        thread; dropped when the view is gone or the app is quitting. */
    void later (Completion complete, Work work);

    /** The same for the credential store's work, and for the installed-version scan, each on a
        thread of its own. */
    void laterForStore (Completion complete, Work work);
    void laterForScan (Completion complete, Work work);

    const manager::Paths& getPaths() const noexcept { return paths; }
    const manager::ResourceTable& getResources() const noexcept { return resources; }

private:
    manager::BridgeHost bridgeHost();

    manager::Paths paths;
    manager::ResourceTable resources;
    std::shared_ptr<manager::Stops> stops;
    std::unique_ptr<Browser> browser;
    juce::ThreadPool pool, storePool, scanPool;
    bool pageDrawn = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ManagerView)
};

/** The web view: stays on the compiled-in page; every other address goes to the default browser. */
class ManagerView::Browser final : public juce::WebBrowserComponent
{
public:
    using juce::WebBrowserComponent::WebBrowserComponent;

    bool pageAboutToLoad (const juce::String& address) override;
    void newWindowAttemptingToLoad (const juce::String& address) override;
    void pageFinishedLoading (const juce::String& address) override;

    static void openOutside (const juce::String& address);
};

class ManagerWindow final : public juce::DocumentWindow
{
public:
    explicit ManagerWindow (std::unique_ptr<ManagerView>);
    void closeButtonPressed() override;
    void activeWindowStatusChanged() override;
    int getDesktopWindowStyleFlags() const override;
};

class ManagerApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return JUCE_APPLICATION_NAME_STRING; }
    const juce::String getApplicationVersion() override { return JUCE_APPLICATION_VERSION_STRING; }
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String&) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override;
    void systemRequestedQuit() override;

    /** Brings the window to the front with the keyboard focus, restored if it was minimised. */
    void raiseWindow();

private:
    /** False when another copy is running and has been told of this start. */
    bool becomeTheRunningCopy();

    std::unique_ptr<ManagerWindow> window;
   #if JUCE_LINUX
    std::optional<manager::RunningCopy> runningCopy;
   #endif
};
