// Debian's Chromium under Playwright for the browser tests: a fresh profile
// each time, nothing of the network beyond what a page asks for, and no
// browser download (playwright-core has none).
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.TOBRELIO_CHROMIUM || '/usr/bin/chromium';
const ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run',
];
// Every Playwright action and wait: a bound for a fault, not a measure of
// speed. A page that starts and connects takes seconds on a loaded
// two-processor machine.
const ACTION_MS = 15000;

// Resolves to { context, page, close() } with the page not yet navigated.
// `hasTouch` makes a touch screen the primary pointer, (pointer: coarse).
async function openBrowser({ viewport = { width: 1280, height: 900 }, colorScheme = 'light', hasTouch = false } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tobrelio-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM, args: ARGS, headless: true, viewport, colorScheme, hasTouch, timeout: 30000,
    });
  } catch (error) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw error;
  }
  context.setDefaultTimeout(ACTION_MS);
  context.setDefaultNavigationTimeout(ACTION_MS * 2);
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  // What the page's Content Security Policy refused, and resources that failed.
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });

  // Bounded: a browser that hangs is left to Playwright, which kills the
  // browsers it launched when the test process ends.
  async function close() {
    let timer;
    await Promise.race([
      context.close().catch(() => {}),
      new Promise((resolve) => { timer = setTimeout(resolve, 10000); }),
    ]);
    clearTimeout(timer);
    fs.rmSync(profile, { recursive: true, force: true });
  }
  return { context, page, errors, close };
}

// The lines of one kind of a board as the page shows them: a byte, bit n
// for line n, from the elements' data-on.
async function shownByte(page, board, kind) {
  return page.evaluate(([b, k]) => {
    let value = 0;
    for (const el of document.querySelectorAll(`[data-board="${b}"][data-kind="${k}"]`)) {
      if (el.dataset.on === 'true') value |= 1 << Number(el.dataset.line);
    }
    return value;
  }, [board, kind]);
}

module.exports = { openBrowser, shownByte };
