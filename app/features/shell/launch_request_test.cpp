// The message a second launch sends to the running program: what it carries, and what the
// running program refuses (it comes from outside the program).

#include "features/shell/launch_request.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using Kind = LaunchRequest::Kind;

// Sends each request through encoder and decoder, then pins the exact bytes of one message. The
// round trip alone would still pass if both functions changed the format together.
TEST(LaunchRequest, EveryKindArrivesAsSent) {
    const LaunchRequest requests[] = {
        {},
        {Kind::connect, QStringLiteral("123456789"), std::nullopt},
        {Kind::connect, QStringLiteral("123456789"), QStringLiteral(" pass word \u00e9\u20ac ")},
        {Kind::link, QStringLiteral("987654321"), std::nullopt},
    };
    for (const LaunchRequest& request : requests) {
        const QByteArray message = encodeLaunchRequest(request);
        // An empty result is how the encoder refuses, so stop here rather than decode nothing.
        ASSERT_FALSE(message.isEmpty()) << request.deskId.toStdString();
        EXPECT_EQ(decodeLaunchRequest(message), request) << message.toStdString();
    }
    EXPECT_EQ(
        encodeLaunchRequest({Kind::connect, QStringLiteral("123456789"), QStringLiteral("pw")}),
        QByteArrayLiteral("connect 123456789\npassword pw\n"));
}

// Each request breaks one rule of the format, and the encoder answers with an empty message, not a
// partial one.
TEST(LaunchRequest, WhatCannotBeSentIsNotWritten) {
    // The line break matters most: a password is one line, so "two\nlines" would spill into a
    // third. QString() is a password that is present but empty, unlike std::nullopt, which means
    // none and is accepted above.
    const LaunchRequest requests[] = {
        {Kind::connect, QStringLiteral("12345"), std::nullopt},
        {Kind::link, QStringLiteral("123 456 789"), std::nullopt},
        {Kind::connect, QStringLiteral("123456789"), QStringLiteral("two\nlines")},
        {Kind::connect, QStringLiteral("123456789"), QString()},
        {Kind::connect, QStringLiteral("123456789"), QString(5000, QLatin1Char('x'))},
    };
    for (const LaunchRequest& request : requests) {
        EXPECT_TRUE(encodeLaunchRequest(request).isEmpty()) << request.deskId.toStdString();
    }
}

TEST(LaunchRequest, AnythingButTheKnownFormsIsRefused) {
    // The message with a zero byte gives its length, 8 + 9 + 1 + 1 = 19, because a plain literal
    // would end at that byte. The last message exceeds the limit by its 28 bytes around the
    // password.
    const QByteArray refused[] = {
        "",
        "show",
        "show\n\n",
        "show\nshow\n",
        "SHOW\n",
        "connect\n",
        "connect 12345678\n",
        "connect 023456789\n",
        "connect 123 456 789\n",
        "connect  123456789\n",
        "connect 123456789 \n",
        "connect 123456789\r\n",
        QByteArray("connect 123456789\0\n", 19),
        "connect 123456789",
        "connect 123456789\npassword \n",
        "connect 123456789\npassword\n",
        "connect 123456789\npassword x\nextra\n",
        "connect 123456789\nfoo x\n",
        "connect 123456789\npassword \xff\xfe\n",
        "link 123456789\npassword x\n",
        "link 1234567890\n",
        "open 123456789\n",
        "connect 123456789\npassword " + QByteArray(kMaxLaunchRequestBytes, 'x') + "\n",
    };
    for (const QByteArray& message : refused) {
        EXPECT_FALSE(decodeLaunchRequest(message)) << message.toStdString();
    }
}

}  // namespace
}  // namespace pellora
