// The sign-in and link-binding arithmetic, through WebCrypto: the same bytes the desktop
// program computes. Keys and proofs are lower-case hex text, and a key's hex text (not its
// bytes) is what keys the HMACs.

const encoder = new TextEncoder();

export const toHex = (bytes) =>
  Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, '0')).join('');

// `byteCount` random bytes from the secure generator as hex.
export function randomHex(byteCount) {
  return toHex(crypto.getRandomValues(new Uint8Array(byteCount)));
}

export async function hmacSha256Hex(keyText, message) {
  const key = await crypto.subtle.importKey('raw', encoder.encode(keyText),
    { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return toHex(await crypto.subtle.sign('HMAC', key, encoder.encode(message)));
}

export async function sha256Hex(bytes) {
  return toHex(await crypto.subtle.digest('SHA-256', bytes));
}

// PBKDF2-HMAC-SHA-256 of the password with the salt's text (not the bytes it spells), 32 bytes.
export async function deriveKeyV2(salt, password, iterations) {
  const base = await crypto.subtle.importKey('raw', encoder.encode(password), 'PBKDF2', false,
    ['deriveBits']);
  const bits = await crypto.subtle.deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt: encoder.encode(salt), iterations }, base, 256);
  return toHex(bits);
}

// The version-2 proof: covers the nonce, the session and both desks.
export function proofV2(key, nonce, sessionId, hostId, clientId) {
  return hmacSha256Hex(key, `${nonce}|${sessionId}|${hostId}|${clientId}`);
}

// Every DTLS fingerprint of an SDP as "<hash> <HEX:...>", sorted, once each, joined by ",".
export function dtlsFingerprints(sdp) {
  const found = new Set();
  for (let line of sdp.split('\n')) {
    line = line.replace(/\r$/, '');
    if (!line.startsWith('a=fingerprint:')) continue;
    const value = line.slice('a=fingerprint:'.length).trim();
    const space = value.search(/[ \t]/);
    if (space <= 0) continue;
    const digits = value.slice(space + 1).trim();
    if (!digits) continue;
    found.add(`${value.slice(0, space).toLowerCase()} ${digits.toUpperCase()}`);
  }
  return [...found].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)).join(',');
}

// This side's binding of the session to the link it runs on.
export function linkBindingProof(key, sessionId, role, localFingerprints, remoteFingerprints) {
  return hmacSha256Hex(key,
    ['pellora-link-binding-1', sessionId, role, localFingerprints, remoteFingerprints].join('\n'));
}

// Checks the peer's binding: its local fingerprints are this side's remote ones.
export async function verifyLinkBinding(key, sessionId, peerRole, local, remote, proof) {
  if (!local || !remote || typeof proof !== 'string') return false;
  const expected = await linkBindingProof(key, sessionId, peerRole, remote, local);
  let difference = expected.length ^ proof.length;
  for (let i = 0; i < expected.length; ++i) {
    difference |= expected.charCodeAt(i) ^ (proof.charCodeAt(i) || 0);
  }
  return difference === 0;
}
