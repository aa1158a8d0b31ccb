#pragma once

#include <juce_core/juce_core.h>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace manager
{

/** A SHA-256 fed piece by piece, so a body can be digested while it streams past. */
class Sha256
{
public:
    Sha256();
    ~Sha256();

    void update (const void* data, size_t size);

    /** The digest of everything fed so far as 64 lower-case hexadecimal digits; the empty text
        when the digest could not be computed. Ends the digest: feed nothing after it. */
    juce::String finish();

private:
    struct State;
    std::unique_ptr<State> state;
};

/** A Sha256 taken on a thread of its own, so that digesting one block overlaps the arrival of
    the next. `update` copies into one of a few fixed blocks and only waits while all of them are
    still being digested, so its memory stays the same whatever the size fed. Fed from one thread. */
class Sha256Alongside
{
public:
    Sha256Alongside();
    ~Sha256Alongside();

    void update (const void* data, size_t size);

    /** As Sha256::finish, once every block fed has been digested. */
    juce::String finish();

private:
    static constexpr size_t blockSize = 1 << 18, blockCount = 8;

    void handOver();
    void stop();
    void digestBlocks();

    std::vector<std::vector<char>> blocks;
    std::vector<size_t> sizes;
    size_t filling = 0;                  // bytes in the block being filled
    size_t handed = 0, digested = 0;     // blocks so far; block n is blocks[n % blockCount]
    bool ended = false;
    std::mutex lock;
    std::condition_variable changed;
    Sha256 digest;
    std::thread worker;
};

/** The SHA-256 of a file's content as 64 lower-case hexadecimal digits, read in fixed-size
    blocks so a package is never held in memory; the empty text when the file cannot be read. */
juce::String sha256OfFile (const juce::File& file);

/** Feeds the file's content to `digest` block by block; false when it cannot be read whole. */
bool feedFile (const juce::File& file, Sha256& digest);
bool feedFile (const juce::File& file, Sha256Alongside& digest);

/** The digest and length of the entry `name` beneath the open folder `folder` when it is itself a
    regular file (not a link, never waiting on a FIFO), read through one descriptor; an empty
    digest otherwise. */
struct OwnFileDigest
{
    juce::String sha256;
    juce::int64 size = 0;
};

OwnFileDigest sha256OfOwnFileAt (int folder, const juce::String& name);

} // namespace manager
