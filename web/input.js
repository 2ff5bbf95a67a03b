// The remote view's input: the pointer mapped into the picture through its letterbox bars,
// buttons tracked so every press sent is released, the wheel, and keys by physical code and by
// character. Moves go out at most every 4 ms on the fast channel (the newest wins); buttons,
// scroll and keys on the reliable one.

import {
  Channel, encodeKeyEvent, encodeMouseButton, encodeMouseMove, encodeMouseScroll, hidForCode,
  keyName, printableChar,
} from './protocol.js';

const kMoveWindowMs = 4;
const kJitter = 0.00005;
// Pointer-event button bits and the host's button numbers, in the order they are walked.
const kButtons = [[1, 0], [2, 1], [4, 2]];

// Where `clientX, clientY` falls in the picture a <video> shows with object-fit: contain.
export function mapToVideo(video, clientX, clientY) {
  const rect = video.getBoundingClientRect();
  const vw = video.videoWidth || 16;
  const vh = video.videoHeight || 9;
  if (rect.width <= 0 || rect.height <= 0) return null;
  const scale = Math.min(rect.width / vw, rect.height / vh);
  const w = vw * scale;
  const h = vh * scale;
  const nx = (clientX - rect.left - (rect.width - w) / 2) / w;
  const ny = (clientY - rect.top - (rect.height - h) / 2) / h;
  const inside = nx >= 0 && nx <= 1 && ny >= 0 && ny <= 1;
  return { inside, x: Math.min(1, Math.max(0, nx)), y: Math.min(1, Math.max(0, ny)) };
}

export class RemoteInput {
  // `view` receives the events (focusable); `video` is the picture inside it.
  constructor(session, view, video) {
    this.session = session;
    this.view = view;
    this.video = video;
    this._held = new Set();      // host buttons down
    this._keys = new Map();      // code -> [name, hid] whose up is owed
    this._seq = 0;
    this._last = null;
    this._lastMoveAt = -Infinity;
    this._pending = null;
    this._moveTimer = 0;
    const on = (target, type, handler, options) => target.addEventListener(type, handler, options);
    on(view, 'pointerdown', (e) => this._onPointer(e, true));
    on(view, 'pointermove', (e) => this._onPointer(e, false));
    on(view, 'pointerup', (e) => this._onPointerUp(e));
    on(view, 'pointercancel', () => this._releaseButtons(this._last || { x: 0.5, y: 0.5 }));
    on(view, 'wheel', (e) => this._onWheel(e), { passive: false });
    on(view, 'contextmenu', (e) => e.preventDefault());
    on(view, 'keydown', (e) => this._onKey(e, true));
    on(view, 'keyup', (e) => this._onKey(e, false));
    on(view, 'blur', () => this.releaseAll());
    on(document, 'visibilitychange', () => { if (document.hidden) this.releaseAll(); });
  }

  get _display() {
    return this.session.monitorIndex;
  }

  _onPointer(e, isDown) {
    if (!this.session.connected || e.pointerType === 'touch') return;
    if (isDown) {
      this.view.focus({ preventScroll: true });
      this.view.setPointerCapture?.(e.pointerId);
      e.preventDefault();
    }
    const at = mapToVideo(this.video, e.clientX, e.clientY);
    if (!at) return;
    if (!isDown && at.inside) this._scheduleMove(at);
    this._applyButtons(e.buttons, at);
  }

  _onPointerUp(e) {
    if (e.pointerType === 'touch') return;
    const at = mapToVideo(this.video, e.clientX, e.clientY) ||
      { inside: false, ...(this._last || { x: 0.5, y: 0.5 }) };
    this._applyButtons(e.buttons, at);
  }

  _applyButtons(buttons, at) {
    const allowPress = at.inside && this.session.connected;
    for (const [bit, button] of kButtons) {
      const pressed = (buttons & bit) !== 0;
      if (pressed && !this._held.has(button) && allowPress) {
        this._held.add(button);
        this._sendButton(at, button, true);
      } else if (!pressed && this._held.has(button)) {
        this._held.delete(button);
        this._sendButton(at, button, false);
      }
    }
  }

  _sendButton(at, button, down) {
    this._cancelMove();
    this._last = { x: at.x, y: at.y };
    ++this._seq;
    this.session.sendReliableInput(encodeMouseButton(down, button, this._display, at.x, at.y));
  }

  _scheduleMove(at) {
    const elapsed = Math.trunc(performance.now() - this._lastMoveAt);
    if (elapsed < kMoveWindowMs) {
      this._pending = at;
      if (!this._moveTimer) {
        this._moveTimer = setTimeout(() => {
          this._moveTimer = 0;
          const pending = this._pending;
          this._pending = null;
          if (pending && this.session.connected) this._sendMove(pending);
        }, kMoveWindowMs - elapsed);
      }
      return;
    }
    this._cancelMove();
    this._sendMove(at);
  }

  _cancelMove() {
    clearTimeout(this._moveTimer);
    this._moveTimer = 0;
    this._pending = null;
  }

  _sendMove(at) {
    const last = this._last;
    if (last && Math.abs(at.x - last.x) < kJitter && Math.abs(at.y - last.y) < kJitter) return;
    this._last = { x: at.x, y: at.y };
    this._lastMoveAt = performance.now();
    ++this._seq;
    this.session.send(Channel.input, encodeMouseMove(this._display, this._seq, at.x, at.y));
  }

  _onWheel(e) {
    e.preventDefault();
    if (!this.session.connected) return;
    // Lines and pages as the pixels a desktop scrolls for them.
    const unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? 800 : 1;
    this.session.sendReliableInput(encodeMouseScroll(-e.deltaX * unit, -e.deltaY * unit));
  }

  _onKey(e, down) {
    if (!this.session.connected || e.isComposing) return;
    e.preventDefault();
    const flags = { shift: e.shiftKey, ctrl: e.ctrlKey, alt: e.altKey, meta: e.metaKey };
    if (down) {
      const [name, hid] = this._keys.get(e.code) || [keyName(e), hidForCode(e.code)];
      this._keys.set(e.code, [name, hid]);
      this.session.sendReliableInput(encodeKeyEvent(name, hid, printableChar(e.key), true, flags));
    } else {
      const key = this._keys.get(e.code);
      if (!key) return;
      this._keys.delete(e.code);
      this.session.sendReliableInput(encodeKeyEvent(key[0], key[1], null, false, flags));
    }
  }

  _releaseButtons(at) {
    this._applyButtons(0, { inside: false, ...at });
  }

  // Nothing stays down on the host: every held button and key is released.
  releaseAll() {
    this._cancelMove();
    this._releaseButtons(this._last || { x: 0.5, y: 0.5 });
    for (const [name, hid] of this._keys.values()) {
      this.session.sendReliableInput(encodeKeyEvent(name, hid, null, false));
    }
    this._keys.clear();
  }
}
