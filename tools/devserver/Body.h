#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace devserver
{

/** The bytes of a download: pieces held in memory and runs of filler made as they are read, so
    that a package padded to a gigabyte costs no gigabyte of memory. */
class Body
{
public:
    Body() = default;
    explicit Body (std::string bytes);

    void append (const std::string& bytes);

    /** `size` bytes of a fixed pseudo-random pattern: it neither compresses nor extracts into a
        sparse file, so a padded package costs what a real one of its size would. Each `shift`
        makes another variant of it, and fillers of two variants share no stretch of more than
        a few bytes. */
    void appendFiller (std::uint64_t size, std::uint64_t shift = 0);

    /** A file's bytes, mapped rather than read in; empty when it cannot be mapped. */
    static Body mapped (const juce::File& file);

    std::uint64_t size() const { return total; }

    /** Copies up to `max` bytes from `offset` into `out`; the number copied, 0 past the end. */
    std::size_t read (std::uint64_t offset, char* out, std::size_t max) const;

    /** The whole body in memory; for small bodies and tests of them. */
    std::string toString() const;

    /** The CRC-32 of `size` bytes of filler, as a zip entry holding them needs. */
    static unsigned long fillerCrc (std::uint64_t size, std::uint64_t shift = 0);

private:
    struct Piece
    {
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        std::string bytes; // empty for filler and a mapped file
        std::uint64_t shift = 0;
        std::shared_ptr<const juce::MemoryMappedFile> file;
    };

    std::vector<Piece> pieces;
    std::uint64_t total = 0;
};

} // namespace devserver
