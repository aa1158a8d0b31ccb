/*
 * Checks how the session token, the language and the zoom factor are stored and read back. The
 * token goes through a credential store, here one in memory that can be told to refuse; the
 * language and the zoom are small text files in the support folder. The setters answer true even
 * when they ignore the value or the store refuses it, so the tests look at the file or call the
 * getter to see what really happened. The parsing functions take their input as arguments and are
 * tested with tables, apart from the files.
 */
#include "TokenCases.h"
#include "Preferences.h"
#include "SessionToken.h"
#include "platform/Languages.h"
#include <cstdlib>
#include <limits>
#include <optional>

using namespace manager;
using testing_support::MemoryStore;
using testing_support::TempComputer;

namespace
{
// Made at the first call and the same object at every later one, so what one caller leaves in it
// is there for the next.
MemoryStore& memoryStore()
{
    static MemoryStore store;
    return store;
}

// Returns the base class because a pointer to `memoryStore` itself would have another function
// type, and C++ does not convert one into the other.
manager::CredentialStore& memoryStoreFactory() { return memoryStore(); }

/** Sets an environment variable for one scope and puts the old value back. */
struct ScopedEnvironment
{
    ScopedEnvironment (const char* n, const char* value) : name (n)
    {
        // The old value is copied because the pointer from getenv may no longer hold after setenv.
        // A variable that was not set leaves `previous` empty, which the destructor tells apart
        // from one set to empty text.
        if (const auto* old = std::getenv (name))
            previous = old;

        ::setenv (name, value, 1);
    }

    ~ScopedEnvironment()
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

    // Only the pointer is kept, so the text has to outlive the object, as a literal does.
    const char* name;
    std::optional<std::string> previous;
};
} // namespace

// The parameter is the function, not the store, so the store is not made until a case calls it.
INSTANTIATE_TEST_SUITE_P (Memory, TokenCases, testing::Values (&memoryStoreFactory));

TEST (Token, RefusingStoreReadsEmptyAndSetStillAnswersTrue)
{
    TempComputer computer;
    MemoryStore store;
    // A secret is in place, so an empty answer can only come from the refusal.
    store.secret = "hidden";
    store.refuses = true;

    EXPECT_EQ (readToken (computer.paths, store), "");
    EXPECT_TRUE (getToken (computer.paths, store).isVoid());
    EXPECT_EQ (setToken (computer.paths, store, "tok"), juce::var (true));
    EXPECT_EQ (setToken (computer.paths, store, juce::var()), juce::var (true));

    // The legacy token still serves the call that read it, though the store refused it.
    computer.paths.support.createDirectory();
    computer.paths.support.getChildFile ("session").replaceWithText ("legacy\n");
    // The file's line end is not part of the token.
    EXPECT_EQ (readToken (computer.paths, store), "legacy");
    EXPECT_FALSE (computer.paths.support.getChildFile ("session").exists());
    // The file went with the first read and the store did not take the token, so nothing is left
    // to answer with.
    EXPECT_EQ (readToken (computer.paths, store), "");
}

TEST (Token, ASessionSetInThisRunOutlivesAStoreThatRefusesIt)
{
    TempComputer computer;
    MemoryStore store;
    store.secret = "from-an-earlier-run";
    // Wraps the store: reads pass through until a token is set in this run, and from then on the
    // keeper's own value is the answer, whatever the store does.
    SessionKeeper session (store);

    // Until the page sets one, the store's own session is the answer.
    EXPECT_EQ (readToken (computer.paths, session), "from-an-earlier-run");

    // A declined keyring prompt: the store keeps the old secret and refuses both the new one and
    // the sign-out, yet this run's downloads carry what the page set, and a sign-out holds.
    store.refuses = true;
    EXPECT_EQ (setToken (computer.paths, session, "signed-in-now"), juce::var (true));
    EXPECT_EQ (readToken (computer.paths, session), "signed-in-now");
    EXPECT_EQ (getToken (computer.paths, session), juce::var ("signed-in-now"));

    EXPECT_EQ (setToken (computer.paths, session, juce::var()), juce::var (true));
    // The store still holds the earlier secret, so the keeper has to tell "signed out in this run"
    // from "nothing set yet"; otherwise the old session would come back here.
    EXPECT_EQ (readToken (computer.paths, session), "");
    EXPECT_TRUE (getToken (computer.paths, session).isVoid());
}

