// Names for lines on the panel: shown from --labels FILE, edited on the page
// under the write rules and saved back to the file. Run from the repository
// root, after `npm ci`:
//
//   TOBRELIO_SERVER=build/native/server/tobrelio-server node --test server/tests/browser/labels.test.js
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer, request, waitFor } = require('./server');
const { openBrowser } = require('./browser');

const lamp = (board, line) => `[data-board="${board}"][data-kind="input"][data-line="${line}"]`;
const switchOf = (board, line) => `button[data-board="${board}"][data-kind="output"][data-line="${line}"]`;
const nameField = (board, kind, line) => `input[data-name-field][data-board="${board}"][data-kind="${kind}"][data-line="${line}"]`;
const readFile = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

async function openPanel(server) {
  const browser = await openBrowser();
  await browser.page.goto(server.url);
  await browser.page.waitForSelector('#connection[data-connection="live"]');
  await browser.page.waitForSelector(`${switchOf(3, 0)}:not([disabled])`);
  return browser;
}

describe('line names from --labels FILE', { timeout: 120000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tobrelio-labels-'));
  const file = path.join(dir, 'labels.json');
  let server;
  let browser;

  before(async () => {
    fs.writeFileSync(file, JSON.stringify({ labels: { '3.input.0': 'Start button', '3.output.1': 'Pump', '5.input.2': 'Door' } }));
    server = await startServer({ boards: '3,5', args: ['--labels', file] });
    browser = await openPanel(server);
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('are shown beside the lines and to screen readers', async () => {
    const { page } = browser;
    assert.equal(await page.getAttribute(lamp(3, 0), 'aria-label'), 'Board 3 input 0, Start button: off');
    assert.equal(await page.getAttribute(switchOf(3, 1), 'aria-label'), 'Board 3 output 1, Pump: off');
    assert.equal(await page.getAttribute(switchOf(3, 2), 'aria-label'), 'Board 3 output 2: off', 'a line without a name');
    assert.equal(await page.getAttribute(lamp(5, 2), 'aria-label'), 'Board 5 input 2, Door: off');
    const listed = await page.locator('section.board[data-board="3"] .names li').allTextContents();
    assert.deepEqual(listed, ['I0 Start button', 'O1 Pump']);
  });

  test('are edited on the page and saved to the file', async () => {
    const { page } = browser;
    await page.click('button[aria-label="Name board 3 lines"]');
    assert.equal(await page.inputValue(nameField(3, 'input', 0)), 'Start button', 'the form starts from the names');
    assert.equal(await page.inputValue(nameField(3, 'output', 1)), 'Pump');
    // A name that is markup stays text.
    const edits = [['input', 0, '  Start  '], ['input', 7, '<b>Door</b> «7»'], ['output', 1, ''], ['output', 2, 'Valve']];
    for (const [kind, line, name] of edits) await page.fill(nameField(3, kind, line), name);
    await page.click('#board-3-names-form button[type="submit"]');
    await page.waitForSelector('#board-3-names-form', { state: 'hidden' });

    const wanted = { '3.input.0': 'Start', '3.input.7': '<b>Door</b> «7»', '3.output.2': 'Valve', '5.input.2': 'Door' };
    // Saved before the answer that closed the form.
    assert.deepEqual(readFile(file), { labels: wanted }, 'the other board keeps its names');
    assert.deepEqual((await request(server, { path: '/api/labels' })).json, { labels: wanted });
    assert.equal(await page.getAttribute(switchOf(3, 2), 'aria-label'), 'Board 3 output 2, Valve: off');
    assert.equal(await page.getAttribute(switchOf(3, 1), 'aria-label'), 'Board 3 output 1: off', 'a name taken away');
    assert.deepEqual(await page.locator('section.board[data-board="3"] .names li').allTextContents(),
      ['I0 Start', 'I7 <b>Door</b> «7»', 'O2 Valve']);
    assert.equal(await page.locator('section.board[data-board="3"] .names b').count(), 0, 'no markup from a name');
    assert.match(await page.textContent('[data-message][data-board="3"]'), /Names saved/);

    // Another visit sees them from the server.
    const other = await openPanel(server);
    try {
      assert.equal(await other.page.getAttribute(lamp(3, 7), 'aria-label'), 'Board 3 input 7, <b>Door</b> «7»: off');
    } finally {
      await other.close();
    }
  });

  test('a name with a control character is refused and nothing is saved', async () => {
    const { page } = browser;
    const before = fs.readFileSync(file, 'utf8');
    await page.click('button[aria-label="Name board 3 lines"]');
    await page.fill(nameField(3, 'output', 3), 'bell\u0007');
    await page.click('#board-3-names-form button[type="submit"]');
    await waitFor('the refusal shown', async () => /control character/.test(await page.textContent('[data-message][data-board="3"]')));
    assert.ok(await page.isVisible('#board-3-names-form'), 'the form stays open to be corrected');
    assert.equal(fs.readFileSync(file, 'utf8'), before);
    await page.click('#board-3-names-form button.link');
    assert.equal(await page.textContent('[data-message][data-board="3"]'), '', 'the message goes with the form');
  });
});

describe('line names without a file or a right to write', { timeout: 120000 }, () => {
  test('without --labels the page says how to keep them', async () => {
    const server = await startServer({ boards: '3' });
    const browser = await openPanel(server);
    try {
      const { page } = browser;
      await page.click('button[aria-label="Name board 3 lines"]');
      await page.fill(nameField(3, 'input', 0), 'Start');
      await page.click('#board-3-names-form button[type="submit"]');
      await waitFor('the reason shown', async () => /--labels FILE/.test(await page.textContent('[data-message][data-board="3"]')));
      assert.equal(await page.getAttribute(lamp(3, 0), 'aria-label'), 'Board 3 input 0: off');
    } finally {
      await browser.close();
      await server.stop();
    }
  });

  test('read-only: names are shown and cannot be edited', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tobrelio-labels-'));
    const file = path.join(dir, 'labels.json');
    fs.writeFileSync(file, JSON.stringify({ labels: { '3.input.0': 'Start button' } }));
    const server = await startServer({ boards: '3', args: ['--labels', file, '--read-only'] });
    const browser = await openBrowser();
    try {
      const { page } = browser;
      await page.goto(server.url);
      await page.waitForSelector('#notice:not([hidden])');
      await waitFor('the name shown', async () => (await page.getAttribute(lamp(3, 0), 'aria-label')) === 'Board 3 input 0, Start button: off');
      assert.ok(await page.locator('button[aria-label="Name board 3 lines"]').isHidden(), 'no way to edit');
    } finally {
      await browser.close();
      await server.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
