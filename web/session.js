// One session at a time with a remote desk, in the client role, speaking the desktop client's
// signaling and data-channel protocol: the request, the version-2 password sign-in, the offer
// with its four data channels, the candidates, the binding of the session to its encrypted
// link, and the end. Emits "change" whenever phase, status, error, prompt or video change.
//
// Phases: idle (no session), requesting (request sent), authenticating (password asked for or
// proof sent), negotiating (accepted; offer out), connected (the link came up; `interrupted`
// while it is down again and ICE restarts try to bring it back, as the desktop client does). Each attempt has
// a generation: anything that arrives for an older one, or after an await that outlived it,
// changes nothing.

import { text } from './texts.js';
import { normalizeId } from './identity.js';
import {
  deriveKeyV2, dtlsFingerprints, linkBindingProof, proofV2, randomHex, verifyLinkBinding,
} from './crypto.js';
import {
  Channel, channelOptions, encodeAudioMute, encodeCursorOption, encodeQualityMode, tryDecode,
} from './protocol.js';

const kHandshakeTimeoutMs = 30000;
// A request waits this long for the host's user (an unattended host answers at once), and
// says so after the notice delay.
const kApprovalTimeoutMs = 60000;
const kApprovalNoticeDelayMs = 1500;
const kBindingTimeoutMs = 5000;
const kMinIterations = 100000;
const kMaxIterations = 2000000;
// A link that drops while connected: the first restart after this long (a failure restarts
// at once), then one every interval while it stays down, at most this many.
const kIceRestartDelayMs = 4000;
const kIceRestartIntervalMs = 6000;
const kMaxIceRestarts = 6;
// From the third restart on, and after the last, a fresh session to the same desk with the
// password of this one (a new connection gathers what this one cannot); at most this many in
// a row before one is connected.
const kMaxFreshSessions = 2;

export class ClientSession extends EventTarget {
  constructor(signaling) {
    super();
    this.signaling = signaling;
    this.phase = 'idle';
    this.status = '';
    this.error = '';
    this.peerId = '';
    this.sessionId = '';
    this.awaitingPassword = false;
    this.interrupted = false;
    this.stream = null;
    this.monitorIndex = 0;
    this.audioMuted = false;
    this.onAudio = null;  // called with each sound packet (an ArrayBuffer)
    this.onFileMessage = null;  // called with each file transfer message (fm, fa, fc, fd, fx)
    this.channels = {};
    this._generation = 0;
    this._pc = null;
    this._timer = 0;
    this._bindingTimer = 0;
    this._key = '';
    this._password = '';
    this._remoteSet = false;
    this._pendingCandidates = [];
    this._passwordWaiter = null;
    this._retryingPassword = false;
    this._restartTimer = 0;
    this._restartAttempts = 0;
    this._restarting = false;
    this._waitingForSignaling = false;
    this._restoring = false;
    this._freshSessions = 0;
    this._approvalTimer = 0;
    this._requestSentAt = 0;
    signaling.addEventListener('message', (e) => this._dispatch(e.detail));
    signaling.addEventListener('state', () => {
      if (this._waitingForSignaling && signaling.state === 'connected') {
        this._waitingForSignaling = false;
        this._restartNow();
      }
    });
  }

  get connected() {
    return this.phase === 'connected';
  }

  // Starts a session with desk `id` (any spacing); `password` may be empty (then asked for).
  // `restoring`: a fresh session in place of one whose link was lost.
  connect(id, password = '', { restoring = false } = {}) {
    const peerId = normalizeId(id);
    if (!peerId) return;
    if (!/^[1-9]\d{8}$/.test(peerId)) return this._setError(text.invalidId);
    if (this.signaling.state === 'replaced') return this._setError(text.openElsewhere);
    if (peerId === this.signaling.identity.id) return this._setError(text.ownId);
    if (this.signaling.state !== 'connected') return this._setError(text.signalingNotReady);
    if (!globalThis.crypto?.subtle) return this._setError(text.noWebCrypto);
    this._teardown(true);
    ++this._generation;
    this._restoring = restoring;
    if (!restoring) this._freshSessions = 0;
    this.peerId = peerId;
    this.sessionId = randomHex(16);
    this._password = password;
    this._retryingPassword = false;
    this.error = '';
    this._setPhase('requesting', text.connectingTo(peerId));
    this._startTimeout(text.noResponse, kApprovalTimeoutMs);
    this._requestSentAt = performance.now();
    const generation = this._generation;
    this._approvalTimer = setTimeout(() => this._showApprovalWait(generation), kApprovalNoticeDelayMs);
    this._relay('connect_request', { hasPassword: !!password, quality: 'balanced', showCursor: true });
  }

