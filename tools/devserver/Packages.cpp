#include "Packages.h"
#include "ZipWriter.h"

namespace devserver
{

namespace
{
    std::string utf8 (const juce::String& text)
    {
        return text.toStdString();
    }

    juce::String xmlText (const juce::String& text)
    {
        return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;");
    }

    juce::String infoPlist (const manager::Plugin& plugin, const juce::String& bundle,
                            const juce::String& version)
    {
        const auto kind = bundle.fromLastOccurrenceOf (".", false, false);
        juce::String xml;
        xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << "<plist version=\"1.0\">\n<dict>\n"
            << "\t<key>CFBundleName</key>\n\t<string>" << xmlText (plugin.name) << "</string>\n"
            << "\t<key>CFBundleIdentifier</key>\n\t<string>audio.brevaton." << plugin.id << "." << kind << "</string>\n"
            << "\t<key>CFBundleExecutable</key>\n\t<string>" << xmlText (plugin.name) << "</string>\n"
            << "\t<key>CFBundlePackageType</key>\n\t<string>BNDL</string>\n"
            << "\t<key>CFBundleShortVersionString</key>\n\t<string>" << xmlText (version) << "</string>\n"
            << "\t<key>CFBundleVersion</key>\n\t<string>" << xmlText (version) << "</string>\n"
            << "</dict>\n</plist>\n";
        return xml;
    }

    juce::String moduleInfo (const manager::Plugin& plugin, const juce::String& version)
    {
        auto info = std::make_unique<juce::DynamicObject>();
        info->setProperty ("Name", plugin.name);
        info->setProperty ("Version", version);
        info->setProperty ("Vendor", "Brevaton Audio");
        info->setProperty ("Factory Info", juce::var (new juce::DynamicObject()));
        return juce::JSON::toString (juce::var (info.release()));
    }

    juce::String executable (const manager::Plugin& plugin, const juce::String& version)
    {
        return "#!/bin/sh\n# " + plugin.name + " " + version
             + ", a development build from the Brevaton development server.\nexit 0\n";
    }

    void addBundle (ZipWriter& zip, const manager::Plugin& plugin, const juce::String& bundle,
                    const juce::String& version, std::uint64_t binarySize)
    {
        const auto root = utf8 (bundle);
        zip.addFolder (root);
        zip.addFolder (root + "/Contents");
        zip.addFile (root + "/Contents/Info.plist", utf8 (infoPlist (plugin, bundle, version)));
        zip.addFolder (root + "/Contents/MacOS");
        zip.addFile (root + "/Contents/MacOS/" + utf8 (plugin.name), utf8 (executable (plugin, version)), 0755);

        // A variant of the filler of its own per version, never the resources' own.
        if (binarySize > 0)
            zip.addFiller (root + "/Contents/MacOS/engine.bin", binarySize,
                           1 + (std::uint64_t) version.hashCode64() % 65000);
        zip.addFolder (root + "/Contents/Resources");
        zip.addFile (root + "/Contents/Resources/moduleinfo.json", utf8 (moduleInfo (plugin, version)));
        zip.addLink (root + "/Contents/Current", "Resources");
    }
}

std::optional<manager::Paths::Platform> Packages::platformOf (const juce::String& segment)
{
    if (segment == "mac")
        return manager::Paths::mac;

    if (segment == "windows")
        return manager::Paths::windows;

    return std::nullopt;
}

Body Packages::package (const manager::Plugin& plugin, const juce::String& platform,
                        const juce::String& version, std::uint64_t size, std::uint64_t binarySize)
{
    manager::Paths paths;
    paths.platform = platformOf (platform).value_or (manager::Paths::mac);
    const auto bundles = manager::bundleNames (paths, plugin);
    ZipWriter zip;

    for (const auto& bundle : bundles)
        addBundle (zip, plugin, bundle, version, binarySize);

    if (size == 0)
        return zip.finish();

    // The filler entry's own headers count too, and past 4 GiB its Zip64 records: measure the
    // archive around a filler of the whole size, and again when the one that fits is on the
    // other side of that line.
    const auto filler = utf8 (bundles[0]) + "/Contents/Resources/filler.bin";
    const auto overheadWith = [&] (std::uint64_t fillerSize)
    {
        auto measured = zip;
        measured.addFiller (filler, fillerSize);
        return measured.finish().size() - fillerSize;
    };

    auto overhead = overheadWith (size);

    if (size > overhead)
        overhead = overheadWith (size - overhead);

    if (size <= overhead || overheadWith (size - overhead) != overhead)
        return zip.finish();

    zip.addFiller (filler, size - overhead);
    return zip.finish();
}

} // namespace devserver
