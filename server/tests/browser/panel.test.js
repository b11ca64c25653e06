// The web panel in Chromium against the native server over simulated
// boards 3 and 5. Run from the repository root, after `npm ci`, with the
// other browser tests (package.json lists them):
//
//   TOBRELIO_SERVER=build/native/server/tobrelio-server npm run test:browser
//
// With TOBRELIO_SCREENSHOT=FILE.png set, a picture of the panel is written there.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer, waitFor } = require('./server');
const { openBrowser, shownByte } = require('./browser');

const hex = (value) => value.toString(16).toUpperCase().padStart(2, '0');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const stateOf = (page, board) => page.getAttribute(`[data-board-state][data-board="${board}"]`, 'data-board-state');
const output = (page, board, line) => page.locator(`button[data-board="${board}"][data-kind="output"][data-line="${line}"]`);

// Waits until the page shows the event stream connected and writes allowed.
async function panelReady(page) {
  await page.waitForSelector('#connection[data-connection="live"]');
  await page.waitForSelector('button[data-board="3"][data-kind="output"]:not([disabled])');
}

// How the timeline of `board` shows each of its 16 lanes (inputs 0-7, then
// outputs 0-7) between `from` and `to` seconds before its right edge: the
// share of each lane's pixels there that differ from the background, the
// colour most of the canvas has. A high line fills most of its lane.
function laneCover(page, board, from, to) {
  return page.evaluate(([b, fromS, toS]) => {
    const canvas = document.querySelector(`canvas[data-timeline][data-board="${b}"]`);
    const { width, height } = canvas;
    const pixels = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const counts = new Map();
    for (let i = 0; i < pixels.length; i += 4) {
      const key = pixels.slice(i, i + 4).join(',');
      counts.set(key, (counts.get(key) || 0) + 1);
    }
    const background = [...counts].sort((x, y) => y[1] - x[1])[0][0];
    const x0 = Math.round(width * (1 - toS / 60));
    const x1 = Math.round(width * (1 - fromS / 60));
    const lane = height / 16;
    const cover = [];
    for (let row = 0; row < 16; row++) {
      let drawn = 0;
      let all = 0;
      for (let y = Math.ceil(row * lane); y < Math.floor((row + 1) * lane); y++) {
        for (let x = x0; x < x1; x++) {
          const i = (y * width + x) * 4;
          if (pixels.slice(i, i + 4).join(',') !== background) drawn++;
          all++;
        }
      }
      cover.push(drawn / all);
    }
    return cover;
  }, [board, from, to]);
}

// The lanes a cover shows high, as { inputs, outputs } bytes; a lane neither
// clearly high nor clearly low fails.
function lanesHigh(cover) {
  const result = { inputs: 0, outputs: 0 };
  cover.forEach((share, row) => {
    assert.ok(share > 0.5 || share < 0.35, `lane ${row} is neither high nor low: ${share.toFixed(2)} of it drawn`);
    if (share > 0.5) result[row < 8 ? 'inputs' : 'outputs'] |= 1 << (row % 8);
  });
  return result;
}