  // "Asking ... to accept the connection... (57 s left)", every second while the request waits
  // for the host's user.
  _showApprovalWait(generation) {
    if (generation !== this._generation || this.phase !== 'requesting' || this.awaitingPassword) {
      return;
    }
    const left = Math.max(0, kApprovalTimeoutMs - (performance.now() - this._requestSentAt));
    this.status = text.waitingForApproval(this.peerId, Math.ceil(left / 1000));
    this._changed();
    this._approvalTimer = setTimeout(() => this._showApprovalWait(generation), 1000);
  }

  // The password prompt's answer; empty or null cancels.
  submitPassword(password) {
    const waiter = this._passwordWaiter;
    this._passwordWaiter = null;
    this.awaitingPassword = false;
    if (waiter) waiter(password || '');
    this._changed();
  }

  // "End": tells the host and returns to idle.
  end() {
    if (this.phase === 'idle') return;
    this._teardown(true);
    this.status = '';
    this._changed();
  }

  // Stops or resumes the host's sound for this session (and the next ones).
  setAudioMuted(muted) {
    this.audioMuted = muted;
    this.send(Channel.control, encodeAudioMute(muted));
    this._changed();
  }

  send(channel, message) {
    const dc = this.channels[channel];
    if (!dc || dc.readyState !== 'open') return false;
    try {
      dc.send(message);
      return true;
    } catch {
      return false;
    }
  }

  // The reliable input channel, or the fast one while it is not open.
  sendReliableInput(message) {
    return this.send(Channel.events, message) || this.send(Channel.input, message);
  }

  async stats() {
    return this._pc ? this._pc.getStats() : null;
  }

  // ---- signaling ----

  _relay(type, payload) {
    this.signaling.relay(type, this.peerId, this.sessionId, payload);
  }

  _fromPeer(m) {
    return this.phase !== 'idle' && m.sessionId === this.sessionId && m.fromId === this.peerId;
  }

  _dispatch(m) {
    const payload = typeof m.payload === 'string' ? tryDecode(m.payload) : m.payload;
    const p = payload && typeof payload === 'object' && !Array.isArray(payload) ? payload : {};
    switch (m.type) {
      case 'auth_challenge':
        if (this._fromPeer(m) && this.phase === 'requesting' && !this.awaitingPassword) {
          this._onChallenge(p);
        }
        break;
      case 'session_accepted':
        if (this._fromPeer(m) && (this.phase === 'requesting' || this.phase === 'authenticating')) {
          this._onAccepted();
        }
        break;
      case 'session_rejected':
        if (this._fromPeer(m)) this._onRejected(p);
        break;
      case 'peer_offline':
        if (m.sessionId === this.sessionId && this.phase !== 'idle' && !this.connected) {
          this._fail(text.targetOffline, false);
        }
        break;
      case 'webrtc_answer':
        if (this._fromPeer(m)) this._onAnswer(p);
        break;
      case 'ice_candidate':
        if (this._fromPeer(m)) this._onCandidate(p);
        break;
      case 'session_end':
        if (this._fromPeer(m)) this._onPeerEnd(p);
        break;
      case 'error':
        if (m.sessionId === this.sessionId && this.phase === 'requesting') {
          const code = typeof m.error === 'string' ? m.error : '';
          this._fail(code === 'invalid_target' ? text.noSuchDesk(this.peerId)
            : text.serverRefused(code), false);
        }
        break;
      default:
        break;  // registration, presence and unknown types are not the session's business
    }
  }

