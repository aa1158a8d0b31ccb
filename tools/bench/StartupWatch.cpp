// Starts a program on the X display and watches its window from outside: when a window of the
// given title is first viewable, and when its content is finished, that is first shows what it
// still shows once nothing new has appeared for the settle time (a blinking caret alternates
// between two finished frames, so every frame of the settled period counts as finished).
// Prints one JSON line: {"pid", "start", "window_ms", "drawn_ms", "frames", "changes"}; "start" is
// the CLOCK_MONOTONIC second at which the program was started. The program is left running.
//
// Usage: startup_watch TITLE SETTLE_MS TIMEOUT_MS -- PROGRAM [ARGS...]

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr auto pollInterval = std::chrono::milliseconds (4);

double monotonicSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (double) now.tv_sec + (double) now.tv_nsec / 1e9;
}

/** The window's name as text, whichever of the two name properties and encodings it uses. */
std::string windowTitle (Display* display, Window window)
{
    static const Atom names[] = { XInternAtom (display, "_NET_WM_NAME", False), XA_WM_NAME };

    for (const auto name : names)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;

        if (XGetWindowProperty (display, window, name, 0, 256, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success
            && data != nullptr && format == 8)
            title.assign (reinterpret_cast<char*> (data), strnlen (reinterpret_cast<char*> (data), count)); // some end it with a zero

        if (data != nullptr)
            XFree (data);

        if (! title.empty())
            return title;
    }

    return {};
}

bool isViewable (Display* display, Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (display, window, &attributes) && attributes.map_state == IsViewable;
}

std::optional<Window> findViewable (Display* display, Window parent, const std::string& title)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;

    if (! XQueryTree (display, parent, &root, &up, &children, &count))
        return std::nullopt;

    std::optional<Window> found;

    for (unsigned int i = 0; i < count && ! found; ++i)
    {
        if (windowTitle (display, children[i]) == title && isViewable (display, children[i]))
            found = children[i];
        else
            found = findViewable (display, children[i], title);
    }

    if (children != nullptr)
        XFree (children);

    return found;
}

struct Area
{
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Area> areaOnScreen (Display* display, Window window)
{
    XWindowAttributes attributes {};
    Window child = 0;
    Area area;

    if (! XGetWindowAttributes (display, window, &attributes)
        || ! XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &area.x, &area.y, &child))
        return std::nullopt;

    area.width = attributes.width;
    area.height = attributes.height;
    return area;
}

/** The whole screen, read through shared memory so that the server spends little time on it. */
class ScreenReader
{
public:
    explicit ScreenReader (Display* d) : display (d)
    {
        const auto screen = DefaultScreen (display);
        image = XShmCreateImage (display, DefaultVisual (display, screen), (unsigned) DefaultDepth (display, screen),
                                 ZPixmap, nullptr, &segment, (unsigned) DisplayWidth (display, screen),
                                 (unsigned) DisplayHeight (display, screen));

        if (image == nullptr)
            return;

        segment.shmid = shmget (IPC_PRIVATE, (size_t) (image->bytes_per_line * image->height), IPC_CREAT | 0600);
        segment.shmaddr = image->data = static_cast<char*> (shmat (segment.shmid, nullptr, 0));
        segment.readOnly = False;
        attached = segment.shmaddr != reinterpret_cast<char*> (-1) && XShmAttach (display, &segment);
        shmctl (segment.shmid, IPC_RMID, nullptr); // gone once both sides detach
    }

    ~ScreenReader()
    {
        if (attached)
            XShmDetach (display, &segment);

        if (image != nullptr)
            XDestroyImage (image);

        if (segment.shmaddr != nullptr && segment.shmaddr != reinterpret_cast<char*> (-1))
            shmdt (segment.shmaddr);
    }

    bool usable() const { return attached; }

    /** A hash of the pixels of `area` (clipped to the screen) and whether they are not all one colour. */
    std::optional<std::pair<std::uint64_t, bool>> read (const Area& area)
    {
        if (! XShmGetImage (display, DefaultRootWindow (display), image, 0, 0, AllPlanes))
            return std::nullopt;

        const auto left = std::max (0, area.x), top = std::max (0, area.y);
        const auto right = std::min (image->width, area.x + area.width);
        const auto bottom = std::min (image->height, area.y + area.height);
        std::uint64_t hash = 1469598103934665603ull ^ (std::uint64_t) (area.width * 65536 + area.height);
        bool varied = false;

        if (right <= left || bottom <= top)
            return std::pair { hash, false };

        const auto first = *reinterpret_cast<const std::uint32_t*> (image->data + top * image->bytes_per_line + left * 4);

        for (int y = top; y < bottom; ++y)
        {
            const auto* row = reinterpret_cast<const std::uint32_t*> (image->data + y * image->bytes_per_line) + left;

            for (int x = 0; x < right - left; ++x)
            {
                const auto pixel = row[x] & 0xffffffu;
                hash = (hash ^ pixel) * 1099511628211ull;
                varied = varied || pixel != (first & 0xffffffu);
            }
        }

        return std::pair { hash, varied };
    }

private:
    Display* display;
    XShmSegmentInfo segment {};
    XImage* image = nullptr;
    bool attached = false;
};