describe('the panel over boards 3 and 5', { timeout: 180000 }, () => {
  let server;
  let browser;
  let page;
  const requests = [];

  before(async () => {
    server = await startServer({ boards: '3,5' });
    browser = await openBrowser();
    page = browser.page;
    page.on('request', (request) => requests.push(request.url()));
    await page.goto(server.url);
    await panelReady(page);
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  test('shows all 16 boards, each with its state, lamps and switches', async () => {
    const boards = await page.evaluate(() => [...document.querySelectorAll('[data-board-state]')].map((el) => ({
      board: Number(el.dataset.board),
      state: el.dataset.boardState,
      text: el.textContent,
      lamps: document.querySelectorAll(`[data-board="${el.dataset.board}"][data-kind="input"][data-on]`).length,
      switches: document.querySelectorAll(`button[data-board="${el.dataset.board}"][data-kind="output"][aria-pressed]`).length,
      timeline: !!document.querySelector(`canvas[data-timeline][data-board="${el.dataset.board}"][aria-label]`)?.offsetParent,
    })));
    assert.deepEqual(boards.map((b) => b.board), [...Array(16).keys()]);
    for (const b of boards) {
      const open = b.board === 3 || b.board === 5;
      assert.equal(b.state, open ? '0' : '6', `board ${b.board}`);
      assert.match(b.text, open ? /open/i : /not found/i);
      assert.equal(b.lamps, 8);
      assert.equal(b.switches, 8);
      assert.equal(b.timeline, open, `board ${b.board}: a timeline only while open`);
    }
    assert.equal(await page.getAttribute('[data-board="3"][data-kind="input"][data-line="0"]', 'aria-label'), 'Board 3 input 0: off');
    assert.equal(await output(page, 3, 0).getAttribute('aria-label'), 'Board 3 output 0: off');
    assert.ok(await output(page, 4, 0).isDisabled(), 'a board not found cannot be switched');
    assert.match(await page.textContent('#clients-modbus'), /^\d+$/);
    assert.ok(Number(await page.textContent('#clients-http')) >= 1, 'the panel itself is an HTTP client');
    assert.ok(await page.isHidden('#notice'), 'no notice while writes are possible');
  });

  test('inputs changed on the board light the lamps within 200 ms', async (t) => {
    // Each change of board 3's lamps, stamped by the page when it happens.
    await page.evaluate(() => {
      window.lampChanges = [];
      const byte = () => [...document.querySelectorAll('[data-board="3"][data-kind="input"]')]
        .reduce((value, el) => value | (el.dataset.on === 'true' ? 1 << Number(el.dataset.line) : 0), 0);
      new MutationObserver(() => window.lampChanges.push({ at: Date.now(), value: byte() }))
        .observe(document.getElementById('boards'), { subtree: true, attributes: true, attributeFilter: ['data-on'] });
    });
    const latencies = [];
    for (const value of [0x81, 0x00, 0x3c, 0xff, 0x01]) {
      const sent = Date.now();
      await server.expectOk(`inputs 3 ${hex(value)}`);
      await waitFor(`lamps of board 3 at ${hex(value)}`, async () => (await shownByte(page, 3, 'input')) === value);
      const seen = await page.evaluate(([v, since]) => window.lampChanges.find((c) => c.value === v && c.at >= since), [value, sent]);
      assert.ok(seen, `the change to ${hex(value)} was observed`);
      latencies.push(seen.at - sent);
      assert.equal(await page.getAttribute('[data-board="3"][data-kind="input"][data-line="0"]', 'aria-label'),
        `Board 3 input 0: ${value & 1 ? 'on' : 'off'}`);
    }
    t.diagnostic(`from control line to lamp: ${latencies.join(', ')} ms`);
    latencies.sort((a, b) => a - b);
    const median = latencies[2];
    assert.ok(median < 200, `median from control line to lamp ${median} ms (all: ${latencies.join(', ')} ms)`);
    assert.equal(await shownByte(page, 5, 'input'), 0, "board 5's lamps stay as they were");
  });

  test('outputs switched on the page switch the board', async () => {
    assert.equal(await server.expectOk('outputs 3'), '00');
    // Each step: how the switch is worked, and the board's outputs after it.
    const steps = [
      { line: 0, how: 'click', outputs: 0x01 },
      { line: 7, how: 'click', outputs: 0x81 },
      { line: 0, how: 'click', outputs: 0x80 },
      { line: 2, how: 'Space', outputs: 0x84 },
      { line: 2, how: 'Enter', outputs: 0x80 },
    ];
    for (const step of steps) {
      const button = output(page, 3, step.line);
      const wanted = String(((step.outputs >> step.line) & 1) === 1);
      if (step.how === 'click') {
        await button.click();
      } else {
        await button.focus();
        await page.keyboard.press(step.how);
      }
      await waitFor(`output ${step.line} of board 3 pressed=${wanted}`, async () => (await button.getAttribute('aria-pressed')) === wanted);
      assert.equal(await server.expectOk('outputs 3'), hex(step.outputs), `after ${step.how} on output ${step.line}`);
      assert.equal(await shownByte(page, 3, 'output'), step.outputs);
      assert.equal(await button.getAttribute('aria-label'), `Board 3 output ${step.line}: ${wanted === 'true' ? 'on' : 'off'}`);
    }
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.line), '2', 'the focus stays on the switch');
    assert.equal(await server.expectOk('outputs 5'), '00', 'board 5 is untouched');
    await page.click('button[aria-label="Board 3: all outputs off"]');
    await waitFor('board 3 all off', async () => (await server.expectOk('outputs 3')) === '00');
    await waitFor('switches of board 3 all off', async () => (await shownByte(page, 3, 'output')) === 0);
  });

  test('edge detection is set through the form, and the edge state shows', async () => {
    await page.click('button[aria-label="Change board 3 edge detection"]');
    for (let line = 0; line < 8; line++) {
      await page.setChecked(`input[aria-label="Board 3 edge mask line ${line}"]`, line === 0 || line === 7);
    }
    await page.fill('#board-3-param', '2');
    await page.click('#board-3-edge-form button[type="submit"]');
    await waitFor('edge setting 81 02 on board 3', async () => (await server.expectOk('edge 3')) === '81 02');
    await page.waitForSelector('[data-edge-setting][data-board="3"][data-mask="129"][data-param="2"]');
    assert.ok(await page.isHidden('#board-3-edge-form'), 'the form closes once set');

    // The edge state is read when asked for: reading may clear the board's latch.
    await server.expectOk('edge-state 3 05');
    const age = page.locator('[data-edge-age][data-board="3"]');
    assert.equal(await age.textContent(), 'state not read yet');
    assert.equal(await page.getAttribute('[data-edge-state][data-board="3"]', 'data-edge-state'), '', 'nothing read by the page itself');
    await page.click('button[aria-label="Read board 3 edge state now"]');
    await page.waitForSelector('[data-edge-state="5"][data-board="3"]');
    assert.match(await page.getAttribute('[data-edge-state][data-board="3"]', 'aria-label'), /lines 0 and 2/);
    assert.match(await age.textContent(), /^state read \d+ s ago$/);
    await waitFor('the message on the latch', async () =>
      /lines 0 and 2\. Reading it may have cleared what the board latched/.test(await page.textContent('[data-message][data-board="3"]')));
  });

  test('an unplugged board shows its failure and comes back by itself', async () => {
    await server.expectOk('inputs 3 18');
    await waitFor('lamps at 18', async () => (await shownByte(page, 3, 'input')) === 0x18);
    // The answer to this write is held back until the stream has told of the
    // unplug: an answer older than the stream's news must not undo it.
    let release;
    let fetched;
    const held = new Promise((resolve) => { release = resolve; });
    const answered = new Promise((resolve) => { fetched = resolve; });
    const hold = async (route) => {
      const response = await route.fetch();
      fetched();
      await held;
      await route.fulfill({ response });
    };
    await page.route('**/api/boards/3/outputs', hold);
    await output(page, 3, 1).click();
    await answered;
    assert.equal(await server.expectOk('outputs 3'), '02');

    await server.expectOk('unplug 3');
    // The next input read of the panel's stream finds the board gone.
    await waitFor('board 3 failed', async () => ['2', '6'].includes(await stateOf(page, 3)));
    release();
    await page.waitForSelector('button[data-board="3"][data-kind="output"][data-line="1"]:not(.pending)');
    await page.unroute('**/api/boards/3/outputs', hold);
    assert.ok(['2', '6'].includes(await stateOf(page, 3)), 'the late answer changed nothing');
    assert.ok(await output(page, 3, 0).isDisabled(), 'a failed board cannot be switched');
    assert.equal(await page.getAttribute('[data-board="3"][data-kind="input"][data-line="3"]', 'aria-label'), 'Board 3 input 3: unknown');
    assert.equal(await stateOf(page, 5), '0', 'board 5 goes on');

    await server.expectOk('inputs 3 24');
    await server.expectOk('replug 3');
    await waitFor('board 3 open again', async () => (await stateOf(page, 3)) === '0');
    await waitFor('lamps at 24', async () => (await shownByte(page, 3, 'input')) === 0x24);
    assert.equal(await shownByte(page, 3, 'output'), 0, 'a board opened again has its outputs off');
    const message = page.locator('[data-message][data-board="3"]');
    assert.match(await message.textContent(), /opened again.*switched all its outputs off/i, 'the card says why the outputs are off');
    assert.equal(await page.locator('[data-message][data-board="5"]').textContent(), '', 'board 5 has nothing to tell');
    await server.expectOk('inputs 3 42');
    await waitFor('lamps live again', async () => (await shownByte(page, 3, 'input')) === 0x42);
    await output(page, 3, 6).click();
    await waitFor('output 6 on after the replug', async () => (await server.expectOk('outputs 3')) === '40');
    await waitFor('output 6 shown on', async () => (await shownByte(page, 3, 'output')) === 0x40);
    await waitFor('the message gone with the outputs all off', async () => (await message.textContent()) === '');
    assert.ok(await message.isHidden());
  });

  test('the timeline draws the lines as they were', async () => {
    // When the page showed each change of board 3, on the page's own clock,
    // which the timeline draws by.
    await page.evaluate(() => {
      const byte = (kind) => [...document.querySelectorAll(`[data-board="3"][data-kind="${kind}"]`)]
        .reduce((value, el) => value | (el.dataset.on === 'true' ? 1 << Number(el.dataset.line) : 0), 0);
      window.shownAt = [];
      new MutationObserver(() => window.shownAt.push({ at: performance.now(), inputs: byte('input'), outputs: byte('output') }))
        .observe(document.getElementById('boards'), { subtree: true, attributes: true, attributeFilter: ['data-on'] });
    });
    // Since when the page has shown these lines, or null while it does not.
    const shownSince = (inputs, outputs) => page.evaluate(([i, o]) => {
      const other = (x) => x.inputs !== i || x.outputs !== o;
      const since = window.shownAt.findLastIndex(other) + 1;
      return since < window.shownAt.length ? window.shownAt[since].at : null;
    }, [inputs, outputs]);
    await page.click('button[aria-label="Board 3: all outputs off"]');
    await waitFor('outputs off', async () => (await server.expectOk('outputs 3')) === '00');
    await server.expectOk('inputs 3 81');
    await output(page, 3, 0).click();
    await waitFor('output 0 on', async () => (await server.expectOk('outputs 3')) === '01');
    const highFrom = await waitFor('the page shows 81 and 01', () => shownSince(0x81, 0x01));
    await sleep(3000);
    await server.expectOk('inputs 3 00');
    await output(page, 3, 0).click();
    await waitFor('output 0 off', async () => (await server.expectOk('outputs 3')) === '00');
    const lowFrom = await waitFor('the page shows 00 and 00', () => shownSince(0x00, 0x00));
    await sleep(1000);
    // Seconds back from the timeline's right edge that the page showed all
    // low since, and inputs 0 and 7 and output 0 high before that; a margin
    // for the redraw, every 100 ms.
    const now = await page.evaluate(() => performance.now());
    const low = (now - lowFrom) / 1000;
    const high = (now - highFrom) / 1000;
    assert.ok(high - low > 2, `the page showed the lines high for ${(high - low).toFixed(2)} s`);
    assert.deepEqual(lanesHigh(await laneCover(page, 3, 0, Math.min(0.5, low - 0.3))), { inputs: 0, outputs: 0 });
    assert.deepEqual(lanesHigh(await laneCover(page, 3, low + 0.3, high - 0.3)), { inputs: 0x81, outputs: 0x01 });
    // Board 5 saw nothing happen.
    assert.deepEqual(lanesHigh(await laneCover(page, 5, 0.5, 5)), { inputs: 0, outputs: 0 });
  });

  test('the page asks nothing of any other origin', () => {
    assert.ok(requests.length > 3, `the page's own requests were seen (${requests.length})`);
    const foreign = requests.filter((url) => !url.startsWith(server.origin + '/'));
    assert.deepEqual(foreign, []);
    assert.ok(requests.some((url) => url === server.origin + '/api/events'), 'the event stream');
    assert.deepEqual(browser.errors, [], 'no script error, refused resource or failed load on the page');
  });
});