  async _onChallenge(p) {
    const generation = this._generation;
    const version = typeof p.v === 'number' ? Math.trunc(p.v) : 1;
    const iterations = typeof p.iter === 'number' ? Math.trunc(p.iter) : 0;
    if (version > 1 && (p.kdf !== 'pbkdf2-sha256' || iterations < kMinIterations ||
                        iterations > kMaxIterations)) {
      return this._fail(text.unsupportedAuth, true);
    }
    // The version-1 proof can be cracked offline by anyone on the relay path: never sent.
    if (version < 2) return this._fail(text.legacySignInRefused, true);
    this.phase = 'authenticating';
    let password = this._password;
    if (!password) {
      this._cancelTimeout();
      // After a refused password the prompt keeps saying why it is back.
      this.status = this._retryingPassword ? text.wrongPasswordRetry : text.enterPassword;
      this.awaitingPassword = true;
      this._changed();
      password = await new Promise((resolve) => { this._passwordWaiter = resolve; });
      if (generation !== this._generation) return;
      if (!password) return this.end();
    }
    this.status = this._restoring ? text.restoringSession : text.verifyingPassword;
    this._startTimeout(text.hostSilentAfterProof);
    this._changed();
    const nonce = typeof p.nonce === 'string' ? p.nonce : '';
    const salt = typeof p.salt === 'string' ? p.salt : '';
    const key = await deriveKeyV2(salt, password, iterations);
    if (generation !== this._generation) return;
    this._key = key;
    this._password = password;  // for the retry after a lost link
    const proof = await proofV2(key, nonce, this.sessionId, this.peerId, this.signaling.identity.id);
    if (generation !== this._generation) return;
    this._relay('auth_response', { proof, v: 2 });
  }

  _onRejected(p) {
    const reason = typeof p.reason === 'string' ? p.reason : text.sessionRejected;
    const code = typeof p.code === 'string' ? p.code : null;
    const wrongPassword = code === 'invalid_password' || reason.startsWith(text.invalidPassword);
    const locked = code === 'locked' || reason.includes('Too many failed password attempts');
    if (wrongPassword && !locked) {
      // Ask again: a new request without a password makes the host challenge anew.
      const peerId = this.peerId;
      this._teardown(false);
      this.connect(peerId, '');
      if (this.phase !== 'idle') {
        this._retryingPassword = true;
        this.status = text.wrongPasswordRetry;
        this.error = text.invalidPassword;
        this._changed();
      }
      return;
    }
    this._fail(reason, false);
  }

  _onPeerEnd(p) {
    const reason = typeof p.reason === 'string' ? p.reason : null;
    // Only the peer's signaling link dropped: the peer link itself is what counts now.
    if (reason === 'peer_disconnected' && this.connected) return;
    this._fail(reason === 'peer_disconnected' ? text.remoteWentOffline : text.remoteEnded, false,
      text.remotePeerDisconnected);
  }

  // ---- WebRTC ----

  async _onAccepted() {
    const generation = this._generation;
    this._setPhase('negotiating', text.establishing);
    this._startTimeout(text.webRtcTimedOut);
    try {
      const pc = new RTCPeerConnection({ iceServers: this.signaling.iceServers });
      this._pc = pc;
      this._remoteSet = false;
      this._pendingCandidates = [];
      pc.addTransceiver('video', { direction: 'recvonly' });
      pc.addTransceiver('audio', { direction: 'recvonly' });
      for (const [label, options] of channelOptions) {
        const dc = pc.createDataChannel(label, options);
        dc.binaryType = 'arraybuffer';
        this.channels[label] = dc;
      }
      this._bindControl(this.channels[Channel.control], generation);
      this.channels[Channel.audio].onmessage = (e) => {
        if (generation === this._generation && e.data instanceof ArrayBuffer) this.onAudio?.(e.data);
      };
      pc.onicecandidate = (e) => {
        if (pc !== this._pc || !e.candidate || !e.candidate.candidate) return;
        this._relay('ice_candidate', {
          candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid,
          sdpMLineIndex: e.candidate.sdpMLineIndex,
        });
      };
      pc.ontrack = (e) => {
        if (pc !== this._pc || e.track.kind !== 'video') return;
        this.stream = e.streams[0] || new MediaStream([e.track]);
        this._changed();
      };
      pc.onconnectionstatechange = () => {
        if (pc !== this._pc) return;
        const state = pc.connectionState;
        if (state === 'connected') {
          if (this.phase === 'negotiating') {
            this._cancelTimeout();
            this._restoring = false;
            this._freshSessions = 0;
            this._setPhase('connected', text.connected);
          } else if (this.interrupted) {
            this._linkBack();
          }
        } else if (state === 'disconnected' || state === 'failed') {
          // Before the link was ever up a disconnect is left to the handshake time-out; a
          // failure is final.
          if (this.connected) this._linkDown(state === 'failed');
          else if (state === 'failed') this._fail(text.p2pFailed, true);
        }
      };
      const offer = await pc.createOffer();
      if (generation !== this._generation) return;
      await pc.setLocalDescription(offer);
      if (generation !== this._generation) return;
      this._relay('webrtc_offer', { sdp: pc.localDescription.sdp, type: 'offer' });
    } catch (error) {
      if (generation === this._generation) this._fail(text.offerFailed(error.message || error), true);
    }
  }

