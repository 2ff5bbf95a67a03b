// Files in both directions over the control channel, in the desktop client's form: the
// sender offers ("fm"), the receiving user accepts ("fa") or declines, the sender streams
// Base64 chunks of 24576 bytes numbered from 0 ("fc") and ends with the SHA-256 of the file
// ("fd"); either side may cancel ("fx"). The page never announces the binary chunks, so the
// host sends and takes Base64 ones.
//
// WebCrypto hashes whole buffers only, so a file is held in memory while it moves: the
// page's files are limited to kMaxFileBytes either way. A received file is saved (as a
// download) only when its size and SHA-256 match what was announced. Everything the host
// sends is checked: names are cut to their last part, sizes outside the limit are refused,
// a chunk beyond the announced size ends the transfer.
//
// Events: "change" whenever a transfer or an offer changes.

import { randomHex, sha256Hex } from './crypto.js';
import { Channel } from './protocol.js';
import { fileText, formatBytes } from './texts.js';

const kChunkBytes = 24576;
export const kMaxFileBytes = 512 * 1048576;
const kMaxPendingOffers = 16;
const kOfferTimeoutMs = 120000;
// The sender waits while more than this is queued on the control channel, which input and
// the session's other messages share.
const kBufferHighBytes = 262144;

function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 8192) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  }
  return btoa(binary);
}

