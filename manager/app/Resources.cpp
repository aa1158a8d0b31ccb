/*
 * Hands out the files compiled into the program in the form the web view component takes.
 * compiledResources maps file names to bytes; serveResource cuts a requested path down to such a
 * name, looks it up and adds the type from mimeTypeFor.
 */
#include "Resources.h"
#include "ManagerBinary.h"

namespace manager
{

ResourceTable compiledResources()
{
    ResourceTable table;

    for (int i = 0; i < ManagerBinary::namedResourceListSize; ++i)
    {
        int size = 0;
        const auto* data = ManagerBinary::getNamedResource (ManagerBinary::namedResourceList[i], size);
        // The same index gives the lookup name in one generated array and the file name in the
        // other. Of two resources with equal file names, the later one stays.
        table[ManagerBinary::originalFilenames[i]] = { data, size };
    }

    return table;
}

juce::String mimeTypeFor (const juce::String& fileName)
{
    const auto extension = fileName.fromLastOccurrenceOf (".", false, false).toLowerCase();

    static const std::map<juce::String, juce::String> types {
        { "html",  "text/html; charset=utf-8" },
        { "css",   "text/css; charset=utf-8" },
        { "js",    "text/javascript; charset=utf-8" },
        { "svg",   "image/svg+xml" },
        { "jpg",   "image/jpeg" },
        { "png",   "image/png" },
        { "woff2", "font/woff2" },
    };

    const auto found = types.find (extension);
    return found != types.end() ? found->second : juce::String ("application/octet-stream");
}

std::optional<juce::WebBrowserComponent::Resource> serveResource (const ResourceTable& table,
                                                                  const juce::String& path)
{
    // The query goes first because it may hold a slash: "/css/app.css?from=/x" gives "app.css",
    // but "x" if the steps were swapped.
    auto name = path.upToFirstOccurrenceOf ("?", false, false)
                    .fromLastOccurrenceOf ("/", false, false);

    if (name.isEmpty())
        name = "index.html";

    const auto entry = table.find (name);

    if (entry == table.end())
        return std::nullopt;

    const auto* bytes = reinterpret_cast<const std::byte*> (entry->second.first);
    return juce::WebBrowserComponent::Resource { std::vector<std::byte> (bytes, bytes + entry->second.second),
                                                 mimeTypeFor (name) };
}

} // namespace manager
