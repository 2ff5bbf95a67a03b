// Plays the host's decoded sound: stereo blocks posted by the page are queued and played in
// order. Playback starts once some 60 ms are queued and keeps about that much in hand: when
// the queue runs dry it plays silence and waits for the cushion again; when it grows past
// 200 ms (the host's clock runs a little fast, or a burst arrived), the oldest sound is dropped.

const kStartFrames = 2880;  // 60 ms at 48 kHz
const kMaxFrames = 9600;    // 200 ms

class PelloraAudio extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];  // [left, right] Float32Arrays
    this.offset = 0;   // frames of blocks[0] already played
    this.queued = 0;
    this.playing = false;
    this.port.onmessage = (e) => {
      if (e.data === 'flush') {
        this.blocks = [];
        this.offset = 0;
        this.queued = 0;
        this.playing = false;
        return;
      }
      this.blocks.push(e.data);
      this.queued += e.data[0].length;
      while (this.queued > kMaxFrames && this.blocks.length > 1) {
        this.queued -= this.blocks[0][0].length - this.offset;
        this.blocks.shift();
        this.offset = 0;
      }
    };
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    if (!this.playing && this.queued >= kStartFrames) this.playing = true;
    let written = 0;
    while (this.playing && written < left.length && this.blocks.length) {
      const [l, r] = this.blocks[0];
      const n = Math.min(left.length - written, l.length - this.offset);
      left.set(l.subarray(this.offset, this.offset + n), written);
      right?.set(r.subarray(this.offset, this.offset + n), written);
      written += n;
      this.offset += n;
      this.queued -= n;
      if (this.offset === l.length) {
        this.blocks.shift();
        this.offset = 0;
      }
    }
    if (written < left.length) {
      left.fill(0, written);
      right?.fill(0, written);
      if (this.playing && !this.blocks.length) this.playing = false;
    }
    return true;
  }
}

registerProcessor('pellora-audio', PelloraAudio);
