// Starts tobrelio-server (the native program over simulated boards) for the
// browser tests, talks to its simulated boards through --sim-control, and
// stops it. The program is $TOBRELIO_SERVER.
'use strict';

const { spawn } = require('node:child_process');
const http = require('node:http');
const readline = require('node:readline');

const START_MS = 15000;    // until the panel's address is printed
const CONTROL_MS = 5000;   // for the answer to a control line
const STOP_MS = 5000;      // after SIGINT, before SIGKILL

function serverPath() {
  const path = process.env.TOBRELIO_SERVER;
  if (!path) throw new Error('TOBRELIO_SERVER must name the tobrelio-server program');
  return path;
}

// Runs the server with `boards` attached (board numbers in enumeration
// order) and `args` beside the defaults. Resolves to a handle with the
// panel's URL, its origin and port, control() and stop().
async function startServer({ boards = '3,5', args = [], http: httpAddress = '127.0.0.1:0' } = {}) {
  const child = spawn(serverPath(),
    ['--listen', '127.0.0.1:0', '--http', httpAddress, '--sim-control', ...args],
    { env: { ...process.env, TOBRELIO_SIM_BOARDS: boards }, stdio: ['pipe', 'pipe', 'pipe'] });

  // Never outlive the tests, whatever ends them.
  const killOnExit = () => child.kill('SIGKILL');
  process.on('exit', killOnExit);
  child.on('exit', () => process.off('exit', killOnExit));

  const stderr = [];
  const answers = [];  // control lines waiting for their answer, in order
  let exited = null;
  const exit = new Promise((resolve) => child.on('exit', (code, signal) => {
    exited = { code, signal };
    for (const waiter of answers.splice(0)) waiter.reject(new Error(`the server ended (${code ?? signal})`));
    resolve(exited);
  }));
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const waiter = answers.shift();
    if (waiter) waiter.resolve(line);
  });

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no panel address within ${START_MS} ms:\n${stderr.join('\n')}`)), START_MS);
    readline.createInterface({ input: child.stderr }).on('line', (line) => {
      stderr.push(line);
      const match = /^tobrelio-server: panel at (http:\/\/\S+\/)$/.exec(line);
      if (match) { clearTimeout(timer); resolve(match[1]); }
    });
    child.on('error', (error) => { clearTimeout(timer); reject(error); });
    exit.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`the server ended (${code ?? signal}) before serving:\n${stderr.join('\n')}`));
    });
  }).catch(async (error) => {
    child.kill('SIGKILL');
    throw error;
  });
  // A server on every address (0.0.0.0, ::) is reached here through loopback.
  const parsed = new URL(url.replace(/^http:\/\/(0\.0\.0\.0|\[::\])/, (all, any) => (any === '[::]' ? 'http://[::1]' : 'http://127.0.0.1')));

  // One control line, answered by one line: "ok", "ok VALUES" or "error: WHY".
  function control(line) {
    if (exited) return Promise.reject(new Error('the server has ended'));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer to "${line}" within ${CONTROL_MS} ms`)), CONTROL_MS);
      answers.push({
        resolve: (answer) => { clearTimeout(timer); resolve(answer); },
        reject: (error) => { clearTimeout(timer); reject(error); },
      });
      child.stdin.write(line + '\n');
    });
  }

  // Like control(), for a line that must succeed; gives what follows "ok".
  async function expectOk(line) {
    const answer = await control(line);
    if (!/^ok( |$)/.test(answer)) throw new Error(`"${line}" was answered "${answer}"`);
    return answer.slice(3);
  }

  async function stop() {
    if (!exited) {
      child.kill('SIGINT');
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_MS);
      await exit;
      clearTimeout(timer);
    }
    return exited;
  }

  return { url: parsed.href, origin: parsed.origin, host: parsed.hostname.replace(/^\[|\]$/g, ''), port: Number(parsed.port), control, expectOk, stop, stderr, exit };
}

// A plain HTTP request to the server, outside any browser, so that every
// header (Host, Origin) is the test's choice. Resolves to
// { status, headers, text, json } or, for an event stream, its first `bytes`.
function request(server, { method = 'GET', path, headers = {}, body, timeout = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body);
    const req = http.request({
      host: server.host, port: server.port, method, path, timeout,
      headers: {
        ...(data !== undefined ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) } : {}),
        ...headers,
      },
    }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => {
        let json;
        try { json = JSON.parse(text); } catch (e) { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('timeout', () => req.destroy(new Error(`${method} ${path}: no answer within ${timeout} ms`)));
    req.on('error', reject);
    if (data !== undefined) req.write(data);
    req.end();
  });
}

// Reads an event stream until `enough(events)` holds, then closes it.
// Events are { event, data } with data parsed as JSON.
function readEvents(server, { path = '/api/events', headers = {}, enough, timeout = 5000 }) {
  return new Promise((resolve, reject) => {
    const events = [];
    let rest = '';
    let response = null;
    const req = http.get({ host: server.host, port: server.port, path, headers }, (res) => {
      response = res;
      if (res.statusCode !== 200) {
        let text = '';
        res.on('data', (chunk) => { text += chunk; });
        res.on('end', () => { clearTimeout(timer); resolve({ status: res.statusCode, headers: res.headers, events, text }); });
        return;
      }
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        rest += chunk.replace(/\r\n?/g, '\n');
        let end;
        while ((end = rest.indexOf('\n\n')) >= 0) {
          const block = rest.slice(0, end);
          rest = rest.slice(end + 2);
          const event = { event: 'message', data: '' };
          const data = [];
          for (const line of block.split('\n')) {
            if (line.startsWith(':')) continue;
            const colon = line.indexOf(':');
            const field = colon < 0 ? line : line.slice(0, colon);
            const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
            if (field === 'event') event.event = value;
            else if (field === 'data') data.push(value);
          }
          if (!data.length) continue;
          try { event.data = JSON.parse(data.join('\n')); } catch (e) { event.data = data.join('\n'); }
          events.push(event);
        }
        if (enough(events)) {
          clearTimeout(timer);
          req.destroy();
          resolve({ status: res.statusCode, headers: res.headers, events });
        }
      });
    });
    const timer = setTimeout(() => {
      req.destroy();
      reject(new Error(`event stream: not enough within ${timeout} ms (${events.length} events, status ${response && response.statusCode})`));
    }, timeout);
    req.on('error', (error) => { clearTimeout(timer); reject(error); });
  });
}

// Polls `check` (async, truthy when done) every `every` ms for at most
// `timeout` ms; throws with `what` when it never holds. The bound is for a
// fault: a loaded machine may take seconds for what takes milliseconds.
async function waitFor(what, check, { timeout = 10000, every = 25 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`not within ${timeout} ms: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, every));
  }
}

module.exports = { startServer, request, readEvents, waitFor };
