// The panel's login with a token file: the page never carries the token,
// asks for it once, keeps no copy, and writes through the session until it
// logs out; with --http-login-for-reads it shows nothing of the boards
// before. Run from the repository root, after `npm ci`:
//
//   TOBRELIO_SERVER=build/native/server/tobrelio-server node --test server/tests/browser/login.test.js
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer, request, waitFor } = require('./server');
const { openBrowser, shownByte } = require('./browser');

const TOKEN = '5e55104c0ffee5e55104c0ffee0a1b2c';
const output = (page, board, line) => page.locator(`button[data-board="${board}"][data-kind="output"][data-line="${line}"]`);

// Everything the page itself holds that a script of it could read.
function pageHolds(page) {
  return page.evaluate(() => JSON.stringify({
    html: document.documentElement.outerHTML,
    local: { ...localStorage },
    session: { ...sessionStorage },
    cookie: document.cookie,
    fields: [...document.querySelectorAll('input')].map((input) => input.value),
  }));
}

describe('the login', { timeout: 120000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tobrelio-login-'));
  const tokenFile = path.join(dir, 'token');
  fs.writeFileSync(tokenFile, `${TOKEN}\n`);
  let server;
  let browser;

  before(async () => {
    server = await startServer({ boards: '3', args: ['--http-token-file', tokenFile] });
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('asks for the token once, writes through the session, keeps no copy, and logs out', async () => {
    const served = await request(server, { path: '/' });
    assert.equal(served.status, 200);
    assert.ok(!served.text.includes(TOKEN), 'the page carries no token');

    browser = await openBrowser();
    const { page, context } = browser;
    await page.goto(server.url);
    await page.waitForSelector('#connection[data-connection="live"]');
    await page.waitForSelector('#login:not([hidden])');
    assert.ok(await output(page, 3, 0).isDisabled(), 'no writes before the login');
    assert.ok(await page.isHidden('#logout'));

    // Each attempt: what is typed, and whether it logs in.
    const attempts = [
      { typed: 'ff' + TOKEN.slice(2), in: false },
      { typed: TOKEN.slice(0, -1), in: false },
      { typed: TOKEN, in: true },
    ];
    for (const attempt of attempts) {
      await page.fill('#login-token', attempt.typed);
      const answered = page.waitForResponse((r) => r.url() === `${server.origin}/api/login`);
      // From the keyboard, as from the mouse.
      if (attempt.in) await page.press('#login-token', 'Enter');
      else await page.click('#login button[type="submit"]');
      assert.equal((await answered).status(), attempt.in ? 204 : 401, attempt.typed);
      if (attempt.in) {
        await page.waitForSelector('#login', { state: 'hidden' });
      } else {
        await waitFor('the refusal shown', async () => /^Not logged in: /.test(await page.textContent('#login-message')));
        assert.ok(await page.isVisible('#login'), `${attempt.typed}: still asked`);
      }
      assert.equal(await page.inputValue('#login-token'), '', 'the field keeps nothing');
    }
    await page.waitForSelector('#logout:not([hidden])');
    await output(page, 3, 0).click();
    await waitFor('output 0 on through the session', async () => (await server.expectOk('outputs 3')) === '01');
    await waitFor('shown on', async () => (await shownByte(page, 3, 'output')) === 0x01);

    // The session is a cookie no script of the page can read.
    const cookies = await context.cookies(server.url);
    const session = cookies.find((c) => c.name === 'tobrelio_session');
    assert.ok(session, 'a session cookie');
    assert.equal(session.httpOnly, true);
    assert.equal(session.sameSite, 'Strict');
    assert.ok(session.expires > Date.now() / 1000, 'with an expiry');
    assert.ok(!(await pageHolds(page)).includes(TOKEN), 'the page holds no copy of the token');
    assert.ok(!(await pageHolds(page)).includes(session.value), 'nor of the session');

    // Asked once: the next visit has the session.
    await page.reload();
    await page.waitForSelector('#connection[data-connection="live"]');
    await page.waitForSelector('button[data-board="3"][data-kind="output"]:not([disabled])');
    assert.ok(await page.isHidden('#login'));
    await page.click('button[aria-label="Read board 3 edge state now"]');
    await page.waitForSelector('[data-edge-state][data-board="3"]:not([data-edge-state=""])');

    await page.click('#logout');
    await page.waitForSelector('#login:not([hidden])');
    await page.waitForSelector('button[data-board="3"][data-kind="output"][disabled]');
    assert.equal((await context.cookies(server.url)).find((c) => c.name === 'tobrelio_session'), undefined, 'the cookie is cleared');
    // The session it had is over at the server too.
    const again = await request(server, {
      method: 'PUT', path: '/api/boards/3/outputs', body: { outputs: 0 },
      headers: { Cookie: `tobrelio_session=${session.value}`, Origin: server.origin },
    });
    assert.ok(again.status === 401 || again.status === 403, `a write with the ended session: ${again.status}`);
    assert.equal(await server.expectOk('outputs 3'), '01');
  });
});

describe('reads behind the login', { timeout: 120000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tobrelio-login-'));
  const tokenFile = path.join(dir, 'token');
  fs.writeFileSync(tokenFile, `${TOKEN}\n`);
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  test('the page shows no board until the login, then goes live', async () => {
    const server = await startServer({ boards: '3', args: ['--http-token-file', tokenFile, '--http-login-for-reads'] });
    const browser = await openBrowser();
    try {
      const { page } = browser;
      await page.goto(server.url);
      await page.waitForSelector('#connection[data-reason="login"]');
      await page.waitForSelector('#login:not([hidden])');
      const state = await page.evaluate(() => [...document.querySelectorAll('[data-board-state]')].map((el) => el.textContent));
      assert.deepEqual([...new Set(state)], ['Unknown']);
      await server.expectOk('inputs 3 81');
      await page.fill('#login-token', TOKEN);
      await page.click('#login button[type="submit"]');
      await page.waitForSelector('#connection[data-connection="live"]', { timeout: 10000 });
      await waitFor('lamps after the login', async () => (await shownByte(page, 3, 'input')) === 0x81);
      assert.ok(await output(page, 3, 0).isEnabled());
    } finally {
      await browser.close();
      await server.stop();
    }
  });
});
