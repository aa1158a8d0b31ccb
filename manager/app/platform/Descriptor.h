#pragma once

#include <cstddef>
#include <utility>

namespace manager
{

/** An open file descriptor with one owner: closed when the object goes, handed on by moving.
    Every class here that holds a file or folder open holds it through one of these. */
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor (int fd) noexcept : descriptor (fd) {}
    ~Descriptor() { reset(); }

    Descriptor (Descriptor&& other) noexcept : descriptor (other.release()) {}
    Descriptor& operator= (Descriptor&& other) noexcept
    {
        if (this != &other)
            reset (other.release());

        return *this;
    }

    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    bool isOpen() const noexcept { return descriptor >= 0; }
    int get() const noexcept { return descriptor; }

    /** Gives the descriptor up without closing it. */
    int release() noexcept { return std::exchange (descriptor, -1); }

    /** Closes the one held (if any) and holds `fd` instead. */
    void reset (int fd = -1) noexcept;

    /** Closes it now; false when the close reports an error, which is where a full disk may
        show only. */
    bool close() noexcept;

private:
    int descriptor = -1;
};

/** Writes all `count` bytes to `fd`, each piece again after a signal interrupted it; at the
    file's position `at` when it is given, else at the descriptor's own. Returns how many bytes
    went through: `count`, or fewer when a write failed. */
size_t writeAll (int fd, const void* bytes, size_t count, long long at = -1);

} // namespace manager