describe('the panel when the server restarts', { timeout: 90000 }, () => {
  let server;
  let browser;

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  test('reconnects by itself and writes with the new token', async () => {
    server = await startServer({ boards: '3' });
    const { port } = server;
    browser = await openBrowser();
    const { page } = browser;
    await page.goto(server.url);
    await panelReady(page);
    const firstToken = await page.getAttribute('meta[name="tobrelio-token"]', 'content');

    assert.deepEqual(await server.stop(), { code: 0, signal: null }, 'SIGINT stops the server cleanly');
    await page.waitForSelector('#connection[data-connection="lost"]');
    assert.equal(await page.getAttribute('[data-board="3"][data-kind="input"][data-line="0"]', 'aria-label'), 'Board 3 input 0: unknown');
    // What a board does now is unknown, and the card says why.
    const card = () => page.evaluate(() => {
      const el = document.querySelector('[data-board-state][data-board="3"]');
      const detail = document.querySelector('section.board[data-board="3"] .detail');
      return { text: el.textContent, state: el.dataset.boardState, detail: detail.offsetParent ? detail.textContent : '' };
    });
    const down = await card();
    assert.deepEqual([down.text, down.state], ['Unknown', ''], 'not "Open" while the stream is down');
    assert.match(down.detail, /server cannot be reached/);
    assert.match(await page.textContent('#connection'), /server cannot be reached/);

    server = await startServer({ boards: '3', http: `127.0.0.1:${port}` });
    await server.expectOk('inputs 3 11');
    await page.waitForSelector('#connection[data-connection="live"]', { timeout: 15000 });
    await waitFor('lamps of the new server', async () => (await shownByte(page, 3, 'input')) === 0x11);
    assert.deepEqual(await card(), { text: 'Open', state: '0', detail: '' }, 'the reason is gone with the stream back');
    await output(page, 3, 4).click();
    await waitFor('output 4 on through the new server', async () => (await server.expectOk('outputs 3')) === '10');
    assert.equal(await page.getAttribute('meta[name="tobrelio-token"]', 'content'), firstToken, 'the page itself was not reloaded');
  });
});

