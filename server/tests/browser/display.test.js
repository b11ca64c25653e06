// What the panel shows a person at the bench: nothing it does not know while
// the event stream is refused, the boards not found out of the way, and a
// page that fits a phone. Run from the repository root, after `npm ci`:
//
//   TOBRELIO_SERVER=build/native/server/tobrelio-server node --test server/tests/browser/display.test.js
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { startServer, readEvents, waitFor } = require('./server');
const { openBrowser } = require('./browser');

// Each card as the page shows it: its board, whether it is visible, its
// state element's text and number, and the line under its title.
function cards(page) {
  return page.evaluate(() => [...document.querySelectorAll('section.board')].map((card) => {
    const state = card.querySelector('[data-board-state]');
    const detail = card.querySelector('.detail');
    return {
      board: Number(card.dataset.board),
      visible: !!card.offsetParent,
      text: state.textContent,
      state: state.dataset.boardState,
      detail: detail.offsetParent ? detail.textContent : '',
    };
  }));
}

const visibleBoards = async (page) => (await cards(page)).filter((c) => c.visible).map((c) => c.board);

// Holds `count` event streams open, from loopback addresses 127.0.0.2 and
// on, a few from each; resolves once the server has answered each with a stream.
async function holdStreams(server, count) {
  const held = [];
  const close = () => { for (const req of held) req.destroy(); };
  try {
    await Promise.all(Array.from({ length: count }, (_, k) => new Promise((resolve, reject) => {
      const req = http.get({
        host: server.host, port: server.port, path: '/api/events', localAddress: `127.0.0.${2 + (k % 16)}`,
        headers: { Accept: 'text/event-stream' },
      }, (res) => {
        res.on('data', () => {});
        if (res.statusCode === 200) resolve();
        else reject(new Error(`stream ${k}: ${res.statusCode}`));
      });
      req.setTimeout(10000, () => req.destroy(new Error(`stream ${k}: no answer`)));
      req.on('error', reject);
      held.push(req);
    })));
  } catch (error) {
    close();
    throw error;
  }
  return close;
}

