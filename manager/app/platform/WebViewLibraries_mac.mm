#include "WebViewLibraries.h"

namespace manager
{

// WebKit is a system framework linked at build time; nothing is unloaded at exit.
void keepWebViewLibrariesLoaded() {}

} // namespace manager
