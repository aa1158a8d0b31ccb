#include "Download.h"
#include "Errors.h"
#include "HttpGet.h"
#include "Records.h"
#include "platform/FileKinds.h"
#include "platform/OwnFile.h"
#include "platform/OwnFolder.h"
#include "platform/FileTree.h"
#include "platform/Sha256.h"
#include "platform/Volumes.h"
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace manager
{

namespace
{
const auto partialLifetime = juce::RelativeTime::days (1);

// Longer than any running transfer goes without writing (it would have stalled first).
const auto quietBeforeRemoval = juce::RelativeTime::minutes (2);

// A sidecar is three short fields; anything longer is not one of ours.
constexpr size_t sidecarLimit = 4096;

// Room a body without a stated length must leave free on its volume.
constexpr juce::int64 spareBytes = 8 << 20;

bool isCancelled (const DownloadControl& control)
{
    return control.cancel != nullptr && control.cancel->load();
}

bool keepsWhenStopped (const DownloadControl& control)
{
    return control.keepWhenStopped != nullptr && control.keepWhenStopped->load();
}

/** What the sidecar remembers of the answer a ".part" came from. */
struct Resumable
{
    juce::String validator;  // the ETag, else the "x-sha256" claim
    juce::String claim;
    juce::int64 length = 0;
};

juce::File partOf (const juce::File& destination)
{
    return destination.getSiblingFile (destination.getFileName() + ".part");
}

juce::File sidecarOf (const juce::File& part)
{
    return part.getSiblingFile (part.getFileName() + ".resume");
}

bool writeSidecar (const juce::File& part, const Resumable& resumable)
{
    const auto record = object ({ { "validator", resumable.validator },
                                  { "claim", resumable.claim },
                                  { "length", resumable.length } });
    return sidecarOf (part).replaceWithText (juce::JSON::toString (record, true));
}

/** The record a sidecar holds, read only as a small regular file of its own. */
std::optional<juce::var> sidecarRecord (const juce::File& part)
{
    const auto bytes = readRegularFile (sidecarOf (part), sidecarLimit);
    auto record = bytes.has_value() ? parseRecord (bytes->toString()) : std::nullopt;

    if (! record.has_value() || ! record->isObject())
        return std::nullopt;

    return record;
}

/** The sidecar of a ".part" that a download can go on with: the part is a regular file of its
    own (a link is never appended to), the sidecar describes an answer with a validator and a
    length, and the part holds some but not all of that length. */
std::optional<Resumable> resumableAt (const juce::File& part)
{
    if (! isOwnFile (part))
        return {};

    const auto record = sidecarRecord (part);

    if (! record.has_value())
        return {};

    const Resumable resumable { (*record)["validator"].toString(), (*record)["claim"].toString(),
                                (juce::int64) (*record)["length"] };
    const auto size = part.getSize();

    if (resumable.validator.isEmpty() || size <= 0 || size >= resumable.length)
        return {};

    return resumable;
}

void removeEntry (const juce::File& file)
{
    OwnFolder::open (file.getParentDirectory()).remove (file.getFileName());
}

/** Deletes a ".part" and its sidecar, whatever they are, relative to their folder: a link is
    removed, never followed. */
void removePartial (const juce::File& part)
{
    removeEntry (part);
    removeEntry (sidecarOf (part));
}


/** How one request ended for the caller: a code, or the sign to ask again from the start. */
struct Attempt
{
    juce::String problem;
    bool startOver = false;
    bool unreachable = false;   // no connection could be made at all
};

/** The answer of one request, streamed into the ".part" and digested on the way. */
class PartFile final : public HttpAnswer
{
public:
    PartFile (const juce::File& destinationFile, const DownloadControl& controlToReport,
              std::optional<Resumable> keptPart)
        : destination (destinationFile), part (partOf (destinationFile)), control (controlToReport),
          kept (std::move (keptPart))
    {
    }

    /** The request headers that ask for the rest of a kept part. */
    juce::StringArray rangeHeaders() const
    {
        if (! kept)
            return {};

        return { "Range: bytes=" + juce::String (part.getSize()) + "-", "If-Range: " + kept->validator };
    }

    bool head (const HttpHead& answer) override
    {
        if (answer.status == 200)
            return startFresh (answer);

        if (kept && answer.status == 206)
            return goOn (answer);

        if (kept && answer.status == 416)
            return refuse ({ {}, true });

        return refuse ({ answer.status == 206 ? juce::String (errors::network) : problemOfStatus (answer.status) });
    }

    bool body (const char* data, size_t size) override
    {
        if (expected > 0 && done + (juce::int64) size > expected)
            return refuse (kept ? Attempt { {}, true } : Attempt { errors::network });

        if (done + (juce::int64) size > ceiling)
            return refuse ({ errors::network });

        if (! out->write (data, size))
            return refuse ({ errors::installFailed });

        digest->update (data, size);
        done += (juce::int64) size;
        report (expected);
        return true;
    }

    /** What the request's ending means for the files, and the caller's result. */
    Attempt finish (HttpEnding ending, Received& received)
    {
        switch (ending)
        {
            case HttpEnding::complete:  return complete (received);
            case HttpEnding::cancelled: stopped(); return { errors::cancelled };
            case HttpEnding::refused:   if (started) discard(); return refusal;
            case HttpEnding::stalled:
            case HttpEnding::failed:    keepOrDiscard(); return { errors::network };
            case HttpEnding::unreachable: keepOrDiscard(); return { errors::network, false, true };
        }

        return { errors::network };
    }

private:
    bool startFresh (const HttpHead& answer)
    {
        if (! destination.getParentDirectory().createDirectory())
            return refuse ({ errors::installFailed });

        // Only into a folder of our own: one that is a link is set aside by the caller first.
        if (! isOwnFolder (part.getParentDirectory()))
            return refuse ({ errors::installFailed });

        removePartial (part);
        expected = answer.length();

        // A body the volume cannot hold is not asked for at all.
        if (expected > bytesFreeFor (part.getParentDirectory()))
            return refuse ({ errors::noSpace });

        ceiling = bodyCeiling (expected, control.knownSize, bytesFreeFor (part.getParentDirectory()),
                               control.ceiling);
        claim = answer.header ("x-sha256");

        if (! open (false))
            return refuse ({ errors::installFailed });

        const Resumable record { validatorOf (answer), claim, expected };
        keepable = record.validator.isNotEmpty() && expected > 0 && writeSidecar (part, record);
        report (expected);
        return true;
    }

    /** A 206 is appended only when it is exactly the rest of what the kept part came from. */
    bool goOn (const HttpHead& answer)
    {
        const auto range = contentRangeOf (answer.header ("Content-Range"));
        const auto validator = validatorOf (answer);
        const auto answerClaim = answer.header ("x-sha256");

        const auto fits = range.first == part.getSize() && range.total == kept->length
                       && range.last == kept->length - 1
                       && (validator.isEmpty() || validator == kept->validator)
                       && (answerClaim.isEmpty() || kept->claim.isEmpty() || answerClaim == kept->claim);

        if (! fits)
            return refuse ({ {}, true });

        digest.emplace();

        if (! feedFile (part, *digest))
            return refuse ({ errors::installFailed });

        done = part.getSize();
        expected = kept->length;
        ceiling = expected;

        if (expected - done > bytesFreeFor (part.getParentDirectory()))
            return refuse ({ errors::noSpace });
        claim = answerClaim.isNotEmpty() ? answerClaim : kept->claim;

        if (! open (true) || out->position() != done)
            return refuse ({ errors::installFailed });

        keepable = true;
        report (expected);
        return true;
    }

    /** The digest and its thread are made here, once a body is on its way. */
    bool open (bool append)
    {
        if (! digest)
            digest.emplace();

        // Unbuffered: the pieces are large already. Never flushed either, as a package lives only
        // until its batch ends; the digest guards its bytes. A link at the part's name is never
        // written through: a fresh part must be new, a kept one a regular file.
        out = std::make_unique<OwnFileWriter> (part, append);
        started = out->isOpen();
        return started;
    }

    Attempt complete (Received& received)
    {
        if (! started)
            return { errors::network };

        const auto written = out->wasOk();
        out.reset();

        if (! written)
        {
            discard();
            return { errors::installFailed };
        }

        if (expected > 0 && part.getSize() != expected)
        {
            discard();
            return { errors::network };
        }

        const auto sha256 = digest->finish();

        if (sha256.isEmpty() || ! renameEntry (part, destination))
        {
            discard();
            return { errors::installFailed };
        }

        removeEntry (sidecarOf (part));
        report (done);
        received = { claim, sha256 };
        return {};
    }

    void stopped()
    {
        if (keepsWhenStopped (control))
            keepOrDiscard();
        else
            discard();
    }

    /** A cut keeps the bytes only when the answer said what they belong to. */
    void keepOrDiscard()
    {
        if (! started)
            return;

        const auto written = out->wasOk();
        out.reset();

        if (! written || ! keepable || ! resumableAt (part))
            discard();
    }

    void discard()
    {
        out.reset();
        removePartial (part);
    }

    bool refuse (Attempt attempt)
    {
        refusal = std::move (attempt);
        return false;
    }

    void report (juce::int64 total) const
    {
        if (control.progress)
            control.progress (done, total);
    }

    const juce::File destination, part;
    const DownloadControl& control;
    const std::optional<Resumable> kept;
    std::unique_ptr<OwnFileWriter> out;
    std::optional<Sha256Alongside> digest;
    juce::String claim;
    juce::int64 done = 0, expected = 0, ceiling = 0;
    bool started = false, keepable = false;
    Attempt refusal;
};

Attempt fetchOnce (const juce::String& url, const juce::String& token, const juce::File& destination,
                   std::optional<Resumable> kept, const DownloadControl& control, Received& received)
{
    PartFile part (destination, control, std::move (kept));
    return part.finish (httpGet (url, token, part.rangeHeaders(), part, control.cancel, control.stall), received);
}

/** Waits `ms`, looking at the cancel flag often; false when it was set. */
bool pause (int ms, const DownloadControl& control)
{
    constexpr int sliceMs = 20;
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (isCancelled (control))
            return false;

        juce::Thread::sleep (juce::jmin (sliceMs, juce::jmax (1, (int) (end - juce::Time::getMillisecondCounterHiRes()))));
    }

    return ! isCancelled (control);
}
} // namespace

