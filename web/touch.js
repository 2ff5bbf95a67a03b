// Touches on the remote view turned into mouse actions and two-finger scrolling, by the
// desktop client's rules. A touch screen cannot hover, so a finger's meaning is only known
// after it moved, stayed or lifted; this class decides.
//
//  - trackpad mode (the default): the screen is a laptop trackpad. A finger moves the cursor
//    relatively (faster strokes move it further), a tap clicks at the cursor, a long press
//    (350 ms) or a tap followed by touch-and-slide drags.
//  - touchpad mode: direct touch. The cursor jumps under the finger, touching and sliding
//    drags, a quick second tap near the first clicks exactly on the first one's point so the
//    host sees a double click.
//  - both: two fingers sliding scroll, a short still two-finger touch is a right click. A third
//    finger, or one finger left after two, makes the rest of the sequence inert until every
//    finger is up. (Two fingers spreading are recognised and left alone: the page has no
//    local zoom.)
//
// Positions called "page" are in CSS pixels (distances between them decide taps and
// gestures); "norm" positions are fractions of the remote picture (null when a point could not
// be mapped). The class owns no channel: it calls `callbacks` back.

const kMoveSlop = 10;
const kTapMaxMs = 280;
const kHoldDelayMs = 350;
const kPressDelayMs = 150;
const kTapDragDistance = 28;
const kDoubleTapWindowMs = 400;
const kDoubleTapDistance = 25;
const kTwoFingerTapTravel = 14;
// A gesture whose start time is unknown counts as long ago.
const kUnknownAgeMs = 1000;

const distance = (a, b) => Math.hypot(a.x - b.x, a.y - b.y);
const clamp01 = (v) => Math.min(1, Math.max(0, v));
const clampNorm = (p) => ({ x: clamp01(p.x), y: clamp01(p.y) });
const midpoint = (a, b) => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });

export class TouchInput {
  // callbacks: mouseDown(norm, button), mouseMove(norm), mouseUp(norm, button), scroll(dx, dy)
  // (fingers moving down give a positive dy, as the host counts).
  constructor(mode, callbacks, now = () => performance.now()) {
    this.mode = mode === 'touchpad' ? 'touchpad' : 'trackpad';
    this.cursor = { x: 0.5, y: 0.5 };
    this._cb = callbacks;
    this._now = now;
    this._holdTimer = 0;
    this._pressTimer = 0;
    this._pointers = [];  // [id, page position], in order of arrival
    this._blocked = false;
    this._primary = null;
    this._downAt = null;
    this._downPos = { x: 0, y: 0 };
    this._lastPos = { x: 0, y: 0 };
    this._moved = false;
    this._buttonDown = false;
    this._button = 0;
    this._tapDragArmed = false;
    this._lastTapAt = null;
    this._lastTapPos = { x: 0, y: 0 };
    this._lastTouchTapAt = null;
    this._lastTouchTapPos = { x: 0, y: 0 };
    this._lastTouchTapNorm = { x: 0.5, y: 0.5 };
    this._snapNorm = null;
    this._pressTarget = { x: 0.5, y: 0.5 };
    this._two = { kind: 'undecided', startAt: null, startCenter: null, lastCenter: null,
      startSpan: 0, lastSpan: 0, maxTravel: 0, tapNorm: { x: 0.5, y: 0.5 } };
    this._twoFingerTap = false;
    this._scrollX = 0;
    this._scrollY = 0;
  }

  // A new mode releases an owed button and cancels the timers.
  setMode(mode) {
    const next = mode === 'touchpad' ? 'touchpad' : 'trackpad';
    if (next === this.mode) return;
    this._cancelActiveMouseDown();
    this._cancelTimers();
    this.mode = next;
  }

  // Mouse movement keeps the cursor in step.
  setCursor(norm) {
    this.cursor = clampNorm(norm);
  }

  // Releases an owed button and forgets the gesture (the last taps are kept).
  reset() {
    this._cancelActiveMouseDown();
    this._cancelTimers();
    this._pointers = [];
    this._blocked = false;
    this._primary = null;
    this._moved = false;
    this._tapDragArmed = false;
    this._twoFingerTap = false;
    this._scrollX = 0;
    this._scrollY = 0;
    this._two.kind = 'undecided';
  }

  _index(id) {
    return this._pointers.findIndex(([pid]) => pid === id);
  }

  _setCursor(norm) {
    this.cursor = clampNorm(norm);
  }

  _engageDrag(button) {
    this._buttonDown = true;
    this._cb.mouseMove(this.cursor);
    this._cb.mouseDown(this.cursor, button);
  }

  _cancelActiveMouseDown() {
    if (!this._buttonDown) return;
    this._cb.mouseUp(this.cursor, this._button);
    this._buttonDown = false;
  }

