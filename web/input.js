// The remote view's input: the pointer mapped into the picture through its letterbox bars,
// buttons tracked so every press sent is released, the wheel, touches (touch.js decides what
// they mean), and keys by physical code and by character. Moves go out at most every 4 ms on
// the fast channel (the newest wins); buttons, scroll and keys on the reliable one.

import {
  Channel, encodeKeyEvent, encodeMouseButton, encodeMouseMove, encodeMouseScroll, hidForCode,
  keyName, printableChar,
} from './protocol.js';
import { TouchInput } from './touch.js';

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

// The size of the picture inside the <video> on the page, in CSS pixels.
function pictureBox(video) {
  const rect = video.getBoundingClientRect();
  const vw = video.videoWidth || 16;
  const vh = video.videoHeight || 9;
  const scale = Math.min(rect.width / vw, rect.height / vh);
  return { width: vw * scale, height: vh * scale };
}

export class RemoteInput {
  // `view` receives the events (focusable); `video` is the picture inside it.
  // `touchMode`: "trackpad" or "touchpad" (touch.js).
  constructor(session, view, video, touchMode = 'trackpad') {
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
    this._lockCursor = null;
    this._skipLockedMotion = false;
    this.touch = new TouchInput(touchMode, {
      mouseDown: (at, button) => this._touchButton(at, button, true),
      mouseMove: (at) => this._scheduleMove({ inside: true, ...at }),
      mouseUp: (at, button) => this._touchButton(at, button, false),
      scroll: (dx, dy) => this.session.sendReliableInput(encodeMouseScroll(dx, dy)),
    });
    const on = (target, type, handler, options) => target.addEventListener(type, handler, options);
    on(view, 'pointerdown', (e) => this._onPointer(e, true));
    on(view, 'pointermove', (e) => this._onPointer(e, false));
    on(view, 'pointerup', (e) => this._onPointerUp(e));
    on(view, 'pointercancel', (e) => {
      if (e.pointerType === 'touch') this.touch.cancel(e.pointerId);
      else this._releaseButtons(this._last || { x: 0.5, y: 0.5 });
    });
    on(view, 'wheel', (e) => this._onWheel(e), { passive: false });
    on(view, 'contextmenu', (e) => e.preventDefault());
    on(view, 'keydown', (e) => this._onKey(e, true));
    on(view, 'keyup', (e) => this._onKey(e, false));
    on(view, 'blur', () => this.releaseAll());
    on(document, 'visibilitychange', () => { if (document.hidden) this.releaseAll(); });
    // The first motion a newly locked pointer reports can be a jump of the browser's own.
    on(document, 'pointerlockchange', () => {
      this._lockCursor = null;
      this._skipLockedMotion = this.pointerLocked;
    });
  }

  get _display() {
    return this.session.monitorIndex;
  }

  get pointerLocked() {
    return document.pointerLockElement === this.view;
  }

  // With the pointer locked (full screen) the mouse moves the remote pointer by how far it
  // moved, from where it was: nothing of the screen's edge stops it.
  _lockedAt(e) {
    const box = pictureBox(this.video);
    const from = this._lockCursor || this._last || { x: 0.5, y: 0.5 };
    if (this._skipLockedMotion && e.type === 'pointermove') {
      this._skipLockedMotion = false;
      return { inside: true, ...from };
    }
    if (!(box.width > 0) || !(box.height > 0)) return { inside: true, ...from };
    const x = Math.min(1, Math.max(0, from.x + (e.movementX || 0) / box.width));
    const y = Math.min(1, Math.max(0, from.y + (e.movementY || 0) / box.height));
    this._lockCursor = { x, y };  // every event counts, also those a throttled move drops
    return { inside: true, x, y };
  }

  _onPointer(e, isDown) {
    if (!this.session.connected) return;
    if (e.pointerType === 'touch') return this._onTouch(e, isDown ? 'down' : 'move');
    if (isDown) {
      this.view.focus({ preventScroll: true });
      if (!this.pointerLocked) this.view.setPointerCapture?.(e.pointerId);
      e.preventDefault();
      // In full screen the first press locks the pointer to the view.
      if (document.fullscreenElement && !this.pointerLocked) {
        this.view.requestPointerLock?.()?.catch?.(() => {});
      }
    }
    const at = this.pointerLocked ? this._lockedAt(e) : mapToVideo(this.video, e.clientX, e.clientY);
    if (!at) return;
    if (!isDown && at.inside) this._scheduleMove(at);
    this._applyButtons(e.buttons, at);
  }

  _onPointerUp(e) {
    if (e.pointerType === 'touch') return this._onTouch(e, 'up');
    const at = (this.pointerLocked ? this._lockedAt(e) : mapToVideo(this.video, e.clientX, e.clientY)) ||
      { inside: false, ...(this._last || { x: 0.5, y: 0.5 }) };
    this._applyButtons(e.buttons, at);
  }

  _onTouch(e, phase) {
    e.preventDefault();
    if (phase === 'down') this.view.focus({ preventScroll: true });
    const page = { x: e.clientX, y: e.clientY };
    const at = mapToVideo(this.video, e.clientX, e.clientY);
    const norm = at?.inside ? { x: at.x, y: at.y } : null;
    if (phase === 'down') this.touch.down(page, norm, e.pointerId);
    else if (phase === 'move') this.touch.move(page, norm, e.pointerId, pictureBox(this.video));
    else this.touch.up(page, norm, e.pointerId);
    return undefined;
  }

  _touchButton(at, button, down) {
    if (down === this._held.has(button)) return;
    if (down && !this.session.connected) return;
    if (down) this._held.add(button);
    else this._held.delete(button);
    this._sendButton(at, button, down);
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
    this.touch.setCursor(this._last);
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
    this.touch.reset();
    this._cancelMove();
    this._releaseButtons(this._last || { x: 0.5, y: 0.5 });
    for (const [name, hid] of this._keys.values()) {
      this.session.sendReliableInput(encodeKeyEvent(name, hid, null, false));
    }
    this._keys.clear();
  }
}
