#include "Sha256.h"
#include "Descriptor.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace manager
{

namespace
{
constexpr int fileBlockSize = 1 << 16;

template <typename Digest>
bool feedBlocks (const juce::File& file, Digest& digest)
{
    if (file.isDirectory())
        return false;

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return false;

    juce::HeapBlock<char> block (fileBlockSize);

    for (;;)
    {
        const auto count = in.read (block.get(), fileBlockSize);

        if (count < 0)
            return false;

        if (count == 0)
            return true;

        digest.update (block.get(), (size_t) count);
    }
}
} // namespace

bool feedFile (const juce::File& file, Sha256& digest)
{
    return feedBlocks (file, digest);
}

bool feedFile (const juce::File& file, Sha256Alongside& digest)
{
    return feedBlocks (file, digest);
}

juce::String sha256OfFile (const juce::File& file)
{
    Sha256 digest;
    return feedFile (file, digest) ? digest.finish() : juce::String();
}

OwnFileDigest sha256OfOwnFileAt (int folder, const juce::String& name)
{
    const Descriptor fd (::openat (folder, name.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};

    if (! fd.isOpen() || ::fstat (fd.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};

    constexpr size_t block = 1 << 20;
    juce::HeapBlock<char> bytes (block);
    Sha256 digest;
    juce::int64 size = 0;

    for (;;)
    {
        const auto count = ::read (fd.get(), bytes.get(), block);

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            return {};

        if (count == 0)
            return { digest.finish(), size };

        digest.update (bytes.get(), (size_t) count);
        size += count;
    }
}

Sha256Alongside::Sha256Alongside()
    : blocks (blockCount, std::vector<char> (blockSize)), sizes (blockCount),
      worker ([this] { digestBlocks(); })
{
}

Sha256Alongside::~Sha256Alongside()
{
    stop();
}

void Sha256Alongside::update (const void* data, size_t size)
{
    auto* from = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto count = std::min (size, blockSize - filling);
        std::copy (from, from + count, blocks[handed % blockCount].data() + filling);
        filling += count;
        from += count;
        size -= count;

        if (filling == blockSize)
            handOver();
    }
}

juce::String Sha256Alongside::finish()
{
    if (filling > 0)
        handOver();

    stop();
    return digest.finish();
}

void Sha256Alongside::handOver()
{
    std::unique_lock<std::mutex> guard (lock);
    sizes[handed % blockCount] = filling;
    ++handed;
    filling = 0;
    changed.notify_all();

    // The next block to fill must have been digested.
    changed.wait (guard, [this] { return handed - digested < blockCount; });
}

void Sha256Alongside::stop()
{
    if (! worker.joinable())
        return;

    {
        const std::lock_guard<std::mutex> guard (lock);
        ended = true;
    }

    changed.notify_all();
    worker.join();
}

void Sha256Alongside::digestBlocks()
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        changed.wait (guard, [this] { return digested < handed || ended; });

        if (digested == handed)
            return;

        const auto& block = blocks[digested % blockCount];
        const auto size = sizes[digested % blockCount];
        guard.unlock();
        digest.update (block.data(), size);
        guard.lock();
        ++digested;
        changed.notify_all();
    }
}

} // namespace manager
