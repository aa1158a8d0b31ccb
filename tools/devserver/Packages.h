#pragma once

#include "Body.h"
#include "Catalogue.h"
#include <optional>

namespace devserver
{

/** The install package of a plug-in: a zip archive holding exactly its bundles for a platform,
    each a small but complete folder tree that carries the version in both version records. */
struct Packages
{
    /** The largest size a package can be padded to; past 4 GiB it is a Zip64 archive. */
    static constexpr std::uint64_t largest = 16000000000;

    /** `platform` is "mac" or "windows". With `binarySize`, each bundle's binary gets that
        many bytes of filler beside it, "Contents/MacOS/engine.bin", which differ with every
        version. With a `size` above the package's own, the first bundle gets a file of filler,
        "Contents/Resources/filler.bin", the same in every version, that makes the archive
        exactly `size` bytes long: two versions then share their resources and differ in their
        binaries, as releases do. */
    static Body package (const manager::Plugin& plugin, const juce::String& platform,
                         const juce::String& version, std::uint64_t size = 0, std::uint64_t binarySize = 0);

    /** The platform a download address's segment names, or nothing when it names none. */
    static std::optional<manager::Paths::Platform> platformOf (const juce::String& segment);
};

} // namespace devserver
