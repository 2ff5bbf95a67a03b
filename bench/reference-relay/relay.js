// A minimal signaling relay on Node's `ws` package: the baseline the signaling benchmark
// measures pellora-signal against. It speaks the same messages for the benchmark's workload
// (register, ping, presence_query, relays with fromId, peer_offline) and nothing more: no
// ownership store, limits or cluster mode.
//
// Usage: node relay.js [PORT]   (0 or absent: a free port). Prints "listening on PORT".
'use strict';
const { WebSocketServer } = require('ws');

const RELAYED = new Set(['connect_request', 'auth_challenge', 'auth_response', 'session_accepted',
  'session_rejected', 'webrtc_offer', 'webrtc_answer', 'ice_candidate', 'session_end']);
const desks = new Map(); // device ID -> { ws, unattended }

const wss = new WebSocketServer({ host: '127.0.0.1', port: Number(process.argv[2] || 0), path: '/ws',
  maxPayload: 64 * 1024, perMessageDeflate: false });

wss.on('connection', (ws) => {
  let me = null;
  ws.on('message', (data, isBinary) => {
    if (isBinary) return;
    let m;
    try { m = JSON.parse(data); } catch { return; }
    if (m === null || typeof m !== 'object' || Array.isArray(m)) return;
    if (m.type === 'ping') {
      ws.send('{"type":"pong"}');
    } else if (m.type === 'register' && typeof m.deviceId === 'string') {
      const old = desks.get(m.deviceId);
      if (old && old.ws !== ws) { old.ws.send('{"type":"replaced"}'); old.ws.close(); }
      me = { id: m.deviceId, name: m.name, platform: m.platform };
      desks.set(m.deviceId, { ws, unattended: m.unattendedEnabled === true });
      ws.send(JSON.stringify({ type: 'registered', deviceId: m.deviceId, iceServers: [] }));
    } else if (m.type === 'presence_query' && me && Array.isArray(m.deviceIds)) {
      const statuses = {};
      for (const id of m.deviceIds.slice(0, 200)) {
        const d = desks.get(id);
        statuses[id] = { online: !!d, unattendedEnabled: !!d && d.unattended };
      }
      ws.send(JSON.stringify({ type: 'presence_result', statuses }));
    } else if (RELAYED.has(m.type) && me) {
      const target = desks.get(m.targetId);
      if (!target) {
        ws.send(JSON.stringify({ type: 'peer_offline', sessionId: m.sessionId }));
        return;
      }
      const out = { type: m.type, sessionId: m.sessionId, fromId: me.id };
      if (me.name) out.name = me.name;
      if (me.platform) out.platform = me.platform;
      if (m.payload !== undefined) out.payload = m.payload;
      target.ws.send(JSON.stringify(out));
    }
  });
  ws.on('close', () => {
    if (me && desks.get(me.id)?.ws === ws) desks.delete(me.id);
  });
});

wss.on('listening', () => console.log(`listening on ${wss.address().port}`));
process.on('SIGTERM', () => { for (const c of wss.clients) c.terminate(); process.exit(0); });
