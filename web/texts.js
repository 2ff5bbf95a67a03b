// Every text the page shows about a session or the signaling link: the desktop client's own
// texts, so a user sees the same words in both.

export const formatId = (id) => (/^\d{9}$/.test(id) ? `${id.slice(0, 3)} ${id.slice(3, 6)} ${id.slice(6)}` : id);

export const text = {
  ready: 'Ready',
  connectingServer: 'Connecting to the signaling server...',
  serverLost: 'Signaling server connection lost. Reconnecting...',
  connectingTo: (id) => `Connecting to ${formatId(id)}...`,
  waitingForApproval: (id, secondsLeft) =>
    `Asking ${formatId(id)} to accept the connection... (${secondsLeft} s left)`,
  enterPassword: 'Enter unattended access password',
  verifyingPassword: 'Verifying unattended access password...',
  wrongPasswordRetry: 'Wrong password. Please try again.',
  establishing: 'Establishing encrypted P2P stream...',
  connected: 'Connected (DTLS-SRTP Encrypted)',
  remotePeerDisconnected: 'Remote peer disconnected',
  interrupted: 'Connection interrupted, reconnecting...',
  waitingForNetwork: 'Waiting for network to restore session...',
  restoringSession: 'Restoring remote desktop session...',
  reconnectingAttempt: (attempt, max) => `Reconnecting (attempt ${attempt} of ${max})...`,

  openElsewhere: 'Pellora is open in another window or tab. Close it or press "Use here" first.',
  ownId: 'Cannot connect a device to its own Pellora ID.',
  signalingNotReady: 'Signaling server is not connected yet. Wait for "Ready" and try again.',
  noResponse: 'No response from remote desk (timed out).',
  webRtcTimedOut: 'WebRTC connection timed out.',
  hostSilentAfterProof: 'Host did not respond after password verification.',
  unsupportedAuth: 'Remote desk requested unsupported authentication parameters.',
  legacySignInRefused:
    'Remote desk asked for the old password sign-in, which anyone on the network path can ' +
    'crack offline. Turn on "Allow Legacy Sign-in" in Settings to connect anyway.',
  invalidPassword: 'Invalid unattended password',
  sessionRejected: 'Session rejected',
  noSuchDesk: (id) => `There is no desk with the ID ${formatId(id)}. Check the number and try again.`,
  serverRefused: (code) => `The signaling server refused the request (${code}).`,
  targetOffline: 'Target desk is offline',
  remoteWentOffline: 'Remote desk went offline',
  remoteEnded: 'Remote desk ended the session',
  offerFailed: (e) => `Failed to create WebRTC offer: ${e}`,
  applyAnswerFailed: (e) => `Failed to apply remote answer: ${e}`,
  linkBindingMismatch:
    "The connection may have been intercepted: the other desk's check of this encrypted link " +
    'did not match. The session was ended.',
  linkBindingMissing:
    'The connection may have been intercepted: the other desk did not confirm this encrypted ' +
    'link in time. The session was ended.',
  p2pFailed: 'WebRTC P2P connection failed (network/firewall blocked).',
  linkNotRestored: 'Connection lost and could not be restored.',
  invalidId: 'Enter the 9-digit ID of the remote desk.',
  clipboardDenied: 'The browser did not allow reading its clipboard.',
  fullScreen: 'Full screen',
  exitFullScreen: 'Exit full screen',
  touchTrackpad: 'Touch: trackpad',
  touchDirect: 'Touch: direct',
  noWebCrypto: 'This page needs a secure context (https:// or localhost) to sign in.',
};

// "512 B", "1.5 MB": the desktop client's sizes.
export function formatBytes(bytes) {
  const units = ['KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  return unit === 0 ? `${bytes} B` : `${value.toFixed(1)} ${units[unit - 1]}`;
}

// The file transfers' texts, as the desktop client shows and sends them.
export const fileText = {
  offer: (name, size) =>
    `The remote side wants to send you "${name}" (${formatBytes(size)}). Accept it?`,
  declinedByReceiver: 'Declined by receiver',
  invalidSize: 'Invalid file size',
  corruptChunk: 'Corrupt chunk',
  moreThanAnnounced: 'Received more data than announced',
  cancelledByReceiver: 'Cancelled by receiver',
  cancelledBySender: 'Cancelled by sender',
  tooManyOffers: 'Too many files offered at once',
  offerTimedOut: 'Offer timed out',
  connectionClosed: 'Connection closed',
  receiverDidNotAccept: 'Receiver did not accept the file (it may need an update)',
  closedDuringTransfer: 'Connection closed during transfer',
  closedBeforeFinished: 'Connection closed before the transfer finished',
  missingChecksum: 'Missing checksum',
  checksumMismatch: 'Checksum mismatch',
  tooLarge: (limit) => `File too large (limit ${Math.floor(limit / 1048576)} MB)`,
  sizeMismatch: (received, size) => `Size mismatch (${received} of ${size} bytes)`,
  cannotRead: (error) => `Cannot read the file: ${error}`,
  sent: 'Sent',
  saved: 'Saved to this computer\'s downloads',
};