describe('a picture of the panel', { timeout: 90000, skip: !process.env.TOBRELIO_SCREENSHOT && 'TOBRELIO_SCREENSHOT is not set' }, () => {
  let server;
  let browser;

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  test('boards 3 and 5 with inputs on, written to TOBRELIO_SCREENSHOT', async () => {
    const labels = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tobrelio-labels-')), 'labels.json');
    fs.writeFileSync(labels, JSON.stringify({
      labels: { '3.input.0': 'Start', '3.input.7': 'Door closed', '3.output.0': 'Pump', '5.output.2': 'Valve A', '5.output.3': 'Valve B' },
    }));
    after(() => fs.rmSync(path.dirname(labels), { recursive: true, force: true }));
    server = await startServer({ boards: '3,5', args: ['--labels', labels] });
    browser = await openBrowser({ viewport: { width: 1280, height: 800 } });
    const { page } = browser;
    await page.goto(server.url);
    await panelReady(page);
    // Some seconds of changes, for the timelines to show.
    const steps = [];
    for (let i = 0; i < 10; i++) {
      steps.push([`inputs 3 ${hex((0x01 << (i % 3)) | (i % 4 === 0 ? 0x80 : 0))}`, 400]);
      steps.push([`inputs 5 ${hex([0x0c, 0x3c, 0x30, 0x34][i % 4])}`, 400]);
    }
    steps.push(['inputs 3 81', 0], ['inputs 5 34', 0], ['edge-state 3 01', 0]);
    for (const [line, pause] of steps) {
      await server.expectOk(line);
      await sleep(pause);
    }
    await output(page, 3, 0).click();
    await output(page, 5, 2).click();
    await output(page, 5, 3).click();
    await waitFor('outputs shown', async () => (await shownByte(page, 5, 'output')) === 0x0c);
    await page.click('button[aria-label="Read board 3 edge state now"]');
    await page.waitForSelector('[data-edge-state="1"][data-board="3"]');
    await sleep(1500);
    assert.equal(await shownByte(page, 3, 'input'), 0x81);
    assert.equal(await shownByte(page, 5, 'input'), 0x34);
    await page.mouse.move(0, 0);
    await page.screenshot({ path: process.env.TOBRELIO_SCREENSHOT });
  });
});