// The bytes of standard Base64 with padding, or null.
function fromBase64(text) {
  if (typeof text !== 'string' || text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) {
    return null;
  }
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The last part of a name the peer sent, without control characters; "file" when nothing is
// left. The browser's download adds its own rules.
export function safeFileName(name) {
  const base = String(name ?? '').split(/[\\/]/).pop().replace(/[\u0000-\u001f\u007f]/g, '')
    .trim();
  return base && base !== '.' && base !== '..' ? base.slice(0, 255) : 'file';
}

export class FileTransfers extends EventTarget {
  constructor(session) {
    super();
    this.session = session;
    // Newest first: { id, name, size, sending, transferred, status, reason, sha }, status one
    // of active, completed, failed, cancelled.
    this.transfers = [];
    // Incoming files waiting for the user's answer, in arrival order: { id, name, size, sha }.
    this.offers = [];
    // Called with (name, Blob) for every received file that checked out.
    this.onReceived = null;
    this._incoming = new Map();  // id -> { item, parts, announcedSha }
    this._outgoing = new Map();  // id -> { item, settle(accepted), cancelled }
  }

  // Sends the File `file`; resolves with its item once the transfer ended.
  async send(file) {
    const item = this._add({ id: `ft-${randomHex(8)}`, name: file.name, size: file.size, sending: true });
    if (file.size > kMaxFileBytes) return this._finish(item, 'failed', fileText.tooLarge(kMaxFileBytes));
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      return this._finish(item, 'failed', fileText.cannotRead(error.message || error));
    }
    item.sha = await sha256Hex(bytes);
    const out = { item, cancelled: false, accepted: false, settle: null };
    const accepted = new Promise((resolve) => { out.settle = resolve; });
    this._outgoing.set(item.id, out);
    const offer = { t: 'fm', id: item.id, name: item.name, size: item.size, sha: item.sha, v: 2 };
    if (!this._sendControl(JSON.stringify(offer))) {
      this._outgoing.delete(item.id);
      return this._finish(item, 'failed', fileText.connectionClosed);
    }
    const timer = setTimeout(() => out.settle('timeout'), kOfferTimeoutMs);
    const answer = await accepted;
    clearTimeout(timer);
    if (answer === 'timeout') {
      this._sendControl(JSON.stringify({ t: 'fx', id: item.id, reason: fileText.offerTimedOut }));
      this._outgoing.delete(item.id);
      return this._finish(item, 'failed', fileText.receiverDidNotAccept);
    }
    if (answer !== true || out.cancelled) return item;  // settled by the cancel
    for (let seq = 0, at = 0; at < bytes.length; ++seq) {
      if (!(await this._roomOnControl()) || out.cancelled) {
        if (!out.cancelled) this._finish(item, 'failed', fileText.closedDuringTransfer);
        this._outgoing.delete(item.id);
        return item;
      }
      const piece = bytes.subarray(at, at + kChunkBytes);
      const chunk = `{"t":"fc","id":${JSON.stringify(item.id)},"seq":${seq},"data":"${toBase64(piece)}"}`;
      if (!this._sendControl(chunk)) {
        this._outgoing.delete(item.id);
        return this._finish(item, 'failed', fileText.closedDuringTransfer);
      }
      at += piece.length;
      item.transferred = at;
      this._changed();
    }
    this._outgoing.delete(item.id);
    if (!this._sendControl(JSON.stringify({ t: 'fd', id: item.id, sha: item.sha }))) {
      return this._finish(item, 'failed', fileText.closedBeforeFinished);
    }
    return this._finish(item, 'completed', '');
  }

  // The user's answer to a pending offer.
  accept(id) {
    const offer = this._takeOffer(id);
    if (!offer) return;
    const item = this._add({ id, name: offer.name, size: offer.size, sending: false, sha: offer.sha });
    this._incoming.set(id, { item, parts: [], announcedSha: offer.sha });
    if (!this._sendControl(JSON.stringify({ t: 'fa', id }))) {
      this._incoming.delete(id);
      this._finish(item, 'failed', fileText.connectionClosed);
    }
  }

  decline(id) {
    if (!this._takeOffer(id)) return;
    this._sendControl(JSON.stringify({ t: 'fx', id, reason: fileText.declinedByReceiver }));
    this._changed();
  }

  // The user stops a transfer of either direction.
  cancel(id) {
    const out = this._outgoing.get(id);
    if (out) {
      this._outgoing.delete(id);
      out.cancelled = true;
      out.settle?.(false);
      this._sendControl(JSON.stringify({ t: 'fx', id, reason: fileText.cancelledBySender }));
      this._finish(out.item, 'cancelled', fileText.cancelledBySender);
      return;
    }
    const incoming = this._incoming.get(id);
    if (incoming) {
      this._incoming.delete(id);
      this._sendControl(JSON.stringify({ t: 'fx', id, reason: fileText.cancelledByReceiver }));
      this._finish(incoming.item, 'cancelled', fileText.cancelledByReceiver);
    }
  }

  // Session end: everything under way stops and is forgotten.
  clear() {
    for (const out of this._outgoing.values()) {
      out.cancelled = true;
      out.settle?.(false);
    }
    this._outgoing.clear();
    this._incoming.clear();
    this.offers = [];
    this.transfers = [];
    this._changed();
  }

  // Every control message whose "t" is fm, fa, fc, fd or fx.
  async handle(m) {
    const id = typeof m.id === 'string' ? m.id : '';
    if (!id) return;
    switch (m.t) {
      case 'fm': return this._onOffer(id, m);
      case 'fa': return this._onAccept(id);
      case 'fc': return this._onChunk(id, m.data);
      case 'fd': return this._onDone(id, typeof m.sha === 'string' ? m.sha : '');
      case 'fx': return this._onCancel(id, typeof m.reason === 'string' && m.reason ? m.reason : null);
      default: return undefined;
    }
  }

  _onAccept(id) {
    const out = this._outgoing.get(id);
    if (!out || out.accepted) return;
    out.accepted = true;
    out.settle(true);
  }

  _onOffer(id, m) {
    if (this._incoming.has(id) || this.offers.some((o) => o.id === id)) return;
    const name = safeFileName(m.name);
    const size = typeof m.size === 'number' && Number.isFinite(m.size) ? Math.trunc(m.size) : -1;
    const sha = typeof m.sha === 'string' ? m.sha : '';
    let refusal = '';
    if (size < 0) refusal = fileText.invalidSize;
    else if (size > kMaxFileBytes) refusal = fileText.tooLarge(kMaxFileBytes);
    else if (this.offers.length >= kMaxPendingOffers) refusal = fileText.tooManyOffers;
    if (refusal) {
      this._add({ id, name, size: Math.max(size, 0), sending: false, status: 'failed', reason: refusal });
      this._sendControl(JSON.stringify({ t: 'fx', id, reason: refusal }));
      return;
    }
    this.offers.push({ id, name, size, sha });
    this._changed();
  }

  _onChunk(id, data) {
    const incoming = this._incoming.get(id);
    if (!incoming) return;
    const bytes = fromBase64(data);
    if (!bytes) return this._failIncoming(id, fileText.corruptChunk, true);
    const { item } = incoming;
    if (item.transferred + bytes.length > item.size) {
      return this._failIncoming(id, fileText.moreThanAnnounced, true);
    }
    incoming.parts.push(bytes);
    item.transferred += bytes.length;
    this._changed();
    return undefined;
  }

  async _onDone(id, doneSha) {
    const incoming = this._incoming.get(id);
    if (!incoming) return;
    this._incoming.delete(id);
    const { item, parts, announcedSha } = incoming;
    if (item.transferred !== item.size) {
      return this._failIncoming(id, fileText.sizeMismatch(item.transferred, item.size), false, item);
    }
    const expected = (doneSha || announcedSha).toLowerCase();
    if (!expected) return this._failIncoming(id, fileText.missingChecksum, false, item);
    const blob = new Blob(parts);
    const sha = await sha256Hex(await blob.arrayBuffer());
    if ((announcedSha && announcedSha.toLowerCase() !== expected) || sha !== expected) {
      return this._failIncoming(id, fileText.checksumMismatch, false, item);
    }
    item.sha = sha;
    this.onReceived?.(item.name, blob);
    this._finish(item, 'completed', '');
    return undefined;
  }

  _onCancel(id, reason) {
    const out = this._outgoing.get(id);
    if (out) {
      this._outgoing.delete(id);
      const { accepted } = out;
      out.cancelled = true;
      out.settle?.(false);
      this._finish(out.item, 'cancelled',
        reason || (accepted ? fileText.cancelledByReceiver : fileText.declinedByReceiver));
      return;
    }
    if (this._takeOffer(id)) {
      this._changed();  // the sender withdrew it, or gave up waiting
      return;
    }
    const incoming = this._incoming.get(id);
    if (!incoming) return;
    this._incoming.delete(id);
    this._finish(incoming.item, 'cancelled', reason || fileText.cancelledBySender);
  }

  _failIncoming(id, reason, tellSender, known = null) {
    const item = known || this._incoming.get(id)?.item;
    this._incoming.delete(id);
    if (!item) return;
    this._finish(item, 'failed', reason);
    if (tellSender) this._sendControl(JSON.stringify({ t: 'fx', id, reason }));
  }

  _takeOffer(id) {
    const index = this.offers.findIndex((o) => o.id === id);
    if (index < 0) return null;
    return this.offers.splice(index, 1)[0];
  }

  _add(fields) {
    const item = { transferred: 0, status: 'active', reason: '', sha: '', ...fields };
    this.transfers.unshift(item);
    this._changed();
    return item;
  }

  _finish(item, status, reason) {
    if (item.status === 'active') {
      item.status = status;
      item.reason = reason;
    }
    this._changed();
    return item;
  }

  _sendControl(text) {
    return this.session.send(Channel.control, text);
  }

  // Waits until the control channel has room; false when it closed.
  async _roomOnControl() {
    for (;;) {
      const dc = this.session.channels[Channel.control];
      if (!dc || dc.readyState !== 'open') return false;
      if (dc.bufferedAmount <= kBufferHighBytes) return true;
      dc.bufferedAmountLowThreshold = kBufferHighBytes / 2;
      await new Promise((resolve) => {
        const done = () => {
          dc.removeEventListener('bufferedamountlow', done);
          dc.removeEventListener('close', done);
          resolve();
        };
        dc.addEventListener('bufferedamountlow', done);
        dc.addEventListener('close', done);
      });
    }
  }

  _changed() {
    this.dispatchEvent(new Event('change'));
  }
}

// A row's status as the desktop client words it.
export function transferStatusText(item) {
  if (item.status === 'active') {
    const percent = item.size > 0 ? Math.floor((100 * item.transferred) / item.size) : 100;
    return `${percent}% of ${formatBytes(item.size)}`;
  }
  if (item.reason) return item.reason;
  if (item.status === 'completed') return item.sending ? fileText.sent : fileText.saved;
  return item.status.toUpperCase();
}
