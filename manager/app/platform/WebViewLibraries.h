#pragma once

namespace manager
{

/** Keeps the web view's libraries loaded until the process ends. Threads they start may still
    run while the app exits, so unloading them at exit would pull the code from under those
    threads. */
void keepWebViewLibrariesLoaded();

} // namespace manager
