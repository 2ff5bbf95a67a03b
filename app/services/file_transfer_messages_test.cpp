// The wire form of the file transfer messages and the receiver's reading of untrusted members.

#include "services/file_transfer_messages.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/utf8.h"

namespace pellora {
namespace {

using Json = nlohmann::ordered_json;

// The encoded text is compared as a whole, not as parsed JSON, so an encoder that writes the same
// members in another order fails here.
TEST(FileTransferMessages, EncodeTheMembersInWireOrder) {
    const std::string sha(64, 'a');
    EXPECT_EQ(
        FileTransferMessages::encodeOffer(fromUtf8("ft-1-a"), fromUtf8("r\"é.txt"), 3,
                                          fromUtf8(sha.c_str())),
        R"({"t":"fm","id":"ft-1-a","name":"r\"é.txt","size":3,"sha":")" + sha + R"(","v":2})");
    // 2147483648 is one more than a signed 32-bit integer holds, so a size narrowed on the way
    // would show. Without a hash the "sha" member is left out altogether rather than written as
    // null.
    EXPECT_EQ(
        FileTransferMessages::encodeOffer(fromUtf8("i"), fromUtf8("n"), 2147483648LL, std::nullopt),
        R"({"t":"fm","id":"i","name":"n","size":2147483648,"v":2})");
    EXPECT_EQ(FileTransferMessages::encodeAccept(fromUtf8("i")), R"({"t":"fa","id":"i"})");
    // Four bytes make one full base64 group and one byte over: "abc" becomes "YWJj" and "d"
    // becomes "ZA==".
    EXPECT_EQ(FileTransferMessages::encodeChunk(fromUtf8("i\"d"), 7, QByteArrayView("abcd")),
              R"({"t":"fc","id":"i\"d","seq":7,"data":"YWJjZA=="})");
    EXPECT_EQ(FileTransferMessages::encodeDone(fromUtf8("i"), fromUtf8("00")),
              R"({"t":"fd","id":"i","sha":"00"})");
    EXPECT_EQ(FileTransferMessages::encodeCancel(fromUtf8("i"), u"Declined by receiver"),
              R"({"t":"fx","id":"i","reason":"Declined by receiver"})");
}

TEST(FileTransferMessages, BinaryChunksAreAnnouncedLastAndReadOnlyInThisBuildsForm) {
    EXPECT_EQ(
        FileTransferMessages::encodeOffer(fromUtf8("i"), fromUtf8("n"), 1, std::nullopt, true),
        R"({"t":"fm","id":"i","name":"n","size":1,"v":2,"bin":1})");
    EXPECT_EQ(FileTransferMessages::encodeAccept(fromUtf8("i"), true),
              R"({"t":"fa","id":"i","bin":1})");
    // Just the integer 1 announces binary chunks. A reader that converted first would take true
    // and 1.5 for 1 as well.
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"t":"fa","id":"i","bin":1})", true},     {R"({"t":"fa","id":"i"})", false},
        {R"({"t":"fa","id":"i","bin":2})", false},    {R"({"t":"fa","id":"i","bin":"1"})", false},
        {R"({"t":"fa","id":"i","bin":true})", false}, {R"({"t":"fa","id":"i","bin":1.5})", false},
    };
    for (const auto& [text, announces] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FileTransferMessages::announcesBinaryChunks(Json::parse(text)), announces);
    }
}