TEST (Language, FileThenTheComputersFirstLanguage)
{
    struct Case { const char* file; juce::StringArray preferred; const char* expected; };
    // The file counts only if, once trimmed, it is exactly "en" or "pt": " pt " passes, "EN" and
    // "pten" do not. Otherwise the first preferred language decides, by its language part in any
    // case, so "PT-br" gives "pt". Later ones are not looked at: "es-ES" before "pt-BR" gives
    // "en", as does an empty list.
    const Case cases[] {
        { "", { "pt-PT" }, "pt" },
        { "", { "PT-br" }, "pt" },
        { "", { "es-ES", "pt-BR" }, "en" },
        { "", { "fr" }, "en" },
        { "", {}, "en" },
        { "en\n", { "pt-BR" }, "en" },
        { " pt ", { "en-US" }, "pt" },
        { "EN", { "pt-BR" }, "pt" },
        { "EN", { "en-US" }, "en" },
        { "pten", { "en-US" }, "en" },
        { "\xef\xbb\xbf" "garbage", { "pt-BR" }, "pt" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (languageFrom (juce::String::fromUTF8 (c.file), c.preferred), c.expected)
            << '"' << c.file << "\" with " << c.preferred.joinIntoString (",");
}

TEST (Language, SetLanguageWritesOnlyAValidChoice)
{
    TempComputer computer;
    const auto& paths = computer.paths;
    const auto file = paths.support.getChildFile ("language");
   #if JUCE_LINUX
    // Only the Linux side reads it; elsewhere the computer's own languages stand.
    ScopedEnvironment portuguese ("LANGUAGE", "pt_BR");
   #endif
    // The answer without a file, worked out after the variable is set so that it matches what
    // `language` sees below.
    const auto computers = languageFrom ({}, preferredLanguages());

    // Near misses and wrong types. "pt " is refused here although a file with spaces around the
    // code is accepted when read.
    const juce::var ignored[] { juce::var(), "de", "PT", "pt ", "", 1, true, juce::Array<juce::var> { "en" } };

    for (const auto& choice : ignored)
    {
        EXPECT_EQ (setLanguage (paths, choice), juce::var (true));
        EXPECT_FALSE (file.exists()) << juce::JSON::toString (choice, true);
    }

    EXPECT_EQ (language (paths), computers);
   #if JUCE_LINUX
    // "pt" is not the fallback, so this shows that the variable was really read.
    EXPECT_EQ (computers, "pt");
   #endif

    // Both choices, so that at least one differs from the computer's.
    EXPECT_EQ (setLanguage (paths, "en"), juce::var (true));
    // Two bytes: no line end and no byte order mark.
    EXPECT_EQ (file.getSize(), 2);
    EXPECT_EQ (file.loadFileAsString(), "en");
    EXPECT_EQ (language (paths), "en");

    EXPECT_EQ (setLanguage (paths, "pt"), juce::var (true));
    EXPECT_EQ (file.loadFileAsString(), "pt");
    EXPECT_EQ (paths.support.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // This count takes in hidden files too, so a temporary file left over from the writing would
    // show.
    EXPECT_EQ (paths.support.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

#if JUCE_LINUX
// The variables are asked in the order of the columns and the first usable locale wins. Empty
// entries, C and POSIX are passed over, so ":C::" and then "POSIX" lead on to LANG, where
// "fr_FR@euro" loses its modifier and becomes "fr-FR". From the list "pt_BR:en" only the first
// entry is taken.
TEST (Language, LinuxFirstUsableLocale)
{
    struct Case { const char* language; const char* lcAll; const char* lcMessages; const char* lang; const char* expected; };
    const Case cases[] {
        { "pt_BR:en", "en_US.UTF-8", "", "", "pt-BR" },
        { "", "C.UTF-8", "", "pt_PT.UTF-8", "pt-PT" },
        { ":C::", "POSIX", "", "fr_FR@euro", "fr-FR" },
        { "", "", "es_ES.UTF-8", "en_US.UTF-8", "es-ES" },
        { "", "", "", "en_GB.ISO-8859-1", "en-GB" },
        { "", "", "", "C.UTF-8", nullptr },
        { "", "", "", "", nullptr },
    };

    for (const auto& c : cases)
    {
        const auto result = preferredLanguagesFrom (c.language, c.lcAll, c.lcMessages, c.lang);
        EXPECT_EQ (result, c.expected != nullptr ? juce::StringArray (c.expected) : juce::StringArray())
            << c.language << " | " << c.lcAll << " | " << c.lcMessages << " | " << c.lang;
    }
}
#endif

TEST (Zoom, KeptBesideTheLanguageOnlyWhenItIsAFactorFromHalfToFour)
{
    struct Case { const char* file; double expected; };
    // Both ends belong to the range: 0.5 and 4 pass, 0.49 and 4.01 fall back to 1. The accepted
    // factors are exact in binary, so they can be compared with EXPECT_EQ.
    const Case cases[] {
        { "1.25", 1.25 }, { " 2\n", 2.0 }, { "0.5", 0.5 }, { "4", 4.0 }, { "", 1.0 }, { "0.49", 1.0 }, { "4.01", 1.0 },
        { "1e0", 1.0 }, { "-1", 1.0 }, { "1.2.5", 1.0 }, { "nan", 1.0 }, { "inf", 1.0 }, { "x", 1.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zoomFrom (c.file), c.expected) << '"' << c.file << '"';

    TempComputer computer;
    const auto& paths = computer.paths;
    const auto file = paths.support.getChildFile ("zoom");
    EXPECT_EQ (zoom (paths), 1.0);

    // Type and range both count: the text "1.5" is refused though its number would fit, and so is
    // true, which a var would turn into 1. NaN needs care because every ordered comparison with it
    // is false.
    for (const auto& refused : { juce::var(), juce::var ("1.5"), juce::var (5), juce::var (0.25), juce::var (true),
                                 juce::var (std::numeric_limits<double>::quiet_NaN()) })
    {
        EXPECT_EQ (setZoom (paths, refused), juce::var (true));
        EXPECT_FALSE (file.exists()) << juce::JSON::toString (refused, true);
    }

    EXPECT_EQ (setZoom (paths, 1.5), juce::var (true));
    EXPECT_EQ (zoom (paths), 1.5);
    // A whole number is accepted as well; had it been ignored, the 1.5 from before would still be
    // read back.
    EXPECT_EQ (setZoom (paths, 1), juce::var (true));
    EXPECT_EQ (zoom (paths), 1.0);
    EXPECT_EQ (language (paths).length(), 2) << "the language stays where it was";
}
