#pragma once

#include <juce_gui_extra/juce_gui_extra.h>
#include <map>
#include <optional>

namespace manager
{

/** File name -> the compiled-in bytes and their size. Refers to the arrays, owns no copy. */
using ResourceTable = std::map<juce::String, std::pair<const char*, int>>;

/** Every compiled-in resource under its file name. */
ResourceTable compiledResources();

/** The MIME type for a file name, by its extension. */
juce::String mimeTypeFor (const juce::String& fileName);

/** The resource for a requested path: served by its last path component, the query ignored,
    "index.html" for a folder address; nothing for a name not in the table. */
std::optional<juce::WebBrowserComponent::Resource> serveResource (const ResourceTable& table,
                                                                  const juce::String& path);

} // namespace manager