// Windows come and go while the tree is walked; a request about one that is gone just fails.
int ignoreError (Display*, XErrorEvent*) { return 0; }

pid_t launch (char** argv)
{
    const auto pid = fork();

    if (pid == 0)
    {
        // The program outlives the watcher, so it must not hold the watcher's output open.
        if (const auto quiet = open ("/dev/null", O_RDWR); quiet >= 0)
            for (const auto stream : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
                dup2 (quiet, stream);

        execvp (argv[0], argv);
        std::perror ("startup_watch: exec");
        _exit (127);
    }

    return pid;
}

struct Frame
{
    double at;
    std::uint64_t hash;
};

/** The first moment the window showed any frame of the settled period. */
double drawnAt (const std::vector<Frame>& changes, size_t lastNew)
{
    std::set<std::uint64_t> settled;

    for (auto i = lastNew; i < changes.size(); ++i)
        settled.insert (changes[i].hash);

    for (const auto& frame : changes)
        if (settled.count (frame.hash) != 0)
            return frame.at;

    return changes.back().at;
}

std::string milliseconds (std::optional<double> seconds)
{
    if (! seconds)
        return "null";

    char text[32];
    std::snprintf (text, sizeof text, "%.1f", *seconds * 1000.0);
    return text;
}
struct Watch
{
    std::optional<double> windowAt, drawn;
    size_t frames = 0, changes = 0;
};

/** Follows the window of `title` from the start until it has settled or `timeout` has passed. */
Watch watch (Display* display, ScreenReader& screen, const std::string& title, double settle, double timeout, double start)
{
    Watch result;
    std::optional<Window> window;
    std::vector<Frame> changes;
    std::set<std::uint64_t> seen;
    size_t lastNew = 0;

    for (;;)
    {
        std::this_thread::sleep_for (pollInterval);
        const auto now = monotonicSeconds() - start;

        if (now > timeout)
            break;

        if (! window)
        {
            if ((window = findViewable (display, DefaultRootWindow (display), title)))
                result.windowAt = now;

            continue;
        }

        const auto area = areaOnScreen (display, *window);
        const auto pixels = area ? screen.read (*area) : std::nullopt;

        if (! pixels)
            break; // the window is gone

        ++result.frames;

        if (changes.empty() || changes.back().hash != pixels->first)
        {
            changes.push_back ({ now, pixels->first });

            if (seen.insert (pixels->first).second)
                lastNew = changes.size() - 1;
        }

        // A window of one colour is not finished, however long it stays so.
        if (pixels->second && now - changes[lastNew].at >= settle)
        {
            result.drawn = drawnAt (changes, lastNew);
            break;
        }
    }

    result.changes = changes.size();
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 6 || std::strcmp (argv[4], "--") != 0)
    {
        std::fprintf (stderr, "usage: startup_watch TITLE SETTLE_MS TIMEOUT_MS -- PROGRAM [ARGS...]\n");
        return 2;
    }

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "startup_watch: no X display\n");
        return 1;
    }

    XSetErrorHandler (ignoreError);
    std::optional<Watch> result;
    double start = 0;
    pid_t pid = 0;

    if (ScreenReader screen (display); screen.usable())
    {
        start = monotonicSeconds();
        pid = launch (argv + 5);
        result = watch (display, screen, argv[1], std::atof (argv[2]) / 1000.0, std::atof (argv[3]) / 1000.0, start);
    }

    XCloseDisplay (display);

    if (! result)
    {
        std::fprintf (stderr, "startup_watch: the X server offers no shared-memory images\n");
        return 1;
    }

    std::printf ("{\"pid\": %d, \"start\": %.6f, \"window_ms\": %s, \"drawn_ms\": %s, \"frames\": %zu, \"changes\": %zu}\n",
                 (int) pid, start, milliseconds (result->windowAt).c_str(), milliseconds (result->drawn).c_str(),
                 result->frames, result->changes);
    return result->drawn ? 0 : 1;
}