  async _onAnswer(p) {
    if (typeof p.sdp !== 'string' || typeof p.type !== 'string' || !this._pc) return;
    const generation = this._generation;
    try {
      await this._pc.setRemoteDescription({ type: p.type, sdp: p.sdp });
      if (generation !== this._generation) return;
      this._remoteSet = true;
      const pending = this._pendingCandidates;
      this._pendingCandidates = [];
      for (const c of pending) this._pc.addIceCandidate(c).catch(() => {});
    } catch (error) {
      if (generation === this._generation) {
        this._fail(text.applyAnswerFailed(error.message || error), true);
      }
    }
  }

  _onCandidate(p) {
    if (typeof p.candidate !== 'string' || !p.candidate || !this._pc) return;
    const candidate = {
      candidate: p.candidate,
      sdpMid: typeof p.sdpMid === 'string' ? p.sdpMid : null,
      sdpMLineIndex: typeof p.sdpMLineIndex === 'number' ? Math.trunc(p.sdpMLineIndex) : null,
    };
    if (this._remoteSet) {
      this._pc.addIceCandidate(candidate).catch(() => {});
    } else {
      this._pendingCandidates.push(candidate);
    }
  }

  // ---- a link that went down ----

  _linkDown(failed) {
    if (!this.interrupted) {
      this.interrupted = true;
      this.status = text.interrupted;
      this._changed();
    }
    if (failed) this._restartNow();
    else if (!this._restartTimer && !this._restarting) {
      this._restartTimer = setTimeout(() => this._restartNow(), kIceRestartDelayMs);
    }
  }

  _linkBack() {
    this.interrupted = false;
    this._restartAttempts = 0;
    this._waitingForSignaling = false;
    clearTimeout(this._restartTimer);
    this._restartTimer = 0;
    this.status = text.connected;
    this._changed();
  }

  _restartNow() {
    clearTimeout(this._restartTimer);
    this._restartTimer = 0;
    this._attemptRestart();
  }

  // Asks the desk for a new session in place of this one; false when that cannot be tried.
  _restoreWithFreshSession() {
    if (!this._password || this._freshSessions >= kMaxFreshSessions) return false;
    ++this._freshSessions;
    this.connect(this.peerId, this._password, { restoring: true });
    return this.phase !== 'idle';
  }

  async _attemptRestart() {
    if (!this.connected || !this.interrupted || this._restarting || !this._pc) return;
    if (this.signaling.state !== 'connected') {
      // The offer could not reach the host: tried again once the server link is back.
      this._waitingForSignaling = true;
      this.status = text.waitingForNetwork;
      this._changed();
      return;
    }
    if (this._restartAttempts > 1 && this._restoreWithFreshSession()) return;
    if (this._restartAttempts >= kMaxIceRestarts) {
      this._fail(text.linkNotRestored, true);
      return;
    }
    const attempt = ++this._restartAttempts;
    this.status = text.reconnectingAttempt(attempt, kMaxIceRestarts);
    this._changed();
    const generation = this._generation;
    const pc = this._pc;
    this._restarting = true;
    try {
      const offer = await pc.createOffer({ iceRestart: true });
      if (generation !== this._generation) return;
      await pc.setLocalDescription(offer);
      if (generation !== this._generation) return;
      this._relay('webrtc_offer', { sdp: pc.localDescription.sdp, type: 'offer', restart: true });
    } catch (e) {
      // The next interval tries again.
    } finally {
      if (generation === this._generation) this._restarting = false;
    }
    if (generation === this._generation && this.interrupted && !this._restartTimer) {
      this._restartTimer = setTimeout(() => this._restartNow(), kIceRestartIntervalMs);
    }
  }

