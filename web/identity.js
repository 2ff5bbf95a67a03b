// This browser's desk identity: a 9-digit ID (first digit 1..9) and the 64-hex-digit secret
// that owns it on the server, kept in the browser's storage.

import { randomHex } from './crypto.js';

const kIdKey = 'pellora.deviceId';
const kSecretKey = 'pellora.deviceSecret';

function newId() {
  const digits = crypto.getRandomValues(new Uint32Array(9));
  let id = String(1 + (digits[0] % 9));
  for (let i = 1; i < 9; ++i) id += String(digits[i] % 10);
  return id;
}

export function loadIdentity() {
  let id = localStorage.getItem(kIdKey);
  let secret = localStorage.getItem(kSecretKey);
  if (!/^[1-9]\d{8}$/.test(id || '') || !/^[0-9a-f]{64}$/.test(secret || '')) {
    id = newId();
    secret = randomHex(32);
    localStorage.setItem(kIdKey, id);
    localStorage.setItem(kSecretKey, secret);
  }
  return { id, secret };
}

// The server said the ID belongs to another device: take a new one.
export function replaceIdentity() {
  localStorage.removeItem(kIdKey);
  localStorage.removeItem(kSecretKey);
  return loadIdentity();
}

export const normalizeId = (text) => String(text).replace(/\s+/gu, '');
