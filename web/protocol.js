// The data-channel messages the page sends and reads, in the desktop client's exact form:
// one JSON object per message, its type in "t", members in the order the host expects.

export const Channel = Object.freeze({
  input: 'pel-input',
  events: 'pel-events',
  control: 'pel-control',
  audio: 'pel-audio',
});

// Options as the desktop client creates them; order matters (the host binds by label).
export const channelOptions = [
  [Channel.input, { ordered: false, maxRetransmits: 0, protocol: 'sctp' }],
  [Channel.events, { ordered: true, protocol: 'sctp' }],
  [Channel.control, { ordered: true, protocol: 'sctp' }],
  [Channel.audio, { ordered: false, maxRetransmits: 0, protocol: 'sctp' }],
];

// Clamped to 0..1 and rounded to 5 decimals, halves away from zero.
export function roundCoord(v) {
  const clamped = Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));
  return Math.round(clamped * 100000) / 100000;
}

export const encodeMouseMove = (display, seq, x, y) =>
  JSON.stringify({ t: 'mm', x: roundCoord(x), y: roundCoord(y), d: display, q: seq });
export const encodeMouseButton = (down, button, display, x, y) =>
  JSON.stringify({ t: down ? 'md' : 'mu', x: roundCoord(x), y: roundCoord(y), b: button, d: display });
export const encodeMouseScroll = (dx, dy) => JSON.stringify({ t: 'ms', dx, dy });
export const encodeTypeText = (text) => JSON.stringify({ t: 'tt', text });
export const encodeAudioMute = (mute) => JSON.stringify({ t: 'am', mute });
export const encodeClipboard = (text) => JSON.stringify({ t: 'cb', text });
export const encodeQualityMode = (mode) => JSON.stringify({ t: 'qm', mode });
export const encodeCursorOption = (show) => JSON.stringify({ t: 'cur', show });

export function encodeKeyEvent(name, hid, character, down, { shift, ctrl, alt, meta } = {}) {
  const message = { t: 'ke', k: name };
  if (hid) message.h = hid;
  if (character) message.ch = character;
  message.dn = down;
  if (shift) message.s = true;
  if (ctrl) message.c = true;
  if (alt) message.a = true;
  if (meta) message.m = true;
  return JSON.stringify(message);
}

// A received text as an object, or null.
export function tryDecode(text) {
  if (typeof text !== 'string') return null;
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// USB HID usages (page in the high 16 bits) of the physical keys, by KeyboardEvent.code.
const keyboard = (id) => 0x70000 + id;
const consumer = (id) => 0xc0000 + id;
const kHidByCode = (() => {
  const table = new Map();
  for (let i = 0; i < 26; ++i) table.set(`Key${String.fromCharCode(65 + i)}`, keyboard(0x04 + i));
  for (let i = 1; i <= 9; ++i) table.set(`Digit${i}`, keyboard(0x1d + i));
  table.set('Digit0', keyboard(0x27));
  for (let i = 1; i <= 12; ++i) table.set(`F${i}`, keyboard(0x39 + i));
  for (let i = 13; i <= 24; ++i) table.set(`F${i}`, keyboard(0x68 + i - 13));
  for (let i = 1; i <= 9; ++i) table.set(`Numpad${i}`, keyboard(0x58 + i));
  const named = {
    Enter: 0x28, Escape: 0x29, Backspace: 0x2a, Tab: 0x2b, Space: 0x2c, Minus: 0x2d, Equal: 0x2e,
    BracketLeft: 0x2f, BracketRight: 0x30, Backslash: 0x31, IntlHash: 0x32, Semicolon: 0x33,
    Quote: 0x34, Backquote: 0x35, Comma: 0x36, Period: 0x37, Slash: 0x38, CapsLock: 0x39,
    PrintScreen: 0x46, ScrollLock: 0x47, Pause: 0x48, Insert: 0x49, Home: 0x4a, PageUp: 0x4b,
    Delete: 0x4c, End: 0x4d, PageDown: 0x4e, ArrowRight: 0x4f, ArrowLeft: 0x50, ArrowDown: 0x51,
    ArrowUp: 0x52, NumLock: 0x53, NumpadDivide: 0x54, NumpadMultiply: 0x55, NumpadSubtract: 0x56,
    NumpadAdd: 0x57, NumpadEnter: 0x58, Numpad0: 0x62, NumpadDecimal: 0x63, IntlBackslash: 0x64,
    ContextMenu: 0x65, NumpadEqual: 0x67, IntlRo: 0x87, IntlYen: 0x89,
    ControlLeft: 0xe0, ShiftLeft: 0xe1, AltLeft: 0xe2, MetaLeft: 0xe3, ControlRight: 0xe4,
    ShiftRight: 0xe5, AltRight: 0xe6, MetaRight: 0xe7,
  };
  for (const [code, id] of Object.entries(named)) table.set(code, keyboard(id));
  const media = {
    AudioVolumeMute: 0xe2, AudioVolumeUp: 0xe9, AudioVolumeDown: 0xea, MediaPlayPause: 0xcd,
    MediaStop: 0xb7, MediaTrackNext: 0xb5, MediaTrackPrevious: 0xb6,
  };
  for (const [code, id] of Object.entries(media)) table.set(code, consumer(id));
  return table;
})();

export const hidForCode = (code) => kHidByCode.get(code) ?? 0;

// The character a key produces, when it is one printable code point.
export function printableChar(key) {
  if (typeof key !== 'string' || !key) return null;
  const points = [...key];
  if (points.length !== 1) return null;
  const cp = points[0].codePointAt(0);
  if (cp <= 31 || (cp >= 127 && cp <= 159) || (cp >= 0xe000 && cp <= 0xf8ff)) return null;
  return key;
}

// The key's name on the wire: modifiers and keypad keys by their position ("shiftleft",
// "numpad1"), a character key by its character, anything else by its lower-cased key value.
export function keyName(event) {
  const code = event.code || '';
  if (/^(Shift|Control|Alt|Meta)(Left|Right)$/.test(code) || code.startsWith('Numpad')) {
    return code.toLowerCase();
  }
  if (event.key === ' ') return 'space';
  const character = printableChar(event.key);
  if (character) return character.toLowerCase();
  const name = String(event.key || '').toLowerCase().replace(/\s+/g, '');
  return name && name !== 'unidentified' ? name : code.toLowerCase() || 'unknown';
}