namespace
{
Attempt downloadOnce (const juce::String& url, const juce::String& token, const juce::File& destination,
                      Received& received, const DownloadControl& control)
{
    const auto part = partOf (destination);

    if (isCancelled (control))
    {
        if (! keepsWhenStopped (control))
            removePartial (part);

        return { errors::cancelled };
    }

    auto kept = resumableAt (part);

    if (! kept)
        removeEntry (sidecarOf (part));

    auto attempt = fetchOnce (url, token, destination, kept, control, received);

    if (attempt.startOver)
    {
        removePartial (part);
        attempt = fetchOnce (url, token, destination, std::nullopt, control, received);
    }

    if (attempt.startOver)
        return { errors::network };

    return attempt;
}
} // namespace

juce::String download (const juce::String& url, const juce::String& token, const juce::File& destination,
                       Received& received, const DownloadControl& control)
{
    return downloadOnce (url, token, destination, received, control).problem;
}

juce::String downloadResuming (const juce::String& url, const juce::String& token, const juce::File& destination,
                               Received& received, const DownloadControl& control, const Resumption& resumption)
{
    // The last length the server announced, so that a pause can say how much is still kept.
    juce::int64 total = 0;
    auto watched = control;
    watched.progress = [&] (juce::int64 done, juce::int64 length)
    {
        total = length;

        if (control.progress)
            control.progress (done, length);
    };

    const auto first = downloadOnce (url, token, destination, received, watched);
    auto problem = first.problem;

    // A server that cannot be reached at all is not a transfer cut on the way: no pauses.
    const auto attempts = first.unreachable ? 0 : (int) resumption.pausesMs.size();

    for (int attempt = 1; attempt <= attempts && problem == errors::network; ++attempt)
    {
        const auto part = partOf (destination);

        if (resumption.waiting)
            resumption.waiting (attempt, attempts, part.existsAsFile() ? part.getSize() : 0, total);

        if (! pause (resumption.pausesMs[(size_t) attempt - 1], control))
        {
            // A stop that keeps what arrived keeps it in a pause as during a transfer.
            if (! keepsWhenStopped (control))
                removePartial (part);

            return errors::cancelled;
        }

        problem = download (url, token, destination, received, watched);
    }

    return problem;
}

