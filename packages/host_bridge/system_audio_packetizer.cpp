/*
 * Cuts samples of any length into fixed blocks, measures each block's peak and either drops it or
 * encodes it and hands the packet to the sink. An incomplete block waits in _pending for the next
 * append.
 */
#include "host_bridge/system_audio_packetizer.h"

#include <algorithm>
#include <cstdlib>

namespace pellora {

void SystemAudioPacketizer::append(std::span<const std::int16_t> samples) {
    _pending.insert(_pending.end(), samples.begin(), samples.end());
    _flushBlocks();
}

void SystemAudioPacketizer::_flushBlocks() {
    constexpr std::size_t kBlockSamples = static_cast<std::size_t>(kFramesPerBlock) * kChannels;
    std::size_t offset = 0;
    while (_pending.size() - offset >= kBlockSamples) {
        const std::span<const std::int16_t> block(_pending.data() + offset, kBlockSamples);
        offset += kBlockSamples;
        int peak = 0;
        // Widened to int because the magnitude of -32768 does not fit in 16 bits.
        for (const std::int16_t s : block) peak = std::max(peak, std::abs(static_cast<int>(s)));
        const bool silent = peak <= kSilencePeak;
        if (silent && _silentTail >= kSilentBlocksSent) {
            // A pause: the next sound starts the encoder afresh, as its header will say.
            _encoder.resetAdpcmState();
            continue;
        }
        _silentTail = silent ? _silentTail + 1 : 0;
        if (auto packet = _encoder.encodePacket(block)) _sink(std::move(*packet));
    }
    // Erased once after the loop: with 2000 samples pending, 1920 go and 80 stay.
    _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace pellora