TEST(FileTransferMessages, WrittenReportsCarryACountFromZeroUp) {
    EXPECT_EQ(FileTransferMessages::encodeWritten(fromUtf8("i"), 1048576),
              R"({"t":"fw","id":"i","n":1048576})");
    // 9223372036854775808 is one above the largest signed 64-bit value. The parser keeps it as an
    // unsigned number, and a plain cast would turn it negative, so it must be refused instead.
    const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
        {R"({"n":0})", 0},
        {R"({"n":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
        {R"({"n":9223372036854775808})", std::nullopt},
        {R"({"n":-1})", std::nullopt},
        {R"({"n":1.5})", std::nullopt},
        {R"({"n":"5"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FileTransferMessages::writtenBytes(Json::parse(text)), bytes);
    }
}

TEST(FileTransferMessages, AFullChunkIs32768Base64Characters) {
    // 24576 is a multiple of three, so the text has no padding: 24576 / 3 * 4 = 32768 characters.
    const QByteArray bytes(24576, '\xff');
    const Json message = Json::parse(FileTransferMessages::encodeChunk(fromUtf8("x"), 0, bytes));
    EXPECT_EQ(message["data"].get<std::string>().size(), 32768u);
    EXPECT_EQ(FileTransferMessages::chunkData(message), bytes);
}

TEST(FileTransferMessages, ChunkDataIsStrictStandardBase64) {
    struct Case {
        const char* label;
        std::optional<Json> data;
        std::optional<QByteArray> expected;
    };
    // No value expected means the chunk is corrupt, which differs from an empty byte array:
    // absent, null and empty data all read as a chunk of no bytes. "-_-_" has a valid length and
    // fails for its alphabet alone.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, QByteArray()},
        {"null", Json(nullptr), QByteArray()},
        {"empty", Json(""), QByteArray()},
        {"padded", Json("YWI="), QByteArray("ab")},
        {"full", Json("YWJj"), QByteArray("abc")},
        {"number", Json(12), std::nullopt},
        {"array", Json::array({"YWI="}), std::nullopt},
        {"missing padding", Json("YWI"), std::nullopt},
        {"bad character", Json("YW!j"), std::nullopt},
        {"url alphabet", Json("-_-_"), std::nullopt},
        {"white space", Json("YW Jj"), std::nullopt},
        {"padding inside", Json("YQ==YWJj"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Json message = {{"t", "fc"}, {"id", "x"}};
        // The absent case leaves the member out; writing a null here would repeat the case after
        // it.
        if (c.data) message["data"] = *c.data;
        EXPECT_EQ(FileTransferMessages::chunkData(message), c.expected);
    }
}

TEST(FileTransferMessages, OfferSizeIsTruncatedAndSaturated) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // A size that is missing or no number reads as -1. Numbers are cut towards zero (10.9 to 10,
    // -0.5 to 0) and held at the ends of the 64-bit range. A negative number such as -3 passes
    // through, so the caller has to refuse negative sizes itself.
    const std::vector<std::pair<std::optional<Json>, std::int64_t>> cases = {
        {std::nullopt, -1},
        {Json("10"), -1},
        {Json(true), -1},
        {Json(nullptr), -1},
        {Json(0), 0},
        {Json(10.9), 10},
        {Json(-0.5), 0},
        {Json(-3), -3},
        {Json(2147483649LL), 2147483649LL},
        {Json(std::numeric_limits<std::uint64_t>::max()), kMax},
        {Json(1e300), kMax},
        {Json(-1e300), kMin},
    };
    for (const auto& [size, expected] : cases) {
        SCOPED_TRACE(size ? size->dump() : "absent");
        Json message = {{"t", "fm"}, {"id", "x"}};
        if (size) message["size"] = *size;
        EXPECT_EQ(FileTransferMessages::offerSize(message), expected);
    }
}

TEST(FileTransferMessages, TextMembersOnlyWhenTheyAreStrings) {
    const Json message = {{"id", "é"}, {"n", 1}, {"o", nullptr}};
    EXPECT_EQ(FileTransferMessages::text(message, "id"), fromUtf8("é"));
    EXPECT_EQ(FileTransferMessages::text(message, "n"), std::nullopt);
    EXPECT_EQ(FileTransferMessages::text(message, "o"), std::nullopt);
    EXPECT_EQ(FileTransferMessages::text(message, "missing"), std::nullopt);
    // A message that is no JSON object must give no value too; looking up a string key in an array
    // with operator[] would throw.
    EXPECT_EQ(FileTransferMessages::text(Json::array({1}), "id"), std::nullopt);
}

}  // namespace
}  // namespace pellora
