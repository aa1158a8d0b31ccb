// Times the app's whole unpacking of one zip archive into a fresh folder: both directories read,
// every entry's data inflated once, checked and written. Prints the entry count, the seconds, the
// MiB/s of the package and the process's peak memory.
// With "inflate", times the inflater alone on one core: every file entry's data inflated and
// checked into nothing, its figures as JSON ({"bytes", "seconds"}).
// With "floor", times the small-file floor: the archive's folders and files made beneath FOLDER
// (which must not exist) from memory, each file of its size, on every core, each thread in a
// folder of its own at a time, each file handed to the disk as soon as it is written (which makes
// the flush at the end several times shorter), then flushed; no reading, no inflating, no checks.
// Its figures as JSON ({"files", "seconds"}).
// Usage: archive_bench FILE [ROUNDS [THREADS]]
//        archive_bench FILE inflate
//        archive_bench FILE floor FOLDER

#include "Extract.h"
#include <atomic>
#include <fcntl.h>
#include <iostream>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** The archive's top-level folders, taken as the bundles it should hold. */
juce::StringArray topLevelOf (const std::vector<manager::ArchiveEntry>& entries)
{
    juce::StringArray tops;

    for (const auto& entry : entries)
        tops.addIfNotAlreadyThere (manager::resolvedName (entry.name).upToFirstOccurrenceOf ("/", false, false));

    return tops;
}

int inflateOnly (const juce::File& file)
{
    const auto contents = manager::readArchive (file);

    if (! contents.isValid())
    {
        std::cout << "refused: " << contents.problem << "\n";
        return 1;
    }

    // As the app streams a large entry: the same reader, whole inflation only for small ones.
    manager::EntryReader reader (file, 16 << 20);
    juce::int64 bytes = 0;
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (const auto& entry : contents.entries)
    {
        if (entry.kind != manager::ArchiveEntry::file)
            continue;

        const auto read = reader.read (entry, [] (const void*, size_t) { return true; }, nullptr);

        if (read.outcome != manager::EntryReader::done)
        {
            std::cout << "refused: " << read.problem << "\n";
            return 1;
        }

        bytes += entry.size;
    }

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    std::cout << "{\"bytes\": " << bytes << ", \"seconds\": " << seconds << "}\n";
    return 0;
}
/** The files of one folder, which one thread makes. */
struct FolderOfFiles
{
    std::string folder;
    std::vector<std::pair<std::string, juce::int64>> files;    // name, size
};

int floorOnly (const juce::File& file, const juce::File& into)
{
    const auto contents = manager::readArchive (file);

    if (! contents.isValid() || ! into.createDirectory())
    {
        std::cout << "refused: " << contents.problem << "\n";
        return 1;
    }

    std::vector<std::string> folders;
    std::vector<FolderOfFiles> work;
    juce::int64 largest = 0;
    size_t count = 0;

    for (const auto& entry : contents.entries)
    {
        const auto path = manager::resolvedName (entry.name).toStdString();

        if (entry.kind == manager::ArchiveEntry::folder)
        {
            folders.push_back (path);
            continue;
        }

        const auto slash = path.rfind ('/');
        const auto folder = slash == std::string::npos ? std::string() : path.substr (0, slash);

        if (work.empty() || work.back().folder != folder)
            work.push_back ({ folder, {} });

        work.back().files.emplace_back (path.substr (slash + 1), entry.size);
        largest = juce::jmax (largest, entry.size);
        ++count;
    }

    const std::vector<char> data ((size_t) largest, 'x');
    const auto root = into.getFullPathName().toStdString();
    std::atomic<size_t> next { 0 };
    std::atomic<bool> failed { false };
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (const auto& folder : folders)
        if (::mkdir ((root + "/" + folder).c_str(), 0755) != 0 && errno != EEXIST)
            failed = true;

    const auto writeFolders = [&]
    {
        for (auto at = next++; at < work.size(); at = next++)
        {
            const auto fd = ::open ((root + "/" + work[at].folder).c_str(), O_RDONLY | O_DIRECTORY);

            for (const auto& [name, size] : work[at].files)
            {
                const auto out = ::openat (fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                failed = failed || out < 0 || ::write (out, data.data(), (size_t) size) != (ssize_t) size;
                ::sync_file_range (out, 0, size, SYNC_FILE_RANGE_WRITE);
                ::close (out);
            }

            ::close (fd);
        }
    };

    std::vector<std::thread> threads;

    for (unsigned i = 1; i < std::thread::hardware_concurrency(); ++i)
        threads.emplace_back (writeFolders);

    writeFolders();

    for (auto& thread : threads)
        thread.join();

    const auto fd = ::open (root.c_str(), O_RDONLY | O_DIRECTORY);
    failed = failed || ::syncfs (fd) != 0;
    ::close (fd);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    if (failed)
    {
        std::cout << "refused: the floor's tree could not be written\n";
        return 1;
    }

    std::cout << "{\"files\": " << count << ", \"seconds\": " << seconds << "}\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: archive_bench FILE [ROUNDS [THREADS]]\n";
        return 2;
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (argc > 2 && juce::String (argv[2]) == "inflate")
        return inflateOnly (file);

    if (argc > 3 && juce::String (argv[2]) == "floor")
        return floorOnly (file, juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));

    const int rounds = argc > 2 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 3;
    manager::ExtractControl control;
    control.threads = argc > 3 ? juce::String (argv[3]).getIntValue() : 0;
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("archive-bench-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    double best = 0;
    size_t entries = 0;
    juce::String problem;

    for (int i = 0; i < rounds && problem.isEmpty(); ++i)
    {
        scratch.deleteRecursively();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto contents = manager::readArchive (file);
        const auto tree = contents.isValid() ? manager::plannedTree (contents.entries, topLevelOf (contents.entries), &problem) : std::nullopt;
        const auto written = tree.has_value() ? manager::extractTree (file, contents, *tree, manager::OwnFolder::open (scratch.getParentDirectory()), scratch.getFileName(), control) : manager::Extracted {};
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

        problem = contents.isValid() ? (tree.has_value() ? written.problem : problem) : contents.problem;
        best = i == 0 ? seconds : juce::jmin (best, seconds);
        entries = contents.entries.size();
    }

    scratch.deleteRecursively();
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    const auto megabytes = (double) file.getSize() / (1024.0 * 1024.0);

    if (problem.isNotEmpty())
    {
        std::cout << "refused: " << problem << "\n";
        return 1;
    }

    std::cout << "unpacked " << entries << " entries, best of " << rounds << ": " << best << " s, "
              << megabytes / best << " MiB/s, peak memory " << usage.ru_maxrss / 1024 << " MiB\n";
    return 0;
}
