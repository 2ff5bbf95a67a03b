// The page's link to the signaling server it was served from: registers this browser as a
// desk, keeps the link alive, comes back after a drop, and hands every other message to the
// session. Events: "state" (detail: the new state), "message" (detail: the parsed object).
//
// States: connecting (opening or registering), connected (registered), replaced (another tab
// took the ID; nothing happens until useHere()).

import { loadIdentity, replaceIdentity } from './identity.js';

const kPingIntervalMs = 15000;
const kRetryDelaysMs = [1000, 2000, 4000, 8000, 15000];

export class Signaling extends EventTarget {
  constructor(url) {
    super();
    this.url = url;
    this.identity = loadIdentity();
    this.state = 'connecting';
    this.iceServers = [];
    this._socket = null;
    this._attempt = 0;
    this._pingTimer = 0;
    this._retryTimer = 0;
  }

  start() {
    this._open();
  }

  // After "replaced": take the ID back for this tab.
  useHere() {
    if (this.state !== 'replaced') return;
    this._attempt = 0;
    this._open();
  }

  // Relays a message to another desk; false when not registered (nothing is queued).
  relay(type, targetId, sessionId, payload) {
    const message = { type, targetId, sessionId };
    if (payload !== undefined) message.payload = payload;
    return this._send(message);
  }

  _send(message) {
    if (this.state !== 'connected' || this._socket?.readyState !== WebSocket.OPEN) return false;
    this._socket.send(JSON.stringify(message));
    return true;
  }

  _setState(state) {
    if (state === this.state) return;
    this.state = state;
    this.dispatchEvent(new CustomEvent('state', { detail: state }));
  }

  _open() {
    clearTimeout(this._retryTimer);
    this._setState('connecting');
    const socket = new WebSocket(this.url);
    this._socket = socket;
    socket.onopen = () => {
      const { id, secret } = this.identity;
      socket.send(JSON.stringify({
        type: 'register', deviceId: id, name: 'Web browser', platform: 'web',
        unattendedEnabled: false, secret,
      }));
    };
    socket.onmessage = (event) => {
      if (socket !== this._socket || typeof event.data !== 'string') return;
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        return;
      }
      if (message && typeof message === 'object' && !Array.isArray(message)) this._receive(message);
    };
    socket.onclose = () => {
      if (socket !== this._socket) return;
      clearInterval(this._pingTimer);
      this._socket = null;
      if (this.state === 'replaced') return;
      this._setState('connecting');
      const delay = kRetryDelaysMs[Math.min(this._attempt++, kRetryDelaysMs.length - 1)];
      this._retryTimer = setTimeout(() => this._open(), delay);
    };
  }

  _receive(message) {
    switch (message.type) {
      case 'registered':
        this._attempt = 0;
        this.iceServers = parseIceServers(message.iceServers);
        clearInterval(this._pingTimer);
        this._pingTimer = setInterval(() => this._send({ type: 'ping' }), kPingIntervalMs);
        this._setState('connected');
        break;
      case 'replaced':
        this._setState('replaced');
        this._socket?.close();
        break;
      case 'pong':
        break;
      case 'error':
        if (message.error === 'id_owned') {
          this.identity = replaceIdentity();
          this._socket?.close();
          break;
        }
        this.dispatchEvent(new CustomEvent('message', { detail: message }));
        break;
      default:
        this.dispatchEvent(new CustomEvent('message', { detail: message }));
    }
  }
}

// The server's ICE servers: STUN entries as given, TURN entries only with both credentials.
export function parseIceServers(value) {
  if (!Array.isArray(value)) return [];
  const servers = [];
  for (const entry of value) {
    if (!entry || typeof entry !== 'object') continue;
    let urls = entry.urls ?? entry.url;
    urls = (typeof urls === 'string' ? [urls] : Array.isArray(urls) ? urls : [])
      .filter((u) => typeof u === 'string' && /^(stun|stuns|turn|turns):/.test(u));
    if (!urls.length) continue;
    if (!urls.some((u) => u.startsWith('turn'))) {
      servers.push({ urls });
    } else if (typeof entry.username === 'string' && entry.username &&
               typeof entry.credential === 'string' && entry.credential) {
      servers.push({ urls, username: entry.username, credential: entry.credential });
    }
  }
  return servers;
}
