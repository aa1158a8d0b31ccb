/*
 * Checks the SHA-256 code against known digests and against what referenceSha256 gives for the
 * same file, both for whole files and for data fed in pieces. Input sizes are chosen around block
 * boundaries, where a digest most easily goes wrong. The last test covers the two steps applied to
 * a claimed digest: its shape, and its comparison with a file.
 */
#include "InstallSupport.h"
#include "Download.h"
#include "platform/Sha256.h"

using namespace testing_support;

TEST (Sha256, KnownVectors)
{
    TempFolder temp;
    const auto empty = temp / "empty";
    const auto abc = temp / "abc";
    const auto million = temp / "million";

    ASSERT_TRUE (empty.create());
    ASSERT_TRUE (abc.replaceWithText ("abc"));
    // One million 'a' spans many of the reader's blocks and ends in the middle of one.
    ASSERT_TRUE (million.replaceWithText (juce::String::repeatedString ("a", 1000000)));

    EXPECT_EQ (manager::sha256OfFile (empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ (manager::sha256OfFile (abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ (manager::sha256OfFile (million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST (Sha256, BlockBoundariesMatchTheSystemTool)
{
    TempFolder temp;
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    juce::Random random (42);

    // One byte below 65536, exactly that, one above, and 196625, which is three times 65536 with
    // 17 bytes left over.
    for (const int size : { 65535, 65536, 65537, 3 * 65536 + 17 })
    {
        const auto file = temp / juce::String (size);
        juce::MemoryBlock bytes ((size_t) size);
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        EXPECT_EQ (manager::sha256OfFile (file), referenceSha256 (file)) << size;
    }
}

TEST (Sha256, FedInPiecesMatchesTheSystemTool)
{
    TempFolder temp;
    juce::MemoryBlock bytes (300000);
    juce::Random (7).fillBitsRandomly (bytes.getData(), bytes.getSize());
    const auto file = temp / "pieces";
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    // Pieces that start and end inside the digest's 64-byte blocks and across them.
    manager::Sha256 digest;
    size_t at = 0;

    // The pieces grow as 1, 4, 13, 40, 121 and so on. The twelfth would be 265720 bytes, but only
    // 167146 are left, so std::min cuts it to the rest.
    for (size_t piece = 1; at < bytes.getSize(); piece = piece * 3 + 1)
    {
        const auto count = std::min (piece, bytes.getSize() - at);
        digest.update (static_cast<const char*> (bytes.getData()) + at, count);
        at += count;
    }

    EXPECT_EQ (digest.finish(), referenceSha256 (file));
    // A digest that was fed nothing equals that of the empty file above.
    EXPECT_EQ (manager::Sha256().finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST (Sha256, UnreadableGivesEmpty)
{
    TempFolder temp;
    EXPECT_EQ (manager::sha256OfFile (temp / "missing"), "");
    EXPECT_EQ (manager::sha256OfFile (temp.dir), "");
}

TEST (DigestClaim, ShapeAndComparison)
{
    const juce::String abc ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    EXPECT_TRUE (manager::isDigestClaim (abc));
    EXPECT_TRUE (manager::isDigestClaim (abc.toUpperCase()));
    // A claim is exactly 64 hex digits, in either case. Refused are 63 digits, 65 digits, a g
    // among them, and a leading space that brings 63 digits back to a length of 64.
    EXPECT_FALSE (manager::isDigestClaim (abc.dropLastCharacters (1)));
    EXPECT_FALSE (manager::isDigestClaim (abc + "0"));
    EXPECT_FALSE (manager::isDigestClaim (abc.replaceSection (10, 1, "g")));
    EXPECT_FALSE (manager::isDigestClaim (" " + abc.dropLastCharacters (1)));
    EXPECT_FALSE (manager::isDigestClaim (""));

    TempFolder temp;
    const auto file = temp / "abc";
    ASSERT_TRUE (file.replaceWithText ("abc"));
    EXPECT_TRUE (manager::matchesClaim (file, abc.toUpperCase()));
    // With its first digit changed from b to c the claim still has the right shape, so it is the
    // comparison that fails here.
    EXPECT_FALSE (manager::matchesClaim (file, abc.replaceSection (0, 1, "c")));
    EXPECT_FALSE (manager::matchesClaim (temp / "missing", abc));
}
