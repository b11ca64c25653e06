// Who may change the boards over HTTP: the write token, the page's own
// origin, the Host the server is reached by, and writes switched off.
// Run from the repository root, after `npm ci`, with the other browser
// tests (package.json lists them):
//
//   TOBRELIO_SERVER=build/native/server/tobrelio-server npm run test:browser
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { startServer, request, readEvents, waitFor } = require('./server');
const { openBrowser, shownByte } = require('./browser');

// The write token that the server put into its page.
async function pageToken(server) {
  const page = await request(server, { path: '/' });
  assert.equal(page.status, 200);
  const match = /<meta name="tobrelio-token" content="([^"]*)">/.exec(page.text);
  assert.ok(match, 'the page carries a token element');
  return match[1];
}

// A page of another origin: same machine, another port.
function foreignSite() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title><p>another site</p>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}/`,
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
  })));
}

describe('writes over HTTP', { timeout: 120000 }, () => {
  let server;
  let token;
  let site;
  let browser;

  before(async () => {
    server = await startServer({ boards: '3,5', args: ['--http-host', 'panel.test'] });
    token = await pageToken(server);
    site = await foreignSite();
  });

  after(async () => {
    if (browser) await browser.close();
    if (site) await site.close();
    if (server) await server.stop();
  });

  test('the page carries a fresh token', () => {
    assert.match(token, /^[0-9a-f]{16,}$/i, 'a hex token in place of the marker');
  });

  test('a page of another origin cannot change an output', async () => {
    browser = await openBrowser();
    const { page } = browser;
    await page.goto(site.url);
    // What such a page can try: guess the token, use one it was given, or
    // read the panel to find it. Each attempt gives its HTTP status or the
    // error that stopped it.
    const attempts = await page.evaluate(async ([panel, leaked]) => {
      const put = (headers) => fetch(`${panel}/api/boards/3/outputs`, {
        method: 'PUT', headers: { 'Content-Type': 'application/json', ...headers }, body: '{"outputs": 255}',
      }).then((answer) => answer.status, (error) => error.name);
      return {
        noToken: await put({}),
        guessed: await put({ 'X-Tobrelio-Token': '0123456789abcdef0123456789abcdef' }),
        leaked: await put({ 'X-Tobrelio-Token': leaked }),
        readPanel: await fetch(`${panel}/`).then((answer) => answer.text().then((text) => text.slice(0, 20)), (error) => error.name),
        simple: await fetch(`${panel}/api/boards/3/outputs`, {
          method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body: '{"outputs": 255}',
        }).then(() => 'sent', (error) => error.name),
      };
    }, [server.origin, token]);
    for (const name of ['noToken', 'guessed', 'leaked']) {
      assert.ok(attempts[name] === 'TypeError' || attempts[name] === 403, `${name}: ${attempts[name]}`);
    }
    assert.equal(attempts.readPanel, 'TypeError', 'the panel cannot be read from another origin');
    assert.equal(await server.expectOk('outputs 3'), '00', 'the outputs are untouched');
  });

  test('the server itself refuses a write without the token or from another origin', async () => {
    // Each case: the headers of a PUT {"outputs": value}, and whether it may change the board.
    const cases = [
      { name: 'no token', headers: {}, status: 403 },
      { name: 'a wrong token', headers: { 'X-Tobrelio-Token': 'ff' + token.slice(2) }, status: 403 },
      { name: 'the token with a prefix', headers: { 'X-Tobrelio-Token': token.slice(0, -1) }, status: 403 },
      { name: 'another port', headers: { 'X-Tobrelio-Token': token, Origin: site.origin }, status: 403 },
      { name: 'another site', headers: { 'X-Tobrelio-Token': token, Origin: 'http://elsewhere.invalid' }, status: 403 },
      { name: 'an opaque origin', headers: { 'X-Tobrelio-Token': token, Origin: 'null' }, status: 403 },
      { name: 'the token, no Origin', headers: { 'X-Tobrelio-Token': token }, status: 200 },
      { name: 'the token and its own origin', headers: { 'X-Tobrelio-Token': token, Origin: server.origin }, status: 200 },
      { name: 'the token and a --http-host name', headers: { 'X-Tobrelio-Token': token, Host: `panel.test:${server.port}`, Origin: `http://panel.test:${server.port}` }, status: 200 },
    ];
    let value = 0;
    for (const c of cases) {
      value = (value + 0x11) & 0xff;
      const before = await server.expectOk('outputs 3');
      const answer = await request(server, { method: 'PUT', path: '/api/boards/3/outputs', headers: c.headers, body: { outputs: value } });
      assert.equal(answer.status, c.status, c.name);
      const after = await server.expectOk('outputs 3');
      if (c.status === 200) {
        assert.equal(answer.json.outputs, value, c.name);
        assert.equal(after, value.toString(16).toUpperCase().padStart(2, '0'), c.name);
      } else {
        assert.equal(typeof answer.json.error, 'string', c.name);
        assert.equal(answer.json.status, null, c.name);
        assert.equal(after, before, `${c.name}: the outputs are untouched`);
      }
    }
  });

  test('a write that is not JSON changes nothing', async () => {
    await request(server, { method: 'PUT', path: '/api/boards/3/outputs', headers: { 'X-Tobrelio-Token': token }, body: { outputs: 0 } });
    const cases = [
      { name: 'text/plain', headers: { 'Content-Type': 'text/plain' }, body: '{"outputs": 255}' },
      { name: 'a form', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'outputs=255' },
      { name: 'broken JSON', headers: {}, body: '{"outputs": 255' },
      { name: 'a value too large', headers: {}, body: '{"outputs": 256}' },
      { name: 'a negative mask', headers: {}, body: '{"mask": -1, "values": 255}' },
      { name: 'a fraction', headers: {}, body: '{"outputs": 1.5}' },
      { name: 'a string', headers: {}, body: '{"outputs": "255"}' },
      { name: 'values without a mask', headers: {}, body: '{"values": 255}' },
      { name: 'an array', headers: {}, body: '[255]' },
    ];
    for (const c of cases) {
      const answer = await request(server, {
        method: 'PUT', path: '/api/boards/3/outputs', headers: { 'X-Tobrelio-Token': token, ...c.headers }, body: c.body,
      });
      assert.ok(answer.status === 400 || answer.status === 415, `${c.name}: ${answer.status}`);
      assert.equal(typeof answer.json?.error, 'string', c.name);
      assert.equal(await server.expectOk('outputs 3'), '00', `${c.name}: the outputs are untouched`);
    }
  });

  test('a Host the server is not reached by is answered 421', async () => {
    const wrong = [`elsewhere.invalid:${server.port}`, `localhost.invalid`, `127.0.0.2:${server.port}`, `panel.test.evil:${server.port}`];
    const right = [`127.0.0.1:${server.port}`, `panel.test:${server.port}`];
    const before = await server.expectOk('outputs 3');
    for (const host of wrong) {
      for (const [method, where, body] of [['GET', '/'], ['GET', '/api/boards'], ['GET', '/api/status'],
        ['PUT', '/api/boards/3/outputs', { outputs: 255 }]]) {
        const answer = await request(server, { method, path: where, headers: { Host: host, 'X-Tobrelio-Token': token }, body });
        assert.equal(answer.status, 421, `${method} ${where} with Host ${host}`);
        assert.equal(typeof answer.json?.error, 'string');
        assert.ok(!answer.text.includes(token), 'no token to a stranger');
      }
      const events = await readEvents(server, { headers: { Host: host }, enough: () => false });
      assert.equal(events.status, 421, `the event stream with Host ${host}`);
    }
    assert.equal(await server.expectOk('outputs 3'), before, 'the outputs are untouched');
    for (const host of right) {
      const answer = await request(server, { path: '/api/boards', headers: { Host: host } });
      assert.equal(answer.status, 200, `Host ${host}`);
    }
  });
});

