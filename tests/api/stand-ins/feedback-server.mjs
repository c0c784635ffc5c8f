// Stand-in for the maker's feedback server. Every request must carry a valid
// signature made with the shared secret, a fresh nonce of the form
// "<ts>-<pid>-<counter>" and a numeric ts; anything else is answered 401 and
// counted as rejected. Answers per route are set through setup() (or
// POST /__setup when it runs as its own process): a JSON value served with
// status 200, { json, status } for another status, or { raw, status } for a
// body that is not JSON. What arrived is read back through stats()
// (GET /__stats); setting answers up again keeps that record.
import http from 'node:http';
import { createHash, createHmac, timingSafeEqual } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { portFileArgument, runAlone } from './run-alone.mjs';

const prefix = '/feedback/device';
const routes = ['/messages', '/submit', '/reply', '/read', '/announcements/read'];

const H = (text) => createHash('sha256').update(Buffer.from(text, 'utf8')).digest('hex');
const Hbytes = (bytes) => createHash('sha256').update(bytes).digest('hex');

function decodeData(data) {
  const text = data.startsWith('data:') && data.includes(',') ? data.slice(data.indexOf(',') + 1) : data;
  return Buffer.from(text, 'base64');
}

export function attachmentsDigest(attachments) {
  const lines = attachments.map((a) => {
    const bytes = decodeData(a.data);
    return H(`${a.name}|${a.mime}|${bytes.length}|${Hbytes(bytes)}`);
  });
  return H(lines.join('\n'));
}

// The text the program signs for a request to `route`.
export function signingText(route, b) {
  const head = `${b.legacy_id}|${b.hw_id}`;
  const tail = `${b.nonce}|${b.ts}`;
  const withAttachments = (text) =>
    Array.isArray(b.attachments) && b.attachments.length ? `${text}|${attachmentsDigest(b.attachments)}` : text;
  switch (route) {
    case '/messages':
      return `${head}|${tail}`;
    case '/submit':
      return withAttachments(
        `${head}|${b.edition}|${b.app_version}|${b.kind}|${H(b.content)}|${H(b.contact ?? '')}|${b.client_open_count}|${tail}`,
      );
    case '/reply':
      return withAttachments(`${head}|${b.thread_id}|${H(b.content)}|${tail}`);
    case '/read':
      return `${head}|${H(b.reply_ids.join(','))}|${tail}`;
    case '/announcements/read':
      return `${head}|${H(b.announcement_ids.join(','))}|${tail}`;
  }
  throw new Error(`unknown route ${route}`);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

export async function startFeedbackServer({ secret }) {
  let answers = {};
  const log = [];
  const nonces = new Set();

  function setup(description) {
    answers = description.answers ?? {};
    if (description.secret) secret = description.secret;
    return {};
  }

  function verify(route, body) {
    if (typeof body !== 'object' || body === null) return 'not an object';
    for (const key of ['legacy_id', 'hw_id', 'app', 'nonce', 'sig'])
      if (typeof body[key] !== 'string') return `missing ${key}`;
    if (!Number.isInteger(body.ts)) return 'ts is not a number';
    if (!new RegExp(`^${body.ts}-\\d+-\\d+$`).test(body.nonce)) return 'malformed nonce';
    if (nonces.has(body.nonce)) return 'nonce used twice';
    if (!body.legacy_id && !body.hw_id) return 'no device identity';
    let expected;
    try {
      expected = createHmac('sha256', Buffer.from(secret, 'utf8')).update(Buffer.from(signingText(route, body), 'utf8')).digest();
    } catch (error) {
      return `unreadable body: ${error.message}`;
    }
    const given = Buffer.from(body.sig, 'hex');
    if (body.sig.length !== 64 || given.length !== 32 || !timingSafeEqual(given, expected)) return 'bad signature';
    nonces.add(body.nonce);
    return null;
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://stand-in');
    const text = await readBody(req);
    const reply = (status, value, raw) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(raw ?? JSON.stringify(value));
    };
    if (req.method === 'POST' && url.pathname === '/__setup') return reply(200, setup(JSON.parse(text)));
    if (req.method === 'GET' && url.pathname === '/__stats') {
      const verified = log.filter((entry) => entry.verified).length;
      return reply(200, { received: log.length, verified, rejected: log.length - verified, requests: log });
    }
    const route = url.pathname.startsWith(prefix) ? url.pathname.slice(prefix.length) : null;
    if (req.method !== 'POST' || !routes.includes(route)) return reply(404, { success: false, error: 'not_found' });
    let body = null;
    try {
      body = JSON.parse(text);
    } catch {
      body = null; // a body that is not JSON fails the signature check below
    }
    const problem = verify(route, body);
    log.push({ route, body, verified: problem === null, problem });
    if (problem) return reply(401, { success: false, error: 'bad_signature', detail: problem });
    const answer = answers[route] ?? { success: true };
    if (answer.raw !== undefined) return reply(answer.status ?? 200, null, answer.raw);
    if (answer.json !== undefined) return reply(answer.status ?? 200, answer.json);
    return reply(200, answer);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return {
    port,
    base: `http://127.0.0.1:${port}`,
    setup,
    stats: () => {
      const verified = log.filter((entry) => entry.verified).length;
      return structuredClone({ received: log.length, verified, rejected: log.length - verified, requests: log });
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

// Run on its own (the host unit tests do this) with the secret as the first
// argument; run-alone.mjs says how it reports its port and when it ends.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  runAlone(await startFeedbackServer({ secret: process.argv[2] ?? '' }), portFileArgument());
}