  // ---- the control channel and the link binding ----

  _bindControl(dc, generation) {
    dc.onopen = async () => {
      if (generation !== this._generation) return;
      if (this._key) {
        const { local, remote } = this._fingerprints();
        if (!local || !remote) return this._fail(text.linkBindingMismatch, true);
        const proof = await linkBindingProof(this._key, this.sessionId, 'client', local, remote);
        if (generation !== this._generation) return;
        this.send(Channel.control, JSON.stringify({ t: 'lb', r: 'client', m: proof }));
        this._bindingTimer = setTimeout(() => {
          if (generation === this._generation) this._fail(text.linkBindingMissing, true);
        }, kBindingTimeoutMs);
      }
      this.send(Channel.control, encodeQualityMode('balanced'));
      this.send(Channel.control, encodeCursorOption(true));
      if (this.audioMuted) this.send(Channel.control, encodeAudioMute(true));
    };
    dc.onmessage = (e) => {
      if (generation !== this._generation) return;
      const m = tryDecode(e.data);
      if (m) this._onControl(m, generation);
    };
  }

  _fingerprints() {
    return {
      local: dtlsFingerprints(this._pc?.localDescription?.sdp || ''),
      remote: dtlsFingerprints(this._pc?.remoteDescription?.sdp || ''),
    };
  }

  async _onControl(m, generation) {
    switch (m.t) {
      case 'ping':
        this.send(Channel.control, '{"t":"pong"}');
        break;
      case 'lb': {
        if (!this._key || !this._bindingTimer) break;
        const { local, remote } = this._fingerprints();
        const valid = m.r === 'host' &&
          await verifyLinkBinding(this._key, this.sessionId, 'host', local, remote, m.m);
        if (generation !== this._generation) break;
        clearTimeout(this._bindingTimer);
        this._bindingTimer = 0;
        if (!valid) this._fail(text.linkBindingMismatch, true);
        break;
      }
      case 'fm':
      case 'fa':
      case 'fc':
      case 'fd':
      case 'fx':
        this.onFileMessage?.(m);
        break;
      case 'ml':
        if (typeof m.active === 'number') this.monitorIndex = Math.trunc(m.active);
        break;
      default:
        break;  // what this page does not use yet is ignored, as the desktop client does
    }
  }

  // ---- state ----

  _fail(error, notifyPeer, status = '') {
    this._teardown(notifyPeer);
    this.error = error;
    this.status = status;
    this._changed();
  }

  _setError(error) {
    this.error = error;
    this._changed();
  }

  // Ends the current attempt: tells the peer when asked, closes the link, forgets its state.
  _teardown(notifyPeer) {
    if (this.phase !== 'idle' && notifyPeer) this._relay('session_end');
    ++this._generation;
    this._cancelTimeout();
    clearTimeout(this._bindingTimer);
    this._bindingTimer = 0;
    clearTimeout(this._restartTimer);
    this._restartTimer = 0;
    clearTimeout(this._approvalTimer);
    this._approvalTimer = 0;
    this._restartAttempts = 0;
    this._restarting = false;
    this._waitingForSignaling = false;
    this.interrupted = false;
    for (const dc of Object.values(this.channels)) dc.close();
    this.channels = {};
    this._pc?.close();
    this._pc = null;
    this.stream = null;
    this._key = '';
    this.awaitingPassword = false;
    const waiter = this._passwordWaiter;
    this._passwordWaiter = null;
    if (waiter) waiter('');
    this.phase = 'idle';
  }

  _startTimeout(error, limitMs = kHandshakeTimeoutMs) {
    this._cancelTimeout();
    const generation = this._generation;
    this._timer = setTimeout(() => {
      if (generation === this._generation && this.phase !== 'idle' && !this.connected &&
          !this.awaitingPassword) {
        this._fail(error, true);
      }
    }, limitMs);
  }

  _cancelTimeout() {
    clearTimeout(this._timer);
    this._timer = 0;
  }

  _setPhase(phase, status) {
    this.phase = phase;
    // A fresh session in place of a lost one says so until it is connected.
    this.status = this._restoring && phase !== 'connected' ? text.restoringSession : status;
    this._changed();
  }

  _changed() {
    this.dispatchEvent(new Event('change'));
  }
}
