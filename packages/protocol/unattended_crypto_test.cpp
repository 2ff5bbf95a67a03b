/*
 * Pins the key derivations, proofs and comparison to fixed hex results, so a change to the
 * hashing, the argument order or the message layout fails here instead of locking out stored
 * passwords. The values chain across tests: the keys derived from one salt and password in
 * KeyDerivations are typed in again as the HMAC keys in Proofs, and the version-2 proof found
 * there is the expected text in ConstantTimeEquals. Changing one of these literals means changing
 * its copies too. The tests share no state and can run in any order.
 */
#include "protocol/unattended_crypto.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "protocol/random_hex.h"

namespace pellora {
namespace {

using namespace std::string_literals;

// Published PBKDF2-HMAC-SHA-256 vectors (RFC 7914 section 11, and the RFC 6070 inputs run
// with SHA-256), cut to the 32 bytes this function produces, plus a few edge inputs checked
// against an independent implementation.
TEST(UnattendedCrypto, Pbkdf2MatchesKnownVectors) {
    // Password and salt are std::string because one row holds NUL bytes: as a C string
    // "pass\0word" would end after "pass" and test another input.
    struct Case {
        std::string password;
        std::string salt;
        int iterations;
        const char* hex;
    };
    const Case cases[] = {
        {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
        {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1"},
        {"pass\0word"s, "sa\0lt"s, 4096,
         "89b69d0516f829893c696226650a86878c029ac13ee276509d5ae58b6466a724"},
        {"pw", "", 1, "6a65192736d636be9f08743ea5a9e37cf93c2701cc689aac593a23a0a9df5677"},
        {"", "salt", 1, "f135c27993baf98773c5cdb40a5706ce6a345cde61b000a67858650cd6a324d7"},
        {"p\xC3\xA4ssw\xC3\xB6rd", "salt", 1,
         "4f407a7b53b3a8237cd6e51e69d0c00380bab3b5fee42bc3c1efc31138e7e9ac"},
    };
    for (const auto& c : cases) {
        const auto key = pbkdf2Sha256(c.password, c.salt, c.iterations);
        EXPECT_EQ(key.size(), 32u);
        EXPECT_EQ(toHex(key), c.hex) << c.password << " / " << c.salt << " / " << c.iterations;
    }
}

TEST(UnattendedCrypto, IterationCountBelowOneIsRejected) {
    for (int iterations : {0, -1, INT_MIN}) {
        EXPECT_THROW(pbkdf2Sha256("pw", "salt", iterations), std::invalid_argument);
        // The two functions take password and salt in opposite order, and since both are string
        // views a swap compiles without complaint.
        EXPECT_THROW(deriveUnattendedKeyV2("salt", "pw", iterations), std::invalid_argument);
    }
}

TEST(UnattendedCrypto, KeyDerivations) {
    const std::string salt = "0123456789abcdef0123456789abcdef";
    // Version 2 salts with the hex text itself, not the 16 bytes it spells.
    EXPECT_EQ(deriveUnattendedKeyV2(salt, "correct horse", kUnattendedIterations),
              "6d04755bb4d415fa1632e0e67575c6d441584e52ce7381dec08e30f78fa757ef");
    // Version 1: SHA-256 of salt + ":" + password.
    EXPECT_EQ(deriveUnattendedKey(salt, "correct horse"),
              "275839014dd65518f7a8c1240e60d55dd582f171c47db71069758af966ebc38f");
    // With an empty password the separator is still hashed, so the input is the five bytes
    // "salt:".
    EXPECT_EQ(deriveUnattendedKey("salt", ""),
              "e7732745bfeae4fb5e58d25ca041407bb7c7a6597d4b5070d2b5b268cf30d03e");
    // Compares the characters, not the pointers; the name is stored and sent, so its exact
    // spelling matters.
    EXPECT_STREQ(kUnattendedKdfName, "pbkdf2-sha256");
}

TEST(UnattendedCrypto, Proofs) {
    const std::string nonce(48, 'a');
    EXPECT_EQ(
        computeAuthProof("275839014dd65518f7a8c1240e60d55dd582f171c47db71069758af966ebc38f", nonce),
        "b6a7edc926d691b3572682070d6c601c755ae5cb7ad7cfb0363ebc97efa7453f");
    // An empty key and message are valid HMAC input and give a full 64-digit proof, not an error.
    EXPECT_EQ(computeAuthProof("", ""),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");

    // Message = nonce|session|host|client, keyed by the key's hex text.
    const std::string key = "6d04755bb4d415fa1632e0e67575c6d441584e52ce7381dec08e30f78fa757ef";
    // The client comes first in the call but last in the message: the text signed here is the 48
    // a's, then "|sess01|987654321|123456789".
    const std::string proof = computeAuthProofV2("123456789", "987654321", key, nonce, "sess01");
    EXPECT_EQ(proof, "302fcf339a796c55dca2783b314c9a9f7cb2cfbde55ae57dee7b717b129138ec");
    // Device IDs are normalized; nothing else is.
    EXPECT_EQ(computeAuthProofV2(" 123 456 789", "987\t654 321\n", key, nonce, "sess01"), proof);

    struct Variant {
        const char* client;
        const char* host;
        std::string nonce;
        const char* session;
    };
    // Apart from the swapped row, each row alters a single input. The changed nonce keeps its 48
    // characters, so content alone makes the difference, and the leading space in the last row
    // shows that the session ID is not trimmed.
    const Variant changed[] = {
        {"123456780", "987654321", nonce, "sess01"},
        {"123456789", "987654320", nonce, "sess01"},
        {"987654321", "123456789", nonce, "sess01"},  // roles swapped
        {"123456789", "987654321", std::string(47, 'a') + "b", "sess01"},
        {"123456789", "987654321", nonce, "sess02"},
        {"123456789", "987654321", nonce, " sess01"},
    };
    for (const auto& v : changed) {
        EXPECT_NE(computeAuthProofV2(v.client, v.host, key, v.nonce, v.session), proof)
            << v.client << " " << v.host << " " << v.session;
    }
    // Dropping the first digit and appending "0" keeps the key at 64 digits, so the proof must
    // depend on the key's content and not just its length.
    EXPECT_NE(computeAuthProofV2("123456789", "987654321", key.substr(1) + "0", nonce, "sess01"),
              proof);
}

TEST(UnattendedCrypto, ConstantTimeEquals) {
    const std::string expected = "302fcf339a796c55dca2783b314c9a9f7cb2cfbde55ae57dee7b717b129138ec";
    EXPECT_TRUE(constantTimeEquals(expected, expected));
    EXPECT_TRUE(constantTimeEquals("", ""));
    std::string lastDiffers = expected;
    // The replacement digits must differ from the originals: the text ends in "c" and starts with
    // "3".
    lastDiffers.back() = 'd';
    std::string firstDiffers = expected;
    firstDiffers.front() = '4';
    // The 63-digit prefix and the 65-digit extension agree with the expected text over their
    // common length, so only the length check can reject them.
    for (const std::string& proof :
         {lastDiffers, firstDiffers, expected.substr(0, 63), expected + "0", std::string()}) {
        EXPECT_FALSE(constantTimeEquals(expected, proof)) << proof;
    }
    // Same length, embedded NUL: compared as bytes, not as C strings.
    EXPECT_FALSE(constantTimeEquals("ab\0c"s, "ab\0d"s));
}

}  // namespace
}  // namespace pellora
