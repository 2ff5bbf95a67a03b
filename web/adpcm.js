// The host's sound packets: a 16-byte header (magic "PA", sequence, rate, channels, codec,
// frames, and the IMA ADPCM state of both channels) and the samples, 16-bit PCM or 4-bit
// IMA ADPCM. Each packet decodes on its own.

const kSteps = [
  7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66,
  73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408,
  449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066,
  2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630,
  9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794,
  32767,
];
const kIndexAdjust = [-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8];

// { sequence, sampleRate, channels, samples: Int16Array interleaved }, or null when malformed.
export function decodeAudioPacket(buffer) {
  const bytes = new Uint8Array(buffer);
  if (bytes.length < 16 || bytes[0] !== 0x50 || bytes[1] !== 0x41) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const sequence = view.getUint16(2, true);
  const sampleRate = view.getUint16(4, true);
  const channels = bytes[6];
  const codec = bytes[7];
  const frames = view.getUint16(8, true);
  if ((channels !== 1 && channels !== 2) || sampleRate < 8000 || frames === 0 || frames > 4800) {
    return null;
  }
  if (codec !== 0 && codec !== 1) return null;
  const payload = codec === 0 ? 2 * frames * channels
    : channels === 1 ? Math.ceil(frames / 2) : frames;
  if (bytes.length < 16 + payload) return null;
  const samples = new Int16Array(frames * channels);
  if (codec === 0) {
    for (let i = 0; i < samples.length; ++i) samples[i] = view.getInt16(16 + 2 * i, true);
    return { sequence, sampleRate, channels, samples };
  }
  const predictor = [view.getInt16(10, true), view.getInt16(14, true)];
  const index = [Math.min(bytes[12], 88), Math.min(bytes[13], 88)];
  const decode = (channel, nibble) => {
    const step = kSteps[index[channel]];
    let diff = step >> 3;
    if (nibble & 4) diff += step;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 1) diff += step >> 2;
    let p = nibble & 8 ? predictor[channel] - diff : predictor[channel] + diff;
    p = Math.max(-32768, Math.min(32767, p));
    predictor[channel] = p;
    index[channel] = Math.max(0, Math.min(88, index[channel] + kIndexAdjust[nibble]));
    return p;
  };
  if (channels === 2) {
    for (let k = 0; k < frames; ++k) {
      const b = bytes[16 + k];
      samples[2 * k] = decode(0, b & 0x0f);
      samples[2 * k + 1] = decode(1, b >> 4);
    }
  } else {
    for (let k = 0; k < frames; ++k) {
      const b = bytes[16 + (k >> 1)];
      samples[k] = decode(0, k & 1 ? b >> 4 : b & 0x0f);
    }
  }
  return { sequence, sampleRate, channels, samples };
}