void removeStalePartials (const juce::File& folder, const std::vector<juce::File>& wanted,
                          const std::vector<juce::File>& spared)
{
    removeStalePartialsSparing (folder, spared);

    const auto listed = [&folder] (const std::vector<juce::File>& list, const juce::String& name)
    {
        return std::find (list.begin(), list.end(), folder.getChildFile (name.dropLastCharacters (5))) != list.end();
    };

    for (const auto& name : OwnFolder::open (folder).names())
        if (name.endsWith (".part") && ! listed (wanted, name) && ! listed (spared, name))
            removePartial (folder.getChildFile (name));
}

std::optional<KeptPart> keptPartOf (const juce::File& destination)
{
    const auto part = partOf (destination);
    const auto resumable = resumableAt (part);

    if (! resumable.has_value())
        return std::nullopt;

    return KeptPart { resumable->claim, resumable->length, part.getSize() };
}

void discardPartial (const juce::File& destination)
{
    removePartial (partOf (destination));
}

void removeStalePartials (const juce::File& folder)
{
    removeStalePartialsSparing (folder, {});
}

void removeStalePartialsSparing (const juce::File& folderPath, const std::vector<juce::File>& spared)
{
    const auto folder = OwnFolder::open (folderPath);
    const auto now = juce::Time::getCurrentTime();
    const auto names = folder.names();

    for (const auto& name : names)
    {
        const auto entry = name.endsWith (".part") ? folder.entry (name) : std::nullopt;

        if (! entry.has_value())
            continue;

        const auto part = folderPath.getChildFile (name);
        const auto untouched = now - entry->modified;
        const auto kept = std::find (spared.begin(), spared.end(), folderPath.getChildFile (name.dropLastCharacters (5))) != spared.end();

        if (entry->type != TreeEntry::file || (untouched > partialLifetime && ! kept)
            || (! resumableAt (part) && untouched > quietBeforeRemoval))
            removePartial (part);
    }

    // A sidecar that is not a small record of ours, or whose part is gone, is of no use.
    for (const auto& name : names)
    {
        if (! name.endsWith (".part.resume"))
            continue;

        const auto part = folderPath.getChildFile (name.dropLastCharacters (7));

        if (! isOwnFile (part) || ! sidecarRecord (part).has_value())
            folder.remove (name);
    }
}

