#pragma once

#include "Descriptor.h"
#include "OwnFolder.h"
#include <juce_core/juce_core.h>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace manager
{

/** A new tree made beneath a folder that this object creates and holds open. Every path is
    resolved part by part from that folder's handle without following a link; every file, folder
    and link is made exclusively (nothing already there is taken over); no owner is ever set, and
    an extended attribute only by `setAttribute`. POSIX calls only, the same on both systems. After `makeFolder` is done
    for every folder, files can be made from several threads at once. */
class TreeWriter
{
public:
    /** Makes the folder `name` beneath the open `parent`, where nothing may be yet; not valid when
        it cannot. */
    TreeWriter (const OwnFolder& parent, const juce::String& name);
    ~TreeWriter();

    TreeWriter (const TreeWriter&) = delete;
    TreeWriter& operator= (const TreeWriter&) = delete;

    bool isValid() const { return root.isOpen(); }

    /** A folder at `path` ("a/b/c", its parent made before), open to its owner alone until
        `setFolderMode`. Folders, links and folder modes are made on one thread, each walking
        from the handles of the path the last one was on (see `Walk`). */
    bool makeFolder (const juce::String& path);

    /** What was made, by path: each file's stamp taken when it was finished, each link's when it
        was made, each folder's when its bits were set. Taken once every call has returned. */
    Stamps takeStamps() { return std::move (made); }

    /** The folder's final permission bits. */
    bool setFolderMode (const juce::String& path, juce::uint32 mode);

    bool makeLink (const juce::String& path, const juce::String& target);

    /** Whether this system keeps extended attributes as a Mac's archiver restores them (macOS). */
    static bool keepsAttributes();

    /** Sets the extended attribute `name` of the file or folder at `path` (never through a
        link), on the same thread as the folders; a file's stamp is taken again. False where
        attributes are not kept. */
    bool setAttribute (const juce::String& path, const juce::String& name, const juce::MemoryBlock& value);

    /** A file being written: only its owner can open it until `finish` gives it its bits. */
    class NewFile
    {
    public:
        NewFile() = default;
        NewFile (int descriptor, TreeWriter& writer, const juce::String& path) : fd (descriptor), owner (&writer), where (path) {}

        bool isValid() const { return fd.isOpen(); }
        bool write (const void* bytes, size_t count);

        /** Gives the file its permission bits and closes it; on macOS it is flushed first (Linux
            flushes the whole volume once, see `flushVolumeOf`). False when any of it fails: a
            full disk may show only here. */
        bool finish (juce::uint32 mode);

    private:
        Descriptor fd;
        TreeWriter* owner = nullptr;
        juce::String where;
        juce::int64 written = 0, handedOver = 0;
    };

    /** The open folders one thread's path goes through, from the root down: the next path it
        goes to opens only the folders it enters, closes only those it leaves, and never walks
        again from the root. In depth-first order each step opens one folder at most. */
    class Walk
    {
    private:
        friend class TreeWriter;
        std::string path;                                   // the folder it is in; "" for the root
        std::vector<std::pair<size_t, Descriptor>> open;    // each folder's end in `path`, and its handle
    };

    /** A file at `path`, its parent reached by `walk`, which only one thread uses at a time. */
    NewFile createFile (Walk& walk, const juce::String& path);

    /** What the last failing call on this thread met, in words. */
    static juce::String lastError();

private:
    /** The open folder at `path` ("" for the root), reached from the handles `walk` holds, which
        then become those of `path`; -1 when it cannot be opened. */
    int folderOnPath (Walk& walk, std::string_view path);

    /** The open folder that holds `path`'s last part, which goes to `leaf`. */
    int parentOf (Walk& walk, const juce::String& path, std::string& leaf);

    bool record (const juce::String& path, const std::optional<Stamp>& stamp);

    Descriptor root;
    Walk own;                                   // the walk of folders, links and folder modes
    Stamps made;
    std::mutex recording;                       // files finish on several threads
};

} // namespace manager
