#include "WebViewLibraries.h"
#include <dlfcn.h>
#include <initializer_list>

namespace manager
{

void keepWebViewLibrariesLoaded()
{
    // The same names the framework opens; one extra reference that is never dropped.
    for (const auto* name : { "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0",
                              "libgtk-3.so.0", "libglib-2.0.so.0" })
        dlopen (name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

} // namespace manager
