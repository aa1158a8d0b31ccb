#pragma once

#include "ArchiveTree.h"
#include "platform/OwnFolder.h"
#include <atomic>

namespace manager
{

/** How an extraction is run and stopped. */
struct ExtractControl
{
    /** Checked between pieces of data; once set the extraction stops and answers "cancelled". */
    const std::atomic<bool>* cancel = nullptr;

    /** Threads that inflate at once; 0 for one per usable core. */
    int threads = 0;

    /** The memory all of them may hold at once for data. */
    size_t memoryBudget = 16 << 20;
};

/** What an extraction answers: "" or an error code, and in words what was wrong. */
struct Extracted
{
    juce::String code;
    juce::String problem;
    Stamps written;   // on success, what was made, by path (see TreeWriter::stamps)
    int companionsDropped = 0;               // AppleDouble companions checked and not applied: this system keeps no attributes
};

/** Writes the planned tree of a read archive into the folder `name` beneath the open `parent`,
    which it makes and which must not exist yet: folders first, then each file's data (inflated once, its size and checksum checked
    as it is written, files in parallel, the largest first), then the links the plan holds, then
    the extended attributes of AppleDouble companions (checked, applied on a Mac, never written
    as files), then the folders' permission bits. Every file and folder gets only its owner-readable permission
    bits without write for others or set-id; no owner or extended attribute is taken from the
    archive. On any failure the folder is removed, so nothing half-written is ever taken for whole.
    Answers "", "corrupt_download" (the data is not what the archive states), "install_failed"
    (the disk refused) or "cancelled". */
Extracted extractTree (const juce::File& zip, const ArchiveContents& contents, const PlannedTree& tree,
                       const OwnFolder& parent, const juce::String& name, const ExtractControl& control = {});

} // namespace manager