describe('the page while the event stream is refused', { timeout: 120000 }, () => {
  let server;
  let browser;
  let release = () => {};

  after(async () => {
    release();
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  test('every board is unknown, with the server\'s reason, until a stream is served', async () => {
    server = await startServer({ boards: '3' });
    // Fill the streams until the server refuses one; its words are what
    // the page must show.
    let refusal;
    for (let count = 32; !refusal && count <= 48; count += 16) {
      release();
      release = await holdStreams(server, count);
      const answer = await readEvents(server, { headers: { Accept: 'text/event-stream' }, enough: () => true });
      if (answer.status === 503) refusal = JSON.parse(answer.text).error;
      else assert.equal(answer.status, 200);
    }
    assert.ok(refusal, 'the server refused a stream');

    browser = await openBrowser();
    const { page } = browser;
    await page.goto(server.url);
    await page.waitForSelector('#connection[data-reason="refused"]');
    assert.ok((await page.textContent('#connection')).includes(refusal), 'the reason at the top');
    const shown = await cards(page);
    assert.equal(shown.filter((c) => c.visible).length, 16, 'no board is taken for absent');
    for (const card of shown) {
      assert.deepEqual([card.text, card.state], ['Unknown', ''], `board ${card.board}`);
      assert.ok(card.detail.includes(refusal), `board ${card.board} tells why: ${card.detail}`);
    }
    assert.equal(await page.locator('button[data-kind="output"]:not([disabled])').count(), 0, 'nothing to switch');

    release();
    await page.waitForSelector('#connection[data-connection="live"]', { timeout: 30000 });
    await waitFor('board 3 open', async () => (await cards(page)).find((c) => c.board === 3).state === '0');
    const live = await cards(page);
    assert.deepEqual(live.find((c) => c.board === 3), { board: 3, visible: true, text: 'Open', state: '0', detail: '' });
    for (const card of live.filter((c) => c.visible)) assert.ok(!card.detail.includes(refusal), `board ${card.board}: the reason is gone`);
    assert.ok(!(await page.textContent('#connection')).includes(refusal));
  });
});

describe('the boards not found', { timeout: 120000 }, () => {
  // Each server: its boards, and the cards shown before the switch.
  const cases = [
    { name: 'hidden once a board is found', boards: '3,5', shown: [3, 5] },
    { name: 'all shown while none is found', boards: '', shown: [...Array(16).keys()] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const server = await startServer({ boards: c.boards });
      const browser = await openBrowser();
      try {
        const { page } = browser;
        await page.goto(server.url);
        await page.waitForSelector('#connection[data-connection="live"]');
        await waitFor('the boards as found', async () => JSON.stringify(await visibleBoards(page)) === JSON.stringify(c.shown));
        const toggle = page.locator('#show-absent');
        assert.ok(await toggle.isVisible(), 'the switch is in sight');
        if (c.shown.length === 16) {
          assert.ok(await toggle.isDisabled(), 'nothing to show or hide');
          return;
        }
        assert.match(await page.textContent('label.filter'), /14 boards not found/);

        // Shown by the switch, and still after the next visit; hidden again
        // the same way.
        await toggle.check();
        assert.equal((await visibleBoards(page)).length, 16);
        await page.reload();
        await page.waitForSelector('#connection[data-connection="live"]');
        await waitFor('board 3 open', async () => (await cards(page)).find((x) => x.board === 3).state === '0');
        assert.ok(await toggle.isChecked(), 'remembered across visits');
        assert.equal((await visibleBoards(page)).length, 16);
        await toggle.uncheck();
        await page.reload();
        await page.waitForSelector('#connection[data-connection="live"]');
        await waitFor('hidden again after a visit', async () => JSON.stringify(await visibleBoards(page)) === JSON.stringify(c.shown));

        // A board that fails is not taken for absent: it stays in sight.
        await server.expectOk('unplug 3');
        await waitFor('board 3 failed', async () => (await cards(page)).find((x) => x.board === 3).state === '2');
        assert.deepEqual(await visibleBoards(page), c.shown);
      } finally {
        await browser.close();
        await server.stop();
      }
    });
  }
});

describe('the page on a phone, 360 CSS px wide', { timeout: 120000 }, () => {
  let server;
  before(async () => { server = await startServer({ boards: '3,5' }); });
  after(async () => { if (server) await server.stop(); });

  // A mouse, and a touch screen where a switch must take a finger.
  const cases = [
    { name: 'with a mouse', hasTouch: false, switchMin: 24 },
    { name: 'on a touch screen', hasTouch: true, switchMin: 44 },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const browser = await openBrowser({ viewport: { width: 360, height: 740 }, hasTouch: c.hasTouch });
      try {
        const { page } = browser;
        // The sizes of the text the timelines draw.
        await page.addInitScript(() => {
          window.timelineFonts = new Set();
          const fillText = CanvasRenderingContext2D.prototype.fillText;
          CanvasRenderingContext2D.prototype.fillText = function (...args) {
            window.timelineFonts.add(this.font);
            return fillText.apply(this, args);
          };
        });
        await page.goto(server.url);
        await page.waitForSelector('#connection[data-connection="live"]');
        await page.waitForSelector('button[data-board="3"][data-kind="output"]:not([disabled])');
        assert.equal(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), c.hasTouch);
        // Everything a card can show at once: its forms open, the help
        // open, and the boards not found with their reasons.
        await page.click('#show-absent');
        await page.click('#help summary');
        await page.click('button[aria-label="Change board 3 edge detection"]');
        await page.click('button[aria-label="Name board 3 lines"]');
        await server.expectOk(`inputs 3 ${c.hasTouch ? 'A5' : '5A'}`);
        await page.waitForSelector(`[data-board="3"][data-kind="input"][data-line="${c.hasTouch ? 0 : 1}"][data-on="true"]`);

        const report = await page.evaluate(() => {
          const box = (el) => el.getBoundingClientRect();
          const out = [];
          for (const card of document.querySelectorAll('section.board')) {
            if (!card.offsetParent) continue;
            const edge = box(card);
            for (const el of card.querySelectorAll('*')) {
              if (!el.getClientRects().length) continue;
              const r = box(el);
              if (r.left < edge.left - 0.5 || r.right > edge.right + 0.5) {
                out.push(`board ${card.dataset.board}: <${el.tagName.toLowerCase()} class="${el.className}"> ${el.textContent.slice(0, 20)} at ${r.left.toFixed(1)}–${r.right.toFixed(1)}, card ${edge.left.toFixed(1)}–${edge.right.toFixed(1)}`);
              }
            }
          }
          const size = (selector) => [...document.querySelectorAll(selector)].filter((el) => el.offsetParent)
            .map((el) => ({ what: el.getAttribute('aria-label') || el.textContent.trim(), w: box(el).width, h: box(el).height }));
          const cell = document.querySelector('[data-board="3"] .edge-bit');
          const cellStyle = getComputedStyle(cell);
          return {
            scrollWidth: document.documentElement.scrollWidth,
            width: window.innerWidth,
            outside: out,
            switches: size('button.switch'),
            lamps: size('.lamp'),
            buttons: size('main button:not(.switch), header button, .help summary'),
            edgeCell: {
              cursor: cellStyle.cursor, border: cellStyle.borderTopStyle, tabIndex: cell.tabIndex, role: cell.getAttribute('role'),
              round: cellStyle.borderRadius === '50%',
            },
            legend: [...document.querySelectorAll('[data-board="3"] .legend > *')].map((el) => el.textContent),
            fonts: [...window.timelineFonts],
          };
        });
        assert.ok(report.scrollWidth <= report.width, `no horizontal scrolling: ${report.scrollWidth} px in ${report.width}`);
        assert.deepEqual(report.outside, [], 'no element leaves its card');
        assert.equal(report.switches.length, 16 * 8);
        assert.equal(report.lamps.length, 16 * 8);
        for (const s of report.switches) assert.ok(s.w >= c.switchMin && s.h >= c.switchMin, `${s.what}: ${s.w} x ${s.h}`);
        for (const l of report.lamps) assert.ok(l.w >= 24 && l.h >= 24, `${l.what}: ${l.w} x ${l.h}`);
        assert.ok(report.buttons.length > 6);
        for (const b of report.buttons) assert.ok(b.w >= 24 && b.h >= 24, `${b.what}: ${b.w} x ${b.h}`);
        // The edge state's cells are what was read, not boxes to tick.
        assert.deepEqual(report.edgeCell, { cursor: 'auto', border: 'none', tabIndex: -1, role: null, round: true });
        assert.equal(report.legend.length, 4, 'the timeline has a legend');
        assert.match(report.legend.join(' | '), /input on.*output on.*off.*unknown/);
        assert.ok(report.fonts.length > 0, 'the timelines were drawn');
        for (const font of report.fonts) assert.ok(Number(/(\d+(?:\.\d+)?)px/.exec(font)[1]) >= 12, `timeline labels in ${font}`);
      } finally {
        await browser.close();
      }
    });
  }
});
