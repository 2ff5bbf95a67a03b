/*
 * Checks the secret hashing through its public functions: verification and salting, the encoded
 * form with malformed input, and the accepted form of a device secret. Salts are random, so the
 * tests compare sizes, results and inequality instead of fixed hashes.
 */
#include "secret_hash.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(SecretHash, VerifiesOnlyTheHashedSecretAndNeverKeepsIt) {
    const std::string secret(64, 'a');
    SecretHash record = hashSecret(secret);
    EXPECT_EQ(record.saltHex.size(), 32u);
    EXPECT_EQ(record.hashHex.size(), 64u);
    EXPECT_EQ(encodeSecretHash(record).find(secret), std::string::npos);
    EXPECT_TRUE(verifySecret(record, secret));
    // Same length and different only in the last character, so the whole secret has to count.
    EXPECT_FALSE(verifySecret(record, std::string(63, 'a') + "b"));
    EXPECT_FALSE(verifySecret(record, ""));
    // Salted: the same secret hashes differently each time.
    EXPECT_NE(hashSecret(secret).hashHex, record.hashHex);
}

TEST(SecretHash, EncodedFormRoundTripsAndRejectsGarbage) {
    SecretHash record = hashSecret(std::string(64, 'f'));
    auto decoded = decodeSecretHash(encodeSecretHash(record));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(verifySecret(*decoded, std::string(64, 'f')));
    // The last entry has the right length of 97 but no colon; the others fail on the colon's
    // position.
    const std::vector<std::string> bad = {"", ":", "abc:def", "zz", std::string(97, 'a')};
    for (const auto& text : bad) {
        EXPECT_FALSE(decodeSecretHash(text)) << text;
    }
}

TEST(SecretHash, DeviceSecretForm) {
    EXPECT_TRUE(isValidDeviceSecret(std::string(64, '0')));
    EXPECT_TRUE(isValidDeviceSecret(std::string(32, 'a') + std::string(32, '9')));
    EXPECT_FALSE(isValidDeviceSecret(std::string(63, 'a')));
    EXPECT_FALSE(isValidDeviceSecret(std::string(65, 'a')));
    EXPECT_FALSE(isValidDeviceSecret(std::string(64, 'A')));
    // 'g' is the first letter past the hexadecimal range, tested at the correct length.
    EXPECT_FALSE(isValidDeviceSecret(std::string(63, 'a') + "g"));
}

}  // namespace
}  // namespace pellora