juce::int64 bodyCeiling (juce::int64 stated, juce::int64 known, juce::int64 freeOnVolume, juce::int64 fixed)
{
    if (stated > 0)
        return stated;

    if (known > 0)
        return known;

    return juce::jmax ((juce::int64) 0, juce::jmin (fixed, freeOnVolume - spareBytes));
}

ContentRange contentRangeOf (const juce::String& text)
{
    if (! text.startsWith ("bytes "))
        return {};

    const auto numbers = text.substring (6).trim();
    const auto first = numbers.upToFirstOccurrenceOf ("-", false, false);
    const auto last = numbers.fromFirstOccurrenceOf ("-", false, false).upToFirstOccurrenceOf ("/", false, false);
    const auto total = numbers.fromFirstOccurrenceOf ("/", false, false);

    for (const auto& number : { first, last, total })
        if (number.isEmpty() || ! number.containsOnly ("0123456789"))
            return {};

    return { first.getLargeIntValue(), last.getLargeIntValue(), total.getLargeIntValue() };
}

juce::String validatorOf (const HttpHead& head)
{
    const auto tag = head.header ("ETag");
    return tag.isNotEmpty() ? tag : head.header ("x-sha256");
}

juce::String problemOfStatus (int status)
{
    switch (status)
    {
        case 401: return errors::unauthorized;
        case 404:
        case 503: return errors::notAvailable;
        default:  return status >= 500 && status < 600 ? errors::serverError : errors::network;
    }
}

bool canResume (const juce::File& destination)
{
    return resumableAt (partOf (destination)).has_value();
}

void removePartialOf (const juce::File& destination)
{
    removePartial (partOf (destination));
}

bool isDigestClaim (const juce::String& claim)
{
    return claim.length() == 64 && claim.containsOnly ("0123456789abcdefABCDEF");
}

bool matchesClaim (const juce::File& file, const juce::String& claim)
{
    const auto digest = sha256OfFile (file);
    return digest.isNotEmpty() && digest.equalsIgnoreCase (claim);
}

} // namespace manager
