// The page: the dashboard (this browser's ID, the connect form), the session screen (the
// remote picture, its toolbar, the connecting overlay with the password prompt), and the
// link between them and the session. `#123456789` in the address connects at once.

import { Signaling } from './signaling.js';
import { ClientSession } from './session.js';
import { RemoteInput } from './input.js';
import { DesktopAudio } from './audio.js';
import { fileText, formatId, text } from './texts.js';
import { FileTransfers, transferStatusText } from './files.js';
import { normalizeId } from './identity.js';
import { Channel, encodeClipboard, encodeTypeText } from './protocol.js';

const $ = (id) => document.getElementById(id);
const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
const signaling = new Signaling(`${scheme}//${location.host}/ws`);
const session = new ClientSession(signaling);
const kTouchModeKey = 'pellora.touchMode';
const input = new RemoteInput(session, $('view'), $('video'),
  localStorage.getItem(kTouchModeKey) === 'touchpad' ? 'touchpad' : 'trackpad');
const audio = new DesktopAudio();
const files = new FileTransfers(session);
session.onAudio = (packet) => audio.handlePacket(packet);
session.onFileMessage = (m) => files.handle(m);
// Browsers play sound only after a user's gesture: every click may be the first.
document.addEventListener('pointerdown', () => audio.start(), { capture: true });
document.addEventListener('keydown', () => audio.start(), { capture: true });
// A desk named in the address waits here until the server link is ready.
let pendingFromAddress = '';

function showSignaling() {
  const state = signaling.state;
  const label = { connected: text.ready, replaced: text.openElsewhere }[state] ||
    text.connectingServer;
  $('signal-state').textContent = label;
  $('signal-state').dataset.state = state;
  $('own-id').textContent = formatId(signaling.identity.id);
  $('use-here').hidden = state !== 'replaced';
  if (state === 'connected' && pendingFromAddress) {
    const id = pendingFromAddress;
    pendingFromAddress = '';
    session.connect(id, $('desk-password').value);
  }
}

function showSession() {
  const inSession = session.phase !== 'idle';
  $('session').hidden = !inSession;
  $('dashboard').hidden = inSession;
  $('dash-status').textContent = inSession ? '' : session.status;
  $('dash-error').textContent = inSession ? '' : session.error;
  $('mute').textContent = session.audioMuted ? 'Unmute' : 'Mute';
  if (!inSession) {
    audio.reset();
    $('video').srcObject = null;
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    return;
  }
  $('peer').textContent = formatId(session.peerId);
  const video = $('video');
  if (video.srcObject !== session.stream) video.srcObject = session.stream;
  const overlay = !session.connected || session.interrupted;
  $('overlay').hidden = !overlay;
  // Until the first connection the overlay's Cancel is the way out; the bar has nothing to do.
  $('toolbar').hidden = !session.connected;
  $('overlay-status').textContent = session.status;
  $('overlay-error').textContent = session.error;
  $('password-form').hidden = !session.awaitingPassword;
  $('overlay-cancel').hidden = session.awaitingPassword;
  if (session.awaitingPassword && document.activeElement !== $('prompt-password')) {
    $('prompt-password').value = '';
    $('prompt-password').focus();
  }
  if (session.connected && document.activeElement !== $('view')) $('view').focus();
}

// The statistics line: picture size, frames per second, bit rate and round trip.
let lastBytes = null;
async function updateStats() {
  if (!session.connected) {
    $('stats').textContent = '';
    lastBytes = null;
    return;
  }
  const report = await session.stats();
  if (!report) return;
  let video = null;
  let pair = null;
  report.forEach((s) => {
    if (s.type === 'inbound-rtp' && s.kind === 'video') video = s;
    if (s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded') pair = s;
  });
  const parts = [];
  if (video?.frameWidth) parts.push(`${video.frameWidth}×${video.frameHeight}`);
  if (video?.framesPerSecond !== undefined) parts.push(`${Math.round(video.framesPerSecond)} fps`);
  if (video) {
    if (lastBytes) {
      const kbps = ((video.bytesReceived - lastBytes.bytes) * 8) /
        (video.timestamp - lastBytes.at);
      parts.push(kbps >= 1000 ? `${(kbps / 1000).toFixed(1)} Mbit/s` : `${Math.round(kbps)} kbit/s`);
    }
    lastBytes = { bytes: video.bytesReceived, at: video.timestamp };
  }
  if (pair?.currentRoundTripTime !== undefined) {
    parts.push(`${Math.round(pair.currentRoundTripTime * 1000)} ms`);
  }
  $('stats').textContent = parts.join(' · ');
}

function connectFromAddress() {
  const id = normalizeId(decodeURIComponent(location.hash.slice(1)));
  if (!id) return;
  $('desk-id').value = formatId(id);
  if (signaling.state === 'connected') {
    session.connect(id, $('desk-password').value);
  } else {
    pendingFromAddress = id;
  }
}

$('connect-form').addEventListener('submit', (e) => {
  e.preventDefault();
  session.connect($('desk-id').value, $('desk-password').value);
});
$('password-form').addEventListener('submit', (e) => {
  e.preventDefault();
  session.submitPassword($('prompt-password').value);
  $('prompt-password').value = '';
});
$('prompt-cancel').addEventListener('click', () => session.submitPassword(''));
$('overlay-cancel').addEventListener('click', () => session.end());
$('end').addEventListener('click', () => {
  input.releaseAll();
  session.end();
});
// Full screen: the keys the system would take (Escape held exits) go to the remote desk too,
// and the first press on the screen locks the pointer (input.js).
$('fullscreen').addEventListener('click', () => {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
  } else {
    $('session').requestFullscreen?.()
      .then(() => navigator.keyboard?.lock?.())
      .catch(() => {});
  }
});
document.addEventListener('fullscreenchange', () => {
  if (!document.fullscreenElement) {
    navigator.keyboard?.unlock?.();
    if (document.pointerLockElement) document.exitPointerLock();
  }
  $('fullscreen').textContent = document.fullscreenElement ? text.exitFullScreen : text.fullScreen;
});
$('use-here').addEventListener('click', () => signaling.useHere());
$('mute').addEventListener('click', () => {
  session.setAudioMuted(!session.audioMuted);
  audio.setMuted(session.audioMuted);
  $('view').focus();
});

