// Times one version-2 unattended key derivation (PBKDF2-HMAC-SHA-256, 100000 iterations),
// the work a client does per challenge and a host per new password. The peer measured in
// the same run is a plain loop of one-shot HMAC calls computing the same PBKDF2 block, so
// the ratio shows what the library's keyed-context reuse buys.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/random_hex.h"
#include "protocol/unattended_crypto.h"

namespace {

using Clock = std::chrono::steady_clock;

// First (and only) 32-byte PBKDF2-HMAC-SHA-256 block, one HMAC() call per iteration.
std::string naivePbkdf2Hex(const std::string& password, const std::string& salt, int iterations) {
    const auto* key = reinterpret_cast<const unsigned char*>(password.data());
    const int keySize = static_cast<int>(password.size());
    std::string first = salt + std::string("\0\0\0\1", 4);
    std::array<unsigned char, 32> u{};
    std::array<unsigned char, 32> block{};
    unsigned int size = 0;
    HMAC(EVP_sha256(), key, keySize, reinterpret_cast<const unsigned char*>(first.data()),
         first.size(), u.data(), &size);
    block = u;
    for (int j = 1; j < iterations; ++j) {
        HMAC(EVP_sha256(), key, keySize, u.data(), u.size(), u.data(), &size);
        for (std::size_t k = 0; k < block.size(); ++k) block[k] ^= u[k];
    }
    return pellora::toHex(block.data(), block.size());
}

struct Stats {
    double minMs;
    double medianMs;
};

template <typename F>
Stats measure(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

}  // namespace

int main() {
    constexpr int kRuns = 9;
    const std::string salt = pellora::generateRandomHex(16);
    const std::string password = "correct horse battery staple";
    const int iterations = pellora::kUnattendedIterations;

    std::string key;
    std::string naive;
    const Stats derive =
        measure(kRuns, [&] { key = pellora::deriveUnattendedKeyV2(salt, password, iterations); });
    const Stats peer = measure(kRuns, [&] { naive = naivePbkdf2Hex(password, salt, iterations); });
    std::string maxKey;
    const Stats maxDerive = measure(3, [&] {
        maxKey = pellora::deriveUnattendedKeyV2(salt, password, pellora::kMaxAcceptedIterations);
    });

    std::printf("deriveUnattendedKeyV2, %d iterations, %d runs: min %.1f ms, median %.1f ms\n",
                iterations, kRuns, derive.minMs, derive.medianMs);
    std::printf(
        "  peer: one-shot HMAC() loop, same work: min %.1f ms, median %.1f ms "
        "(ratio peer/ours %.2f)\n",
        peer.minMs, peer.medianMs, peer.medianMs / derive.medianMs);
    std::printf(
        "deriveUnattendedKeyV2, %d iterations (highest a client accepts), 3 runs: "
        "min %.1f ms, median %.1f ms\n",
        pellora::kMaxAcceptedIterations, maxDerive.minMs, maxDerive.medianMs);
    std::printf("results agree with the peer: %s\n", key == naive ? "yes" : "NO");
    return key == naive && maxKey.size() == 64 ? 0 : 1;
}
