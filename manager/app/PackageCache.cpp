#include "PackageCache.h"
#include "Catalogue.h"
#include "Preferences.h"
#include "Records.h"
#include "Staging.h"
#include "platform/FileTree.h"
#include "platform/OwnFile.h"
#include "platform/OwnFolder.h"
#include "platform/Sha256.h"
#include <algorithm>
#include <map>

namespace manager
{

namespace
{
constexpr auto recordSuffix = ".json";
constexpr auto packageSuffix = ".zip";
constexpr size_t recordLimit = 1024;

/** How many versions of a plug-in stay at most: the one installed and the one before. */
constexpr size_t versionsPerPlugin = 2;

/** A kept package's name: its plug-in and the start of its digest, so that two versions whose
    texts differ only in what a file name leaves out never meet. */
juce::String baseName (const juce::String& plugin, const juce::String& sha256)
{
    return plugin + "-" + sha256.substring (0, 16);
}

bool isDigest (const juce::String& text)
{
    return text.length() == 64 && text.containsOnly ("0123456789abcdef");
}

bool isVersionText (const juce::String& text)
{
    if (text.isEmpty() || text.length() > 64)
        return false;

    for (const auto c : text)
        if (c < 0x20 || c == 0x7f)
            return false;

    return true;
}

bool isCount (const juce::var& value)
{
    return (value.isInt() || value.isInt64() || value.isDouble()) && (double) value >= 0 && (double) value < 9.0e15;
}

/** The record `name` of the open cache folder when it is one of ours for the package beside it. */
std::optional<KeptPackage> recordAt (const OwnFolder& cache, const juce::String& name)
{
    const auto bytes = cache.read (name, recordLimit);

    if (! bytes.has_value())
        return std::nullopt;

    const auto record = parseRecord (bytes->toString(), 1);

    if (! record.has_value() || ! record->isObject())
        return std::nullopt;

    KeptPackage kept;
    kept.plugin = record->getProperty ("plugin", {}).toString();
    kept.version = record->getProperty ("version", {}).toString();
    kept.sha256 = record->getProperty ("sha256", {}).toString();
    const auto size = record->getProperty ("size", {});
    const auto keptAt = record->getProperty ("keptAt", {});

    if (findPlugin (kept.plugin) == nullptr || ! isVersionText (kept.version) || ! isDigest (kept.sha256)
        || ! isCount (size) || ! isCount (keptAt) || (juce::int64) size <= 0
        || name != baseName (kept.plugin, kept.sha256) + recordSuffix)
        return std::nullopt;

    kept.size = (juce::int64) size;
    kept.keptAt = (juce::int64) keptAt;
    kept.file = cache.path().getChildFile (baseName (kept.plugin, kept.sha256) + packageSuffix);
    return kept;
}

/** Every record with something at its package's name, newest first: what is there is checked
    when it is used. */
std::vector<KeptPackage> packagesIn (const OwnFolder& cache)
{
    std::vector<KeptPackage> kept;

    for (const auto& name : cache.names())
        if (name.endsWith (recordSuffix))
            if (auto package = recordAt (cache, name))
                if (cache.entry (package->file.getFileName()).has_value())
                    kept.push_back (std::move (*package));

    std::sort (kept.begin(), kept.end(), [] (const auto& a, const auto& b) { return a.keptAt > b.keptAt; });
    return kept;
}

void forget (const OwnFolder& cache, const KeptPackage& package)
{
    cache.remove (package.file.getFileName());
    cache.remove (baseName (package.plugin, package.sha256) + recordSuffix);
}

OwnFolder openCache (const Paths& paths, bool create)
{
    const auto folder = packageCacheFolder (paths);

    if (paths.support == juce::File() || ! ownFolder (folder, create))
        return {};

    return OwnFolder::open (folder);
}

/** Keeps the newest two of each plug-in and, newest first, what fits `limit`; deletes the rest
    and anything that is no kept package or its record. */
void trim (const OwnFolder& cache, juce::int64 limit)
{
    const auto kept = packagesIn (cache);
    std::map<juce::String, size_t> versions;
    juce::StringArray staying;
    juce::int64 bytes = 0;
    bool full = false;

    for (const auto& package : kept)
    {
        // Once one does not fit, every older one goes too: the oldest go first.
        full = full || bytes + package.size > limit;

        if (full || ++versions[package.plugin] > versionsPerPlugin)
        {
            forget (cache, package);
            continue;
        }

        bytes += package.size;
        staying.add (package.file.getFileName());
        staying.add (baseName (package.plugin, package.sha256) + recordSuffix);
    }

    for (const auto& name : cache.names())
        if (! staying.contains (name))
            cache.remove (name);
}
} // namespace

std::vector<KeptPackage> keptPackages (const Paths& paths)
{
    const auto cache = openCache (paths, false);
    return cache.isOpen() ? packagesIn (cache) : std::vector<KeptPackage>();
}

juce::int64 packageCacheBytes (const Paths& paths)
{
    juce::int64 bytes = 0;

    for (const auto& package : keptPackages (paths))
        bytes += package.size;

    return bytes;
}

bool keepPackage (const Paths& paths, const juce::String& plugin, const juce::String& version,
                  const juce::File& package, const juce::String& sha256)
{
    const auto settings = cacheSettings (paths);
    const auto digest = sha256.toLowerCase();
    const auto size = package.getSize();

    if (! settings.keep || findPlugin (plugin) == nullptr || ! isVersionText (version) || ! isDigest (digest)
        || size <= 0 || size > settings.limit)
        return false;

    const auto cache = openCache (paths, true);

    if (! cache.isOpen())
        return false;

    const auto base = baseName (plugin, digest);
    cache.remove (base + recordSuffix);

    // A rename: the package is on this volume already, and copying it would cost an install's
    // worth of writing.
    if (! renameEntry (package, cache.path().getChildFile (base + packageSuffix)))
        return false;

    const auto record = juce::JSON::toString (object ({ { "plugin", plugin }, { "version", version }, { "sha256", digest },
                                                        { "size", size }, { "keptAt", juce::Time::currentTimeMillis() } }), true);
    const auto temporary = base + recordSuffix + ".new";
    cache.remove (temporary);
    const auto written = [&]
    {
        OwnFileWriter writer (cache.path().getChildFile (temporary), false);
        return writer.write (record.toRawUTF8(), record.getNumBytesAsUTF8()) && writer.wasOk();
    }();

    // Not flushed: a record lost in a crash only makes its package a stray that the next trim
    // deletes, and the digest is checked before any use.
    if (! written || ! cache.rename (temporary, base + recordSuffix))
    {
        cache.remove (temporary);
        cache.remove (base + packageSuffix);
        return false;
    }

    trim (cache, settings.limit);
    return true;
}

std::optional<KeptPackage> keptPackage (const Paths& paths, const juce::String& plugin, const juce::String& version)
{
    for (auto& package : keptPackages (paths))
        if (package.plugin == plugin && package.version == version)
            return std::move (package);

    return std::nullopt;
}

bool verifyKept (const Paths& paths, const KeptPackage& package, bool deleteNow)
{
    const auto cache = openCache (paths, false);

    if (! cache.isOpen())
        return false;

    const auto read = sha256OfOwnFileAt (cache.handle(), package.file.getFileName());

    if (read.sha256 == package.sha256 && read.size == package.size)
        return true;

    const auto why = read.sha256.isEmpty() ? juce::String ("is not a regular file that can be read")
                   : read.size != package.size ? "has " + juce::String (read.size) + " bytes where " + juce::String (package.size) + " were kept"
                                               : "no longer has the SHA-256 it was kept with";
    juce::Logger::writeToLog (package.plugin + ": the kept package of " + package.version + " " + why + "; it was deleted");

    if (deleteNow)
        forget (cache, package);

    return false;
}

void forgetKept (const Paths& paths, const KeptPackage& package)
{
    if (const auto cache = openCache (paths, false); cache.isOpen())
        forget (cache, package);
}

std::optional<juce::File> verifiedPackage (const Paths& paths, const juce::String& plugin, const juce::String& version)
{
    if (const auto package = keptPackage (paths, plugin, version); package.has_value() && verifyKept (paths, *package))
        return package->file;

    return std::nullopt;
}

void trimPackageCache (const Paths& paths)
{
    const auto settings = cacheSettings (paths);

    if (const auto cache = openCache (paths, false); cache.isOpen())
        trim (cache, settings.limit);
}

void emptyPackageCache (const Paths& paths)
{
    if (const auto cache = openCache (paths, false); cache.isOpen())
        cache.clear();
}

} // namespace manager
