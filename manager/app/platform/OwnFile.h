#pragma once

#include "Descriptor.h"
#include <juce_core/juce_core.h>
#include <atomic>
#include <optional>

namespace manager
{

/** The content of `file` when it is itself a regular file (not a link) of at most `limit` bytes;
    nothing otherwise. It never waits on a FIFO or reads a device. Every small file the app reads
    back from its own folders comes through here. */
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, size_t limit);

/** The same for the entry `name` beneath the open folder `folder` (or AT_FDCWD). */
std::optional<juce::MemoryBlock> readRegularFileAt (int folder, const char* name, size_t limit);

/** Writes one file without ever following a link at its name: a fresh file (nothing may be
    there yet) or the end of an existing regular file. Unbuffered; every write is checked. */
class OwnFileWriter
{
public:
    OwnFileWriter (const juce::File& file, bool append);

    OwnFileWriter (const OwnFileWriter&) = delete;
    OwnFileWriter& operator= (const OwnFileWriter&) = delete;

    bool isOpen() const { return fd.isOpen(); }
    bool write (const void* data, size_t size);

    /** The bytes in the file, as far as this writer has seen them. */
    juce::int64 position() const { return written; }

    /** Whether every write so far went through. */
    bool wasOk() const { return isOpen() && ok; }

private:
    Descriptor fd;
    juce::int64 written = 0;
    bool ok = true;
};

/** A fresh file (nothing may be at its name yet, and a link there is never followed) written
    at any position, by several threads at once. Every write is checked. */
class PositionalWriter
{
public:
    explicit PositionalWriter (const juce::File& file);

    PositionalWriter (const PositionalWriter&) = delete;
    PositionalWriter& operator= (const PositionalWriter&) = delete;

    bool writeAt (juce::int64 offset, const void* data, size_t size);

    /** Whether it opened and every write so far went through. */
    bool wasOk() const { return fd.isOpen() && ok; }

private:
    Descriptor fd;
    std::atomic<bool> ok { true };
};

} // namespace manager