  _cancelTimers() {
    clearTimeout(this._holdTimer);
    clearTimeout(this._pressTimer);
    this._holdTimer = 0;
    this._pressTimer = 0;
  }

  // ---- finger down ----

  down(page, norm, id) {
    const at = this._index(id);
    if (at >= 0) this._pointers[at][1] = page;
    else this._pointers.push([id, page]);
    const fingers = this._pointers.length;
    if (fingers === 2) {
      this._cancelTimers();
      this._tapDragArmed = false;
      this._cancelActiveMouseDown();
      this._initTwoFingers(norm);
      return;
    }
    if (fingers >= 3) {
      this._cancelTimers();
      this._cancelActiveMouseDown();
      this._twoFingerTap = false;
      this._blocked = true;
      return;
    }

    const now = this._now();
    this._blocked = false;
    this._twoFingerTap = false;
    this._two.kind = 'undecided';
    this._primary = id;
    this._downAt = now;
    this._downPos = page;
    this._lastPos = page;
    this._moved = false;
    this._buttonDown = false;
    this._button = 0;

    if (this.mode === 'trackpad') {
      this._tapDragArmed = this._lastTapAt !== null && now - this._lastTapAt <= kTapMaxMs &&
        distance(page, this._lastTapPos) <= kTapDragDistance;
      this._holdTimer = setTimeout(() => this._onHold(), kHoldDelayMs);
      return;  // the cursor stays where it was
    }

    this._snapNorm = null;
    if (this._lastTouchTapAt !== null && now - this._lastTouchTapAt <= kDoubleTapWindowMs &&
        distance(page, this._lastTouchTapPos) <= kDoubleTapDistance) {
      this._snapNorm = this._lastTouchTapNorm;
    }
    const target = this._snapNorm || norm;
    if (!target) return;
    this._setCursor(target);
    this._cb.mouseMove(this.cursor);
    this._pressTarget = this.cursor;
    this._pressTimer = setTimeout(() => this._onPress(), kPressDelayMs);
  }

  _onlyPrimaryDown() {
    return this._pointers.length === 1 && this._primary === this._pointers[0][0];
  }

  _onHold() {
    // The gesture may have changed since the timer started.
    if (!this._onlyPrimaryDown() || this._moved || this._buttonDown || this._blocked) return;
    this._engageDrag(this._button);
  }

  _onPress() {
    if (!this._onlyPrimaryDown() || this._buttonDown || this._blocked) return;
    this._buttonDown = true;
    this._cb.mouseDown(this._pressTarget, this._button);
  }

  // ---- finger move ----

  // `box`: the picture's size on the page in CSS pixels.
  move(page, norm, id, box) {
    const at = this._index(id);
    if (at < 0) return;  // never went down
    this._pointers[at][1] = page;
    if (this._blocked) return;
    if (this._pointers.length >= 2) {
      this._twoFingerMove(norm);
      return;
    }
    if (this._primary !== id) return;

    const delta = { x: page.x - this._lastPos.x, y: page.y - this._lastPos.y };
    this._lastPos = page;
    if (distance(page, this._downPos) > kMoveSlop) {
      this._moved = true;
      clearTimeout(this._holdTimer);
    }

    let next;
    if (this.mode === 'trackpad') {
      if (this._tapDragArmed && this._moved && !this._buttonDown) {
        this._tapDragArmed = false;
        this._engageDrag(this._button);  // tap, then touch and slide: a drag
      }
      if (!(box.width > 0) || !(box.height > 0)) return;
      const speed = Math.hypot(delta.x, delta.y);
      const gain = Math.min(Math.max(speed / 26, 0), 1.35) + 1.2;
      next = { x: this.cursor.x + (delta.x * gain) / box.width,
        y: this.cursor.y + (delta.y * gain) / box.height };
    } else {
      if (!norm) return;
      if (this._moved) {
        this._snapNorm = null;
        if (!this._buttonDown) {
          // Pressed at the touch-down point before the first move goes out.
          clearTimeout(this._pressTimer);
          this._buttonDown = true;
          this._cb.mouseDown(this.cursor, this._button);
        }
      }
      next = norm;
    }
    this._setCursor(next);
    this._cb.mouseMove(this.cursor);
  }

  // ---- finger up ----