// Touch screens: the finger as a trackpad (the default) or directly under it; kept for the
// next visit. The button shows only where a touch screen is.
function showTouchMode() {
  $('touch-mode').hidden = !matchMedia('(any-pointer: coarse)').matches;
  $('touch-mode').textContent = input.touch.mode === 'touchpad' ? text.touchDirect : text.touchTrackpad;
}
$('touch-mode').addEventListener('click', () => {
  const mode = input.touch.mode === 'touchpad' ? 'trackpad' : 'touchpad';
  input.touch.setMode(mode);
  localStorage.setItem(kTouchModeKey, mode);
  showTouchMode();
  $('view').focus();
});

// Quick type: a text the host types, whatever its keyboard layout.
$('type-text').addEventListener('click', () => {
  $('quick-type').hidden = false;
  $('quick-type-text').focus();
});
const closeQuickType = () => {
  $('quick-type').hidden = true;
  $('quick-type-text').value = '';
  $('view').focus();
};
$('quick-type-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const typed = $('quick-type-text').value;
  if (typed) session.sendReliableInput(encodeTypeText(typed));
  closeQuickType();
});
$('quick-type-cancel').addEventListener('click', closeQuickType);

// The browser's clipboard to the host's, with the browser's permission.
$('send-clipboard').addEventListener('click', async () => {
  try {
    const clip = await navigator.clipboard.readText();
    if (clip) session.send(Channel.control, encodeClipboard(clip));
    $('view').focus();
  } catch {
    $('stats').textContent = text.clipboardDenied;
  }
});
// Files: "Send Files" or a drop onto the screen sends them one after another; an incoming
// file is asked about, then saved as a download once its checksum matched.
async function sendFiles(list) {
  for (const file of list) {
    if (!session.connected) break;
    await files.send(file);
  }
}
$('send-files').addEventListener('click', () => $('file-input').click());
$('file-input').addEventListener('change', () => {
  const picked = [...$('file-input').files];
  $('file-input').value = '';
  sendFiles(picked);
  $('view').focus();
});
$('view').addEventListener('dragover', (e) => {
  if (session.connected && e.dataTransfer?.types.includes('Files')) e.preventDefault();
});
$('view').addEventListener('drop', (e) => {
  e.preventDefault();
  if (session.connected) sendFiles([...e.dataTransfer.files]);
});
files.onReceived = (name, blob) => {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
};
$('file-accept').addEventListener('click', () => files.offers[0] && files.accept(files.offers[0].id));
$('file-decline').addEventListener('click', () => files.offers[0] && files.decline(files.offers[0].id));

function showFiles() {
  const offer = files.offers[0];
  $('file-offer').hidden = !offer;
  if (offer) $('file-offer-text').textContent = fileText.offer(offer.name, offer.size);
  $('transfers').hidden = files.transfers.length === 0;
  const list = $('transfer-list');
  list.replaceChildren(...files.transfers.map((item) => {
    const row = document.createElement('li');
    row.dataset.status = item.status;
    const arrow = document.createElement('span');
    arrow.className = 'arrow';
    arrow.textContent = item.sending ? '\u2191' : '\u2193';
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = item.name;
    name.title = item.name;
    const status = document.createElement('span');
    status.className = 'state';
    status.textContent = transferStatusText(item);
    row.append(arrow, name, status);
    if (item.status === 'active') {
      const cancel = document.createElement('button');
      cancel.type = 'button';
      cancel.className = 'secondary cancel';
      cancel.title = 'Cancel';
      cancel.textContent = '\u2715';
      cancel.addEventListener('click', () => files.cancel(item.id));
      row.append(cancel);
    }
    return row;
  }));
}

signaling.addEventListener('state', showSignaling);
session.addEventListener('change', () => {
  // Sound starts with the session; a browser that waits for a gesture gets it from the
  // listeners above.
  if (session.connected) audio.start();
  if (!session.connected) {
    input.releaseAll();
    if (files.transfers.length || files.offers.length) files.clear();
  }
  showSession();
});
files.addEventListener('change', showFiles);
window.addEventListener('hashchange', connectFromAddress);
setInterval(updateStats, 1000);

// What tests and the figures script read.
window.pellora = { signaling, session, audio, files, input };

showSignaling();
showSession();
showTouchMode();
signaling.start();
connectFromAddress();
