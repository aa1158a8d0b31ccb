#pragma once

#include "Paths.h"
#include <optional>
#include <vector>

namespace manager
{

/** A package kept after its install, as its record in the cache folder says. Nothing in it has
    been checked against the file: only `verifiedPackage` does that. */
struct KeptPackage
{
    juce::String plugin;
    juce::String version;       // exactly as the install was asked for it
    juce::String sha256;        // the server's digest, verified when it arrived
    juce::int64 size = 0;
    juce::int64 keptAt = 0;     // milliseconds since 1970: the oldest goes first
    juce::File file;
};

/** The packages whose record is there with something at its package's name, newest first. Reads records only (each a
    small file of ours, read as outside input); deletes nothing. */
std::vector<KeptPackage> keptPackages (const Paths& paths);

/** The bytes the kept packages take. */
juce::int64 packageCacheBytes (const Paths& paths);

/** Moves the verified `package` (in the downloads folder, on the cache's volume) into the cache
    with its record, when the settings keep packages; then at most the two newest versions of the
    plug-in stay, and the oldest packages go until the rest fit the limit. A package that cannot be
    kept, or does not fit, stays where it was for the caller to delete. True when it was kept. */
bool keepPackage (const Paths& paths, const juce::String& plugin, const juce::String& version,
                  const juce::File& package, const juce::String& sha256);

/** The record of the newest kept package of `plugin` at exactly `version`, unchecked. */
std::optional<KeptPackage> keptPackage (const Paths& paths, const juce::String& plugin, const juce::String& version);

/** Reads the kept package whole: true when it is the regular file its record names, of its
    recorded size and SHA-256. One that fails gets one line in the log and is deleted with its
    record, at once or, with `deleteNow` false, by a later `forgetKept` (once nothing reads it). */
bool verifyKept (const Paths& paths, const KeptPackage& package, bool deleteNow = true);

/** Deletes a kept package and its record. */
void forgetKept (const Paths& paths, const KeptPackage& package);

/** The kept package of `plugin` at exactly `version`, read whole and found to be the regular
    file its record names, of its recorded size and SHA-256. A package that fails (a link, a FIFO,
    cut short, a changed byte) is deleted with its record, with one line in the log. Nothing when
    none is kept or it failed. */
std::optional<juce::File> verifiedPackage (const Paths& paths, const juce::String& plugin, const juce::String& version);

/** Applies the settings' limit now (a lower one deletes the oldest packages until the rest fit;
    keeping turned off leaves what is there, to go back to) and deletes whatever in the cache
    folder is not a kept package with its record. */
void trimPackageCache (const Paths& paths);

/** Deletes every kept package. */
void emptyPackageCache (const Paths& paths);

} // namespace manager