  up(page, norm, id) {
    const at = this._index(id);
    if (at < 0) return;
    const before = this._pointers.length;
    this._pointers.splice(at, 1);
    const now = this._now();

    if (before === 2 && this._pointers.length === 1) {
      this._lastTouchTapAt = null;
      const age = this._two.startAt !== null ? now - this._two.startAt : kUnknownAgeMs;
      // A gesture a third finger made inert stays inert: no right click either.
      if (!this._blocked && this._two.kind === 'undecided' && age <= kTapMaxMs &&
          this._two.maxTravel <= kTwoFingerTapTravel) {
        this._twoFingerTap = true;
      }
      this._blocked = true;
      this._flushScroll();
      return;
    }
    if (this._pointers.length) return;
    this._cancelTimers();

    if (this._twoFingerTap) {
      this._twoFingerTap = false;
      this._blocked = false;
      if (this.mode === 'touchpad') this._setCursor(this._two.tapNorm);
      this._cb.mouseMove(this.cursor);
      this._cb.mouseDown(this.cursor, 1);
      this._cb.mouseUp(this.cursor, 1);
      return;
    }
    if (this._blocked) {
      this._blocked = false;
      this._flushScroll();
      return;
    }

    if (this._primary === id) {
      const held = this._downAt !== null ? now - this._downAt : kUnknownAgeMs;
      if (this._buttonDown) {
        if (this.mode === 'touchpad' && norm) this._setCursor(this._snapNorm || norm);
        this._cb.mouseUp(this.cursor, this._button);
        this._buttonDown = false;
      } else if (this._moved || held > kTapMaxMs) {
        // A slide or a long still touch: no click.
      } else {
        if (this.mode === 'touchpad') {
          const target = this._snapNorm || norm;
          if (target) this._setCursor(target);
        }
        this._cb.mouseMove(this.cursor);
        this._cb.mouseDown(this.cursor, this._button);
        this._cb.mouseUp(this.cursor, this._button);
        if (this.mode === 'trackpad') {
          if (this._tapDragArmed) {
            this._lastTapAt = null;  // the second tap of a pair: a third starts anew
          } else {
            this._lastTapAt = now;
            this._lastTapPos = page;
          }
        } else if (!this._snapNorm) {
          this._lastTouchTapAt = now;
          this._lastTouchTapPos = page;
          this._lastTouchTapNorm = this.cursor;
        } else {
          this._lastTouchTapAt = null;
        }
      }
    }
    this._primary = null;
    this._tapDragArmed = false;
    this._snapNorm = null;
  }

  cancel(id) {
    const at = this._index(id);
    if (at < 0) return;
    this._pointers.splice(at, 1);
    if (!this._pointers.length) {
      this.reset();
      return;
    }
    this._cancelTimers();
    this._cancelActiveMouseDown();
    this._blocked = true;
  }

  // ---- two fingers ----

  _initTwoFingers(norm) {
    const a = this._pointers[0][1];
    const b = this._pointers[1][1];
    const center = midpoint(a, b);
    const span = distance(a, b);
    this._two = { kind: 'undecided', startAt: this._now(), startCenter: center,
      lastCenter: center, startSpan: span, lastSpan: span, maxTravel: 0,
      tapNorm: norm || this.cursor };
    this._scrollX = 0;
    this._scrollY = 0;
  }

  _twoFingerMove(norm) {
    const two = this._two;
    const a = this._pointers[0][1];
    const b = this._pointers[1][1];
    const mid = midpoint(a, b);
    const span = distance(a, b);
    const step = { x: mid.x - two.lastCenter.x, y: mid.y - two.lastCenter.y };
    const travel = distance(mid, two.startCenter);
    two.maxTravel = Math.max(two.maxTravel, travel);
    const spanChange = Math.abs(span - two.startSpan);
    const relChange = two.startSpan > 1 ? Math.abs(span / two.startSpan - 1) : 0;

    if (two.kind === 'undecided') {
      if (spanChange > 18 && (spanChange > 0.85 * travel || relChange > 0.14)) {
        two.kind = 'pinch';
      } else if (travel > 10) {
        two.kind = 'scroll';
        // The host scrolls what lies under the fingers.
        if (this.mode === 'touchpad' && norm) {
          this._setCursor(norm);
          this._cb.mouseMove(this.cursor);
        }
      }
    } else if (two.kind === 'scroll') {
      this._scrollX += step.x * 2;
      this._scrollY += step.y * 2;
      if (Math.abs(this._scrollX) >= 1.5 || Math.abs(this._scrollY) >= 1.5) {
        this._cb.scroll(this._scrollX, this._scrollY);
        this._scrollX = 0;
        this._scrollY = 0;
      }
    }
    // Movement while undecided is never scrolled.
    two.lastCenter = mid;
    two.lastSpan = span;
  }

  _flushScroll() {
    if (Math.abs(this._scrollX) >= 0.5 || Math.abs(this._scrollY) >= 0.5) {
      this._cb.scroll(this._scrollX, this._scrollY);
    }
    this._scrollX = 0;
    this._scrollY = 0;
  }
}