describe('writes switched off', { timeout: 120000 }, () => {
  const tokenFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tobrelio-token-')), 'token');
  fs.writeFileSync(tokenFile, 'c0ffee00c0ffee00c0ffee00c0ffee00\n');
  after(() => fs.rmSync(path.dirname(tokenFile), { recursive: true, force: true }));

  // Each server: how it is started, what /api/status says, and what the panel tells.
  const cases = [
    { name: '--read-only', args: ['--read-only'], readOnly: true, writes: false, notice: /read-only/i },
    { name: 'HTTP beyond loopback without a token file', http: '0.0.0.0:0', readOnly: false, writes: false, notice: /--http-token-file/ },
    { name: 'HTTP beyond loopback with a token file', http: '0.0.0.0:0', args: ['--http-token-file', tokenFile], readOnly: false, writes: true, login: true },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const server = await startServer({ boards: '3', args: c.args, http: c.http });
      const browser = await openBrowser();
      try {
        const status = await request(server, { path: '/api/status' });
        assert.equal(status.json.read_only, c.readOnly);
        assert.equal(status.json.writes, c.writes);

        // With a token file the page carries none: a script has the file,
        // and a person logs in.
        const token = c.login ? 'c0ffee00c0ffee00c0ffee00c0ffee00' : await pageToken(server);
        if (c.login) assert.ok(!(await request(server, { path: '/' })).text.includes(token), 'no token in the page');
        assert.equal(status.json.login_required, !!c.login);
        const answer = await request(server, { method: 'PUT', path: '/api/boards/3/outputs', headers: { 'X-Tobrelio-Token': token }, body: { outputs: 1 } });
        assert.equal(answer.status, c.writes ? 200 : 403);
        assert.equal(await server.expectOk('outputs 3'), c.writes ? '01' : '00');

        const { page } = browser;
        await page.goto(server.url);
        await page.waitForSelector('#connection[data-connection="live"]');
        await server.expectOk('inputs 3 81');
        await waitFor('lamps live', async () => (await shownByte(page, 3, 'input')) === 0x81);
        if (c.login) {
          await page.waitForSelector('#login:not([hidden])');
          assert.equal(await page.locator('button[data-board="3"][data-kind="output"]:not([disabled])').count(), 0,
            'no switch before the login');
          await page.fill('#login-token', token);
          await page.click('#login button[type="submit"]');
          await page.waitForSelector('button[data-board="3"][data-kind="output"]:not([disabled])');
          assert.ok(await page.isHidden('#notice'));
        } else if (c.writes) {
          await page.waitForSelector('button[data-board="3"][data-kind="output"]:not([disabled])');
          assert.ok(await page.isHidden('#notice'));
        } else {
          await page.waitForSelector('#notice:not([hidden])');
          assert.match(await page.textContent('#notice'), c.notice);
          assert.equal(await page.locator('button[data-board="3"][data-kind="output"]:not([disabled])').count(), 0,
            'no switch that cannot work');
        }
      } finally {
        await browser.close();
        await server.stop();
      }
    });
  }
});
