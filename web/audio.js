// The host's desktop sound: packets from the audio channel are decoded here and played by an
// AudioWorklet at 48 kHz. Mute silences the page and tells the host to stop sending.

import { decodeAudioPacket } from './adpcm.js';

export class DesktopAudio {
  constructor() {
    this.context = null;
    this.node = null;
    this.gain = null;
    this.muted = false;
    this.packets = 0;
    this._starting = null;
  }

  // Creates the audio graph; call from a user's click, which browsers require to play sound.
  start() {
    if (this._starting) {
      this.context?.resume().catch(() => {});
      return this._starting;
    }
    this._starting = (async () => {
      this.context = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
      await this.context.audioWorklet.addModule('audio-worklet.js');
      this.node = new AudioWorkletNode(this.context, 'pellora-audio', { outputChannelCount: [2] });
      this.gain = new GainNode(this.context, { gain: this.muted ? 0 : 1 });
      this.node.connect(this.gain).connect(this.context.destination);
      await this.context.resume();
    })().catch(() => {
      this._starting = null;
    });
    return this._starting;
  }

  handlePacket(buffer) {
    if (this.muted || !this.node) return;
    const frame = decodeAudioPacket(buffer);
    if (!frame || frame.sampleRate !== 48000) return;
    ++this.packets;
    const frames = frame.samples.length / frame.channels;
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    for (let i = 0; i < frames; ++i) {
      left[i] = frame.samples[i * frame.channels] / 32768;
      right[i] = frame.samples[i * frame.channels + frame.channels - 1] / 32768;
    }
    this.node.port.postMessage([left, right], [left.buffer, right.buffer]);
  }

  setMuted(muted) {
    this.muted = muted;
    if (this.gain) this.gain.gain.value = muted ? 0 : 1;
    if (muted) this.node?.port.postMessage('flush');
  }

  // The session ended: nothing of it keeps playing.
  reset() {
    this.node?.port.postMessage('flush');
    this.packets = 0;
  }
}
