/*
 * Checks how the program's page and its files are found by address and handed out. A small
 * hand-made table shows the rules for names, queries and MIME types, and the table compiled into
 * the program is then compared with the generated lookup it is built on. The two go by different
 * names: the table by file name, the generated lookup by an identifier made from it.
 */
#include <gtest/gtest.h>
#include "ManagerBinary.h"
#include "Resources.h"

namespace
{
// sizeof counts the closing zero as well, so this one has 16 bytes in the table for 15 characters.
const char indexBytes[] = "<!doctype html>";
const char cssBytes[] = "body{}";
const char fontBytes[] = "wOF2";

// The entries point at the arrays above, which live as long as the program, so the table owns no
// bytes. Lengths of 2 and 3 cut an array short and show that the stored length counts, not the
// closing zero.
manager::ResourceTable smallTable()
{
    return { { "index.html", { indexBytes, (int) sizeof (indexBytes) } },
             { "app.css", { cssBytes, (int) sizeof (cssBytes) } },
             { "vitrine-tarvo-verb.jpg", { fontBytes, 3 } },
             { "IBMPlexSans-SemiBold.woff2", { fontBytes, (int) sizeof (fontBytes) } },
             { "notes", { cssBytes, 2 } },
             { "logo.SVG", { cssBytes, 2 } } };
}
} // namespace

TEST (ResourceProvider, ServesByLastPathComponent)
{
    struct Case { const char* path; const char* name; const char* mime; };
    // What follows the last slash, without the query, is the name, and an empty name means the
    // page. The ending decides the MIME type whatever its case, as logo.SVG shows, and no ending
    // gives the general binary type.
    const Case cases[] {
        { "/",                                   "index.html",                 "text/html; charset=utf-8" },
        { "",                                    "index.html",                 "text/html; charset=utf-8" },
        { "/img/",                               "index.html",                 "text/html; charset=utf-8" },
        { "/?lang=en",                           "index.html",                 "text/html; charset=utf-8" },
        { "/img/vitrine-tarvo-verb.jpg?v=3",     "vitrine-tarvo-verb.jpg",     "image/jpeg" },
        { "/any/deeper/folder/app.css",          "app.css",                    "text/css; charset=utf-8" },
        { "app.css",                             "app.css",                    "text/css; charset=utf-8" },
        { "/fonts/IBMPlexSans-SemiBold.woff2",   "IBMPlexSans-SemiBold.woff2", "font/woff2" },
        { "/notes",                              "notes",                      "application/octet-stream" },
        { "/logo.SVG",                           "logo.SVG",                   "image/svg+xml" },
    };

    const auto table = smallTable();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto answer = manager::serveResource (table, c.path);
        ASSERT_TRUE (answer.has_value());
        const auto& entry = table.at (c.name);
        // The lengths must agree before the bytes are compared, as memcmp reads that many from
        // both sides.
        ASSERT_EQ (answer->data.size(), (size_t) entry.second);
        EXPECT_EQ (std::memcmp (answer->data.data(), entry.first, answer->data.size()), 0);
        EXPECT_EQ (answer->mimeType, juce::String (c.mime));
    }
}

TEST (ResourceProvider, UnknownOrWrongCaseNamesGiveNothing)
{
    const auto table = smallTable();

    // Names match by exact case. In "/app.css/" nothing follows the last slash, so it asks for the
    // page and not for the style sheet.
    for (const auto* path : { "/App.css", "/img/thumb-nothing.jpg", "/INDEX.HTML", "/app.css/", "/fonts/" })
    {
        SCOPED_TRACE (path);
        const auto answer = manager::serveResource (table, path);

        if (juce::String (path).endsWith ("/"))
            EXPECT_EQ (answer->mimeType, "text/html; charset=utf-8"); // a folder address is the page
        else
            EXPECT_FALSE (answer.has_value());
    }
}

TEST (ResourceProvider, AnswersOwnTheirBytes)
{
    const auto table = smallTable();
    auto first = manager::serveResource (table, "/app.css");
    // Changes the answer, then asks again: the 'b' of "body{}" is still there, so the first answer
    // was a copy and not a view into the table.
    first->data[0] = std::byte { 'X' };
    EXPECT_EQ (manager::serveResource (table, "/app.css")->data[0], std::byte { 'b' });
}

TEST (CompiledResources, TableHoldsEveryFileUnderItsName)
{
    const auto table = manager::compiledResources();
    // Two files under one name would merge into one entry, and the counts would differ.
    ASSERT_EQ ((int) table.size(), ManagerBinary::namedResourceListSize);

    // The two generated lists run in parallel: the same index gives a file's name and its
    // identifier.
    for (int i = 0; i < ManagerBinary::namedResourceListSize; ++i)
    {
        const juce::String file = ManagerBinary::originalFilenames[i];
        const juce::String identifier = ManagerBinary::namedResourceList[i];
        SCOPED_TRACE (file);
        // Dashes vanish and dots become underscores, so "a-b.css" would be "ab_css".
        EXPECT_EQ (identifier, file.removeCharacters ("-").replaceCharacter ('.', '_'));

        int size = -1;
        const auto* data = ManagerBinary::getNamedResource (identifier.toRawUTF8(), size);
        ASSERT_NE (data, nullptr);
        // The pointers themselves are compared: the table must refer to the compiled bytes and not
        // to a copy of them.
        EXPECT_EQ (table.at (file), std::make_pair (data, size));
    }
}

TEST (CompiledResources, LookupIsByIdentifierNotFileName)
{
    int size = -1;
    const auto* page = ManagerBinary::getNamedResource ("index_html", size);
    ASSERT_NE (page, nullptr);
    EXPECT_GT (size, 0);
    EXPECT_TRUE (juce::String::fromUTF8 (page, size).containsIgnoreCase ("<html"));

    // A name that is not found must also set the size to 0, so a caller that looks at the size
    // alone reads nothing.
    for (const auto* name : { "index.html", "", "INDEX_HTML" })
    {
        size = -1;
        EXPECT_EQ (ManagerBinary::getNamedResource (name, size), nullptr) << name;
        EXPECT_EQ (size, 0) << name;
    }

    // Set to -1 again, so that the 0 below can only have been written by this call.
    size = -1;
    EXPECT_EQ (ManagerBinary::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}
