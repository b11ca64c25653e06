// tobrelio-server.exe under Wine, over the boards of the test doubles,
// reached from Chromium: the panel loads, shows the boards as the doubles
// give them, and a click on an output reaches the board. Run by the win64
// tree's ctest:
//
//   TOBRELIO_WINE_RUN=scripts/wine-run.sh TOBRELIO_WINEPREFIX=... \
//   TOBRELIO_SERVER=build/win64/wine-bin/tobrelio-server.exe node --test server/tests/browser/wine.test.js
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const readline = require('node:readline');
const { openBrowser, shownByte } = require('./browser');

const START_MS = 60000;  // the first program of a fresh prefix takes about 10 s
const STOP_MS = 15000;

// Board 3's inputs are lines 0 and 7 (the line byte 0x81).
const BOARDS = '3:inputs=81,5';

function startWineServer() {
  const child = spawn(process.env.TOBRELIO_WINE_RUN,
    ['--doubles', process.env.TOBRELIO_SERVER, '--listen', '127.0.0.1:0', '--http', '127.0.0.1:0'],
    { env: { ...process.env, TOBRELIO_SIM_BOARDS: BOARDS }, stdio: ['ignore', 'ignore', 'pipe'] });
  const stderr = [];
  const exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no panel address within ${START_MS} ms:\n${stderr.join('\n')}`)),
      START_MS);
    readline.createInterface({ input: child.stderr }).on('line', (raw) => {
      const line = raw.replace(/\r$/, '');
      stderr.push(line);
      const match = /^tobrelio-server: panel at (http:\/\/\S+\/)$/.exec(line);
      if (match) { clearTimeout(timer); resolve(match[1]); }
    });
    exit.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`the server ended (${code ?? signal}) before serving:\n${stderr.join('\n')}`));
    });
  });
  async function stop() {
    child.kill('SIGINT');
    const timer = setTimeout(() => child.kill('SIGKILL'), STOP_MS);
    const ended = await exit;
    clearTimeout(timer);
    return ended;
  }
  return { url, stop, stderr };
}

test('the Windows program serves the panel under Wine, and a click reaches the board', async () => {
  const server = startWineServer();
  let browser;
  try {
    const url = await server.url;
    browser = await openBrowser();
    const { page } = browser;
    await page.goto(url);
    const state = page.locator('[data-board-state][data-board="3"]');
    await state.waitFor();
    await page.waitForFunction(() => document.querySelector('[data-board-state][data-board="3"]')
      .getAttribute('data-board-state') === '0', null, { timeout: 15000 });
    await page.waitForFunction(([b]) => {
      let value = 0;
      for (const el of document.querySelectorAll(`[data-board="${b}"][data-kind="input"]`)) {
        if (el.dataset.on === 'true') value |= 1 << Number(el.dataset.line);
      }
      return value === 0x81;
    }, [3], { timeout: 15000 });
    assert.equal(await shownByte(page, 3, 'input'), 0x81);
    // Board 0 is not attached.
    assert.equal(await page.getAttribute('[data-board-state][data-board="0"]', 'data-board-state'), '6');

    const output = page.locator('button[data-board="3"][data-kind="output"][data-line="0"]');
    await output.click();
    await page.waitForFunction(() => document.querySelector(
      'button[data-board="3"][data-kind="output"][data-line="0"]').getAttribute('aria-pressed') === 'true',
    null, { timeout: 15000 });
    const answer = await page.evaluate(async (address) => (await fetch(`${address}api/boards/3`)).json(), url);
    assert.equal(answer.outputs, 0x01);
  } finally {
    if (browser) await browser.close();
    const ended = await server.stop();
    assert.equal(ended.code, 0, server.stderr.join('\n'));
  }
});
