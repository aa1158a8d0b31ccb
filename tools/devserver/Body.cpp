#include "Body.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace devserver
{

namespace
{
    const std::string& fillerBlock()
    {
        static const std::string block = []
        {
            std::string bytes (64 * 1024, '\0');
            std::uint32_t state = 0x9e3779b9u;

            for (auto& byte : bytes)
            {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                byte = (char) (state & 0xff);
            }

            return bytes;
        }();
        return block;
    }

    /** The filler from `position`, in the variant `shift` names: the block turned by it and
        every byte masked, so that no stretch of one variant is found in another. */
    std::size_t readFiller (std::uint64_t position, char* out, std::size_t count, std::uint64_t shift = 0)
    {
        const auto& block = fillerBlock();
        std::size_t done = 0;

        while (done < count)
        {
            const auto at = (std::size_t) ((position + shift + done) % block.size());
            const auto n = std::min (count - done, block.size() - at);
            std::memcpy (out + done, block.data() + at, n);
            done += n;
        }

        if (shift != 0)
            for (std::size_t i = 0; i < count; ++i)
                out[i] = (char) (out[i] ^ (char) (1 + shift % 255));

        return done;
    }
}

Body::Body (std::string bytes)
{
    append (bytes);
}

void Body::append (const std::string& bytes)
{
    if (bytes.empty())
        return;

    if (! pieces.empty() && ! pieces.back().bytes.empty())
        pieces.back().bytes += bytes;
    else
        pieces.push_back ({ total, 0, bytes, 0, nullptr });

    pieces.back().length = pieces.back().bytes.size();
    total += bytes.size();
}

Body Body::mapped (const juce::File& file)
{
    Body body;
    auto map = std::make_shared<const juce::MemoryMappedFile> (file, juce::MemoryMappedFile::readOnly);

    if (map->getData() != nullptr && map->getSize() > 0)
    {
        body.pieces.push_back ({ 0, (std::uint64_t) map->getSize(), {}, 0, map });
        body.total = (std::uint64_t) map->getSize();
    }

    return body;
}

void Body::appendFiller (std::uint64_t size, std::uint64_t shift)
{
    if (size == 0)
        return;

    pieces.push_back ({ total, size, {}, shift, nullptr });
    total += size;
}

std::size_t Body::read (std::uint64_t offset, char* out, std::size_t max) const
{
    std::size_t done = 0;

    for (const auto& piece : pieces)
    {
        const auto end = piece.start + piece.length;

        if (done == max || offset + done < piece.start)
            break;

        if (offset + done >= end)
            continue;

        const auto within = offset + done - piece.start;
        const auto n = (std::size_t) std::min<std::uint64_t> (max - done, piece.length - within);

        if (piece.file != nullptr)
            std::memcpy (out + done, static_cast<const char*> (piece.file->getData()) + within, n);
        else if (piece.bytes.empty())
            readFiller (within, out + done, n, piece.shift);
        else
            std::memcpy (out + done, piece.bytes.data() + within, n);

        done += n;
    }

    return done;
}

std::string Body::toString() const
{
    std::string bytes ((std::size_t) total, '\0');
    read (0, bytes.data(), bytes.size());
    return bytes;
}

unsigned long Body::fillerCrc (std::uint64_t size, std::uint64_t shift)
{
    // The filler repeats one block: its checksum is built from the block's by doubling, so that
    // a package of many gigabytes costs no pass over them. Each variant repeats its own block.
    std::string block (fillerBlock().size(), '\0');
    readFiller (0, block.data(), block.size(), shift);
    const auto* bytes = reinterpret_cast<const Bytef*> (block.data());
    const auto wholeBlocks = size / block.size();
    const auto rest = (uInt) (size % block.size());
    auto crc = crc32 (0L, nullptr, 0);
    auto power = crc32 (0L, bytes, (uInt) block.size());
    std::uint64_t powerLength = block.size();

    for (auto left = wholeBlocks; left > 0; left >>= 1)
    {
        if ((left & 1) != 0)
            crc = crc32_combine (crc, power, (z_off_t) powerLength);

        power = crc32_combine (power, power, (z_off_t) powerLength);
        powerLength *= 2;
    }

    return crc32_combine (crc, crc32 (0L, bytes, rest), rest);
}

} // namespace devserver
