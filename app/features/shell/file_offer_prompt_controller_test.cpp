// The incoming-file question: one offer at a time, oldest first, closed by an answer or by
// the offer's withdrawal; and the byte counts it shows.

#include "features/shell/file_offer_prompt_controller.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/testing/run_task.h"
#include "services/file_transfer_service.h"
#include "services/testing/wait_until.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::spinFor;
using test_support::waitUntil;

// 1023 and 1024 lie on either side of the first unit switch, and the last case shows that the
// number keeps growing once GB is reached.
TEST(FormatBytes, UsesBinaryUnitsUpToGigabytes) {
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},
        {2LL * 1024 * 1024 * 1024 * 1024, "2048.0 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatBytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
    }
}

class FileOfferPromptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stands in for the control channel: each outgoing message is parsed and kept, and the
        // service is told that sending worked, so the tests can inspect the answers without a
        // connection.
        service.setSendControl([this](std::string text) -> QCoro::Task<bool> {
            sent.push_back(nlohmann::json::parse(text));
            co_return true;
        });
    }

    // Plays the peer by handing the service an "fm" control message, the form in which an offer
    // arrives.
    void offer(const char* id, const char* name, qint64 size) {
        runTask(service.handleControlMessage(
            {{"t", "fm"}, {"id", id}, {"name", name}, {"size", size}, {"v", 2}}));
    }

    std::vector<std::string> sentTypes() const {
        std::vector<std::string> types;
        for (const auto& message : sent) types.push_back(message.value("t", ""));
        return types;
    }

    // The tests create their controller as a local variable, so it is destroyed before this
    // service, which it holds by reference.
    FileTransferService service;
    std::vector<nlohmann::json> sent;
};

TEST_F(FileOfferPromptTest, AsksAboutOffersOneAtATimeInArrivalOrder) {
    FileOfferPromptController prompt(service);
    offer("a", "report.pdf", 1536);
    offer("b", "photo.jpg", 10);
    ASSERT_TRUE(waitUntil([&] { return prompt.isOpen(); }));
    EXPECT_EQ(prompt.offerId(), QStringLiteral("a"));
    EXPECT_EQ(
        prompt.text(),
        QStringLiteral("The remote side wants to send you \"report.pdf\" (1.5 KB). Accept it?"));

    // Declining "a" has to send its "fx" and also, through the scheduled _check, open the question
    // for "b". Only one message may have gone out by then, which shows that "b" was asked about
    // and not answered along with "a".
    prompt.decline();
    ASSERT_TRUE(waitUntil([&] { return prompt.offerId() == QStringLiteral("b"); }));
    EXPECT_TRUE(prompt.isOpen());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value("t", ""), "fx");
    EXPECT_EQ(sent[0].value("id", ""), "a");

    prompt.decline();
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 2; }));
    // Leaves time for a late _check to open another question; after the last answer the prompt has
    // to stay closed.
    spinFor(50ms);
    EXPECT_FALSE(prompt.isOpen());
    EXPECT_TRUE(service.pendingOffers().isEmpty());
}

// The offer is already pending when the controller connects to changed, so it is the constructor's
// zero-delay _check that finds it.
TEST_F(FileOfferPromptTest, OffersThatCameBeforeThePromptAreAskedAbout) {
    offer("early", "notes.txt", 2048);
    FileOfferPromptController prompt(service);
    ASSERT_TRUE(waitUntil([&] { return prompt.isOpen(); }));
    EXPECT_EQ(prompt.offerId(), QStringLiteral("early"));
}

TEST_F(FileOfferPromptTest, WithdrawnOfferClosesItsQuestionWithoutAnAnswer) {
    FileOfferPromptController prompt(service);
    offer("a", "big.iso", 5000);
    ASSERT_TRUE(waitUntil([&] { return prompt.isOpen(); }));
    // Here "fx" comes from the peer and takes the offer off the pending list. _check then misses
    // the shown id and closes the question, which sends nothing and leaves text() empty.
    runTask(service.handleControlMessage({{"t", "fx"}, {"id", "a"}, {"reason", "Cancelled"}}));
    ASSERT_TRUE(waitUntil([&] { return !prompt.isOpen(); }));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(prompt.text().isEmpty());
}

}  // namespace
}  // namespace pellora
