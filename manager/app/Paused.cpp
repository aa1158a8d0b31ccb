#include "Paused.h"
#include "Archive.h"
#include "Download.h"
#include "Errors.h"
#include "Records.h"
#include "platform/OwnFile.h"
#include "platform/OwnFolder.h"
#include <variant>

namespace manager
{

namespace
{
constexpr auto suffix = ".paused";

// Four short fields; anything longer is not one of ours.
constexpr size_t recordLimit = 4096;

// Far past any package the server lists, and well inside what a JSON number holds exactly.
constexpr juce::int64 largestSize = juce::int64 (1) << 44;

juce::File recordOf (const juce::File& package)
{
    return package.getSiblingFile (package.getFileName() + suffix);
}

bool writeRecord (const juce::File& package, const Plugin& plugin, const Item& item, const KeptPart& part)
{
    const auto record = object ({ { "plugin", plugin.id }, { "version", item.version },
                                  { "sha256", part.claim.toLowerCase() }, { "size", part.length } });
    return recordOf (package).replaceWithText (juce::JSON::toString (record, true));
}

void removeRecord (const juce::File& package)
{
    OwnFolder::open (package.getParentDirectory()).remove (recordOf (package).getFileName());
}

// The JSON parser gives a whole number as one; a fraction or an exponent is not a size.
bool isWholeNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64();
}

/** The paused download a record in the downloads folder describes, or why it describes none. */
std::variant<PausedDownload, juce::String> readRecord (const Paths& paths, const juce::String& name)
{
    const auto bytes = readRegularFile (downloadsFolder (paths).getChildFile (name), recordLimit);

    if (! bytes.has_value())
        return juce::String ("not a small regular file");

    const auto record = parseRecord (bytes->toString(), 1);

    // An array passes for an object in a var.
    if (! record.has_value() || record->getDynamicObject() == nullptr)
        return juce::String ("not a record");

    const auto* plugin = findPlugin ((*record)["plugin"].toString());

    if (plugin == nullptr || ! (*record)["plugin"].isString())
        return juce::String ("names no plug-in of the catalogue");

    const auto version = (*record)["version"].toString();

    if (! (*record)["version"].isString() || packageFile (paths, *plugin, version).getFileName() + suffix != name)
        return juce::String ("does not name its own package");

    const auto sha256 = (*record)["sha256"].toString();
    const auto size = (*record)["size"];

    if (! isDigestClaim (sha256))
        return juce::String ("has no SHA-256");

    if (! isWholeNumber (size) || (juce::int64) size <= 0 || (juce::int64) size > largestSize)
        return juce::String ("states no size");

    const auto part = keptPartOf (packageFile (paths, *plugin, version));

    if (! part.has_value())
        return juce::String ("has no part to go on with");

    if (! part->claim.equalsIgnoreCase (sha256) || part->length != (juce::int64) size)
        return juce::String ("describes another answer than its part's");

    return PausedDownload { plugin->id, version, sha256.toLowerCase(), part->length, part->kept };
}
} // namespace

void settlePaused (const Paths& paths, const std::vector<Item>& items, const std::vector<juce::String>& outcomes)
{
    for (size_t i = 0; i < items.size() && i < outcomes.size(); ++i)
    {
        const auto* plugin = findPlugin (items[i].plugin);

        if (plugin == nullptr)
            continue;

        const auto package = packageFile (paths, *plugin, items[i].version);
        const auto part = keptPartOf (package);

        // A part without a digest claim could never be installed: nothing to go on with.
        if (outcomes[i] == errors::paused && part.has_value() && isDigestClaim (part->claim))
        {
            if (! writeRecord (package, *plugin, items[i], *part))
                juce::Logger::writeToLog ("the pause of " + plugin->id + " could not be written beside its part; it may not outlast a restart");
        }
        else if (! part.has_value())
        {
            removeRecord (package);
        }
    }
}

std::vector<PausedDownload> pausedDownloads (const Paths& paths)
{
    const auto folder = OwnFolder::open (downloadsFolder (paths));
    std::vector<PausedDownload> found;
    auto names = folder.names();
    names.sort (false);

    for (const auto& name : names)
    {
        if (! name.endsWith (suffix))
            continue;

        auto read = readRecord (paths, name);

        if (auto* paused = std::get_if<PausedDownload> (&read))
        {
            found.push_back (std::move (*paused));
            continue;
        }

        folder.remove (name);
        juce::Logger::writeToLog ("dropped the paused download record " + quoted (name) + ": " + std::get<juce::String> (read));
    }

    return found;
}

std::vector<juce::File> pausedPackages (const Paths& paths)
{
    std::vector<juce::File> packages;

    for (const auto& paused : pausedDownloads (paths))
        packages.push_back (packageFile (paths, *findPlugin (paused.plugin), paused.version));

    return packages;
}

bool discardPaused (const Paths& paths, const juce::String& plugin)
{
    auto any = false;

    for (const auto& paused : pausedDownloads (paths))
    {
        if (paused.plugin != plugin)
            continue;

        const auto package = packageFile (paths, *findPlugin (paused.plugin), paused.version);
        discardPartial (package);
        removeRecord (package);
        any = true;
    }

    return any;
}

} // namespace manager
