// The board panel: 16 boards, live from the server's event stream, with their
// outputs and edge detection settable through the HTTP API. Served by
// tobrelio-server itself and loaded from nowhere else, under a Content
// Security Policy of 'self': no inline script or style, no framework.
(() => {
  'use strict';

  const BOARDS = 16;
  const LINES = 8;
  const WINDOW_MS = 60000;  // what a timeline shows
  const REDRAW_MS = 100;    // one pixel of a 600-pixel timeline
  const RETRY_MS = 2000;    // after a stream the browser gave up on

  const STATE_WORDS = {
    0: ['Open', 'open and answering'],
    1: ['Bad board', 'the board number was refused'],
    2: ['Not answering', 'a transfer failed (unplugged or silent); opened again once it answers'],
    3: ['Already open', 'the board is already open'],
    4: ['Too many interfaces', 'more than 16 board interfaces are attached'],
    5: ['Open failed', 'the board was found but could not be opened'],
    6: ['Not found', 'no attached board reports this number'],
  };

  // What the page knows of each board. `history` holds the line bytes from
  // the moment each took effect, null while unknown, for the timeline.
  const boards = [];
  for (let n = 0; n < BOARDS; n++) {
    boards.push({ n, data: null, history: [], ui: null, pendingLines: 0, editing: false });
  }

  const page = {
    token: readToken(document),
    status: null,   // the last answer of /api/status
    live: false,    // the event stream is connected
    onlyPresent: false,
  };

  function readToken(doc) {
    const meta = doc.querySelector('meta[name="tobrelio-token"]');
    const value = meta ? meta.getAttribute('content') || '' : '';
    // A page not served by the server (opened as a file) keeps the marker.
    return /^[\x21-\x7e]+$/.test(value) && value !== '%TOBRELIO_TOKEN%' ? value : '';
  }

  function canWrite() {
    return !!(page.status && page.status.writes && page.token);
  }

  const hex = (v) => '0x' + v.toString(16).toUpperCase().padStart(2, '0');
  const bit = (value, line) => value !== null && value !== undefined && ((value >> line) & 1) === 1;

  function linesText(value) {
    const on = [];
    for (let line = 0; line < LINES; line++) if (bit(value, line)) on.push(line);
    if (!on.length) return 'no line';
    if (on.length === 1) return 'line ' + on[0];
    return 'lines ' + on.slice(0, -1).join(', ') + ' and ' + on[on.length - 1];
  }

  // Sets an attribute only when it changes, so that observers of the page
  // see one mutation per real change.
  function setAttr(el, name, value) {
    const text = String(value);
    if (el.getAttribute(name) !== text) el.setAttribute(name, text);
  }
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs || {})) {
      if (value === true) node.setAttribute(name, '');
      else if (value !== false && value !== null && value !== undefined) node.setAttribute(name, String(value));
    }
    for (const child of children) node.append(child);
    return node;
  }

  // ---- building the page --------------------------------------------------

  function buildBoard(b) {
    const n = b.n;
    const id = (what) => `board-${n}-${what}`;
    const ui = {};

    ui.state = el('span', { class: 'state', 'data-board': n, 'data-board-state': 6, 'aria-live': 'polite' }, 'Not found');
    ui.detail = el('p', { class: 'detail' });

    ui.allOff = el('button', { type: 'button', class: 'all-off', disabled: true, 'aria-label': `Board ${n}: all outputs off` }, 'All off');
    ui.allOff.addEventListener('click', () => write(b, 'outputs', { outputs: 0 }, 0xff));
    const head = el('header', { class: 'board-head' },
      el('h2', { id: id('title') }, `Board ${n}`), ui.allOff, ui.state);

    const grid = el('div', { class: 'lines' });
    const label = (text) => el('span', { class: 'row-label', 'aria-hidden': 'true' }, text);

    ui.lamps = [];
    const inputs = el('div', { class: 'row', role: 'group', 'aria-label': `Board ${n} inputs` }, label('Inputs'));
    for (let line = 0; line < LINES; line++) {
      const lamp = el('span', {
        class: 'lamp', role: 'img', 'data-board': n, 'data-line': line, 'data-kind': 'input',
        'data-on': 'false', 'aria-label': `Board ${n} input ${line}: unknown`,
      });
      ui.lamps.push(lamp);
      inputs.append(lamp);
    }
    ui.inputsHex = el('span', { class: 'hex', 'aria-hidden': 'true' }, '');
    inputs.append(ui.inputsHex);

    ui.switches = [];
    const outputs = el('div', { class: 'row', role: 'group', 'aria-label': `Board ${n} outputs` }, label('Outputs'));
    for (let line = 0; line < LINES; line++) {
      const button = el('button', {
        type: 'button', class: 'switch', 'data-board': n, 'data-line': line, 'data-kind': 'output',
        'data-on': 'false', 'aria-pressed': 'false', 'aria-label': `Board ${n} output ${line}: unknown`, disabled: true,
      }, String(line));
      button.addEventListener('click', () => toggleOutput(b, line));
      ui.switches.push(button);
      outputs.append(button);
    }
    ui.outputsHex = el('span', { class: 'hex', 'aria-hidden': 'true' }, '');
    outputs.append(ui.outputsHex);

    ui.edgeState = el('span', {
      class: 'edge-bits', role: 'img', 'data-board': n, 'data-edge-state': '', 'aria-label': `Board ${n} edge state: unknown`,
    });
    ui.edgeBits = [];
    for (let line = 0; line < LINES; line++) {
      const cell = el('span', { class: 'edge-bit', 'data-on': 'false' });
      ui.edgeBits.push(cell);
      ui.edgeState.append(cell);
    }
    ui.edgeHex = el('span', { class: 'hex', 'aria-hidden': 'true' }, '');
    // The stream polls inputs only: reading the edge state may clear what
    // the board latched, so it is read when asked for.
    ui.edgeRead = el('button', { type: 'button', class: 'link', disabled: true, 'aria-label': `Read board ${n} edge state now` }, 'Read state');
    ui.edgeRead.addEventListener('click', () => readBoard(b));
    const edgeRow = el('div', { class: 'row' }, label('Edge state'), ui.edgeState, ui.edgeHex);

    // The edge detection setting, and a form to send another.
    ui.setting = el('span', { class: 'setting', 'data-board': n, 'data-edge-setting': '' }, '');
    ui.edgeToggle = el('button', {
      type: 'button', class: 'link', 'aria-expanded': 'false', 'aria-controls': id('edge-form'),
      'aria-label': `Change board ${n} edge detection`,
    }, 'Change');
    ui.edgeToggle.addEventListener('click', () => showEdgeForm(b, ui.edgeForm.hidden));
    const settingRow = el('div', { class: 'row' }, el('span', { class: 'row-label' }, 'Edge setting'),
      el('span', { class: 'setting-box' }, ui.setting, el('span', { class: 'actions' }, ui.edgeRead, ui.edgeToggle)));

    grid.append(inputs, outputs, edgeRow, settingRow);

    ui.maskBoxes = [];
    const maskGroup = el('div', { class: 'mask', role: 'group', 'aria-label': `Board ${n} edge mask lines` });
    for (let line = 0; line < LINES; line++) {
      const box = el('input', { type: 'checkbox', name: 'mask', value: line, 'aria-label': `Board ${n} edge mask line ${line}` });
      ui.maskBoxes.push(box);
      maskGroup.append(el('label', { class: 'mask-bit' }, box, el('span', { 'aria-hidden': 'true' }, String(line))));
    }
    ui.param = el('input', {
      type: 'number', name: 'param', min: 0, max: 255, step: 1, required: true, id: id('param'), value: 0,
    });
    ui.edgeSubmit = el('button', { type: 'submit' }, 'Set');
    ui.edgeCancel = el('button', { type: 'button', class: 'link' }, 'Cancel');
    ui.edgeCancel.addEventListener('click', () => { showEdgeForm(b, false); ui.edgeToggle.focus(); });
    ui.edgeFieldset = el('fieldset', { disabled: true },
      el('legend', {}, `Board ${n} edge detection`),
      el('span', { class: 'field-label' }, 'Mask'), maskGroup,
      el('label', { class: 'field-label', for: id('param') }, 'Parameter'), ui.param,
      el('span', { class: 'form-buttons' }, ui.edgeSubmit, ui.edgeCancel));
    ui.edgeForm = el('form', { class: 'edge-form', id: id('edge-form'), hidden: true, 'aria-label': `Board ${n} edge detection` },
      ui.edgeFieldset);
    ui.edgeForm.addEventListener('input', () => { b.editing = true; });
    ui.edgeForm.addEventListener('submit', (event) => {
      event.preventDefault();
      submitEdge(b);
    });

    ui.canvas = el('canvas', {
      class: 'timeline', 'data-board': n, 'data-timeline': '', role: 'img',
      'aria-label': `Board ${n} timeline: inputs 0 to 7 and outputs 0 to 7 over the last 60 seconds`,
    });
    ui.timeline = el('figure', { class: 'timeline-box', hidden: true },
      ui.canvas,
      el('figcaption', { class: 'axis', 'aria-hidden': 'true' },
        el('span', {}, '−60 s'), el('span', {}, '−40 s'), el('span', {}, '−20 s'), el('span', {}, 'now')));

    ui.message = el('p', { class: 'message', role: 'status' });

    ui.card = el('section', { class: 'board', 'data-board': n, 'aria-labelledby': id('title') },
      head, ui.detail, grid, ui.edgeForm, ui.timeline, ui.message);
    b.ui = ui;
    return ui.card;
  }

  // ---- showing a board ----------------------------------------------------

  function render(b) {
    const ui = b.ui;
    const data = b.data;
    const state = data ? data.state : 6;
    const open = state === 0;
    const words = STATE_WORDS[state] || [`Status ${state}`, 'the board failed with this status'];
    const known = data !== null && page.live;

    setAttr(ui.card, 'data-state', state);
    ui.card.classList.toggle('closed', !open);
    ui.card.classList.toggle('stale', !page.live);
    ui.card.hidden = page.onlyPresent && state === 6;
    setAttr(ui.state, 'data-board-state', state);
    setText(ui.state, words[0]);
    setText(ui.detail, open ? '' : words[1]);
    ui.detail.hidden = open;

    const inputs = known && open ? data.inputs : null;
    const outputs = known && open ? data.outputs : null;
    const edgeState = known && open ? data.edge_state : null;
    for (let line = 0; line < LINES; line++) {
      const lamp = ui.lamps[line];
      const on = bit(inputs, line);
      setAttr(lamp, 'data-on', on);
      lamp.classList.toggle('unknown', inputs === null);
      setAttr(lamp, 'aria-label', `Board ${b.n} input ${line}: ${inputs === null ? 'unknown' : on ? 'on' : 'off'}`);

      const button = ui.switches[line];
      const pressed = bit(outputs, line);
      setAttr(button, 'data-on', pressed);
      setAttr(button, 'aria-pressed', pressed);
      button.classList.toggle('unknown', outputs === null);
      setAttr(button, 'aria-label', `Board ${b.n} output ${line}: ${outputs === null ? 'unknown' : pressed ? 'on' : 'off'}`);
      button.disabled = outputs === null || !canWrite();
      button.classList.toggle('pending', (b.pendingLines >> line) & 1);

      setAttr(ui.edgeBits[line], 'data-on', bit(edgeState, line));
    }
    ui.allOff.disabled = outputs === null || !canWrite();
    setText(ui.inputsHex, inputs === null ? '' : hex(inputs));
    setText(ui.outputsHex, outputs === null ? '' : hex(outputs));
    setAttr(ui.edgeState, 'data-edge-state', edgeState === null ? '' : edgeState);
    ui.edgeState.classList.toggle('unknown', edgeState === null);
    setAttr(ui.edgeState, 'aria-label', edgeState === null
      ? `Board ${b.n} edge state: unknown`
      : `Board ${b.n} edge state ${hex(edgeState)} as last read: ${linesText(edgeState)}`);
    ui.edgeRead.disabled = !open || !known;
    setText(ui.edgeHex, edgeState === null ? '' : hex(edgeState));

    const setting = data ? data.edge_setting : null;
    if (setting) {
      setText(ui.setting, `mask ${hex(setting.mask)}, param ${setting.param}`);
      setAttr(ui.setting, 'title', `Mask: ${linesText(setting.mask)}`);
      setAttr(ui.setting, 'data-mask', setting.mask);
      setAttr(ui.setting, 'data-param', setting.param);
      if (!b.editing) {
        ui.maskBoxes.forEach((box, line) => { box.checked = bit(setting.mask, line); });
        ui.param.value = String(setting.param);
      }
    }
    ui.edgeFieldset.disabled = !open || !known || !canWrite();
    ui.edgeToggle.disabled = ui.edgeFieldset.disabled && ui.edgeForm.hidden;

    ui.timeline.hidden = !open;
  }

  function showEdgeForm(b, show) {
    const ui = b.ui;
    ui.edgeForm.hidden = !show;
    setAttr(ui.edgeToggle, 'aria-expanded', show);
    b.editing = false;
    render(b);
    if (show && !ui.edgeFieldset.disabled) ui.maskBoxes[0].focus();
  }

  function renderAll() {
    for (const b of boards) render(b);
  }

  function remember(b, inputs, outputs) {
    const last = b.history[b.history.length - 1];
    if (last && last.inputs === inputs && last.outputs === outputs) return;
    b.history.push({ t: performance.now(), inputs, outputs });
  }

  function isBoard(value) {
    return value && Number.isInteger(value.board) && value.board >= 0 && value.board < BOARDS &&
      Number.isInteger(value.state) && value.edge_setting && typeof value.edge_setting === 'object';
  }

  function apply(value) {
    if (!isBoard(value)) return;
    const b = boards[value.board];
    b.data = value;
    const open = value.state === 0;
    remember(b, open ? value.inputs : null, open ? value.outputs : null);
    render(b);
  }

  // ---- the event stream ---------------------------------------------------

  let source = null;
  let retry = null;
  let lost = false;

  function connect() {
    clearTimeout(retry);
    source = new EventSource('/api/events');
    source.addEventListener('open', () => {
      setLive(true);
      // After the stream was lost the server may have restarted with another
      // write token: take the page's new one.
      if (lost) {
        lost = false;
        refresh(true);
      }
    });
    source.addEventListener('board', (event) => {
      try { apply(JSON.parse(event.data)); } catch (e) { /* a malformed event changes nothing */ }
    });
    source.addEventListener('clients', (event) => {
      try { showClients(JSON.parse(event.data)); } catch (e) { /* likewise */ }
    });
    source.addEventListener('error', () => {
      lost = true;
      setLive(false);
      // The browser retries by itself unless the answer was not a stream.
      if (source.readyState === EventSource.CLOSED) {
        source.close();
        retry = setTimeout(connect, RETRY_MS);
      }
    });
  }

  function setLive(live) {
    if (page.live === live && document.getElementById('connection').dataset.connection !== 'connecting') return;
    page.live = live;
    const connection = document.getElementById('connection');
    connection.dataset.connection = live ? 'live' : 'lost';
    setText(connection, live ? 'Live' : 'Connection lost, reconnecting…');
    if (!live) for (const b of boards) remember(b, null, null);
    renderAll();
  }

  function showClients(clients) {
    if (!clients) return;
    if (Number.isInteger(clients.modbus)) setText(document.getElementById('clients-modbus'), String(clients.modbus));
    if (Number.isInteger(clients.http)) setText(document.getElementById('clients-http'), String(clients.http));
  }

  // ---- status, token and writes --------------------------------------------

  async function refresh(withToken) {
    try {
      if (withToken) {
        const answer = await fetch('/', { cache: 'no-store', credentials: 'same-origin' });
        if (answer.ok) {
          const doc = new DOMParser().parseFromString(await answer.text(), 'text/html');
          page.token = readToken(doc);
        }
      }
      const answer = await fetch('/api/status', { cache: 'no-store' });
      if (answer.ok) {
        page.status = await answer.json();
        showClients(page.status.clients);
        setText(document.getElementById('version'), String(page.status.version || ''));
      }
    } catch (e) {
      // Unreachable for now; the stream's reconnection calls again.
    }
    showNotice();
    renderAll();
  }

  function showNotice() {
    const notice = document.getElementById('notice');
    let text = '';
    if (page.status && page.status.read_only) {
      text = 'This server is read-only (--read-only): the boards can be watched here, not changed.';
    } else if (page.status && !page.status.writes) {
      text = 'Changes are switched off: the server serves this panel beyond this machine without a write token ' +
        '(--http-token-file). The boards can be watched here, not changed.';
    } else if (page.status && !page.token) {
      text = 'This page has no write token, so it cannot change the boards. Load it from the server again.';
    }
    setText(notice, text);
    notice.hidden = !text;
    document.body.classList.toggle('read-only', !canWrite());
  }

  function errorText(code, answer) {
    const why = answer && typeof answer.error === 'string' ? answer.error : `HTTP ${code}`;
    if (code === 503) return `Not done: the board is not answering (${why}).`;
    if (code === 403) return `Refused: ${why}.`;
    return `Not done: ${why}.`;
  }

  async function send(b, what, body) {
    return fetch(`/api/boards/${b.n}/${what}`, {
      method: 'PUT',
      cache: 'no-store',
      headers: { 'Content-Type': 'application/json', 'X-Tobrelio-Token': page.token },
      body: JSON.stringify(body),
    });
  }

  async function write(b, what, body, lines) {
    if (b.pendingLines & lines) return;  // the same lines are on their way already
    b.pendingLines |= lines;
    render(b);
    let ok = false;
    try {
      let answer = await send(b, what, body);
      if (answer.status === 403) {
        const before = page.token;
        await refresh(true);
        if (page.token && page.token !== before) answer = await send(b, what, body);
      }
      const result = await answer.json().catch(() => null);
      if (answer.ok && isBoard(result)) {
        ok = true;
        // The stream reports the lines too, and later values may already be
        // here: take from the answer what only it carries when the stream is
        // live.
        if (page.live && b.data) {
          b.data = { ...b.data, state: result.state, outputs: result.outputs, edge_setting: result.edge_setting };
          remember(b, b.data.state === 0 ? b.data.inputs : null, b.data.state === 0 ? b.data.outputs : null);
        } else {
          apply(result);
        }
        setText(b.ui.message, '');
      } else {
        setText(b.ui.message, errorText(answer.status, result));
      }
    } catch (e) {
      setText(b.ui.message, 'Not done: the server could not be reached.');
    } finally {
      b.pendingLines &= ~lines;
      render(b);
    }
    return ok;
  }

  // Reads the board's inputs and edge state now.
  async function readBoard(b) {
    try {
      const answer = await fetch(`/api/boards/${b.n}`, { cache: 'no-store' });
      const result = await answer.json().catch(() => null);
      if (answer.ok && isBoard(result)) {
        apply(result);
        setText(b.ui.message, '');
      } else {
        setText(b.ui.message, errorText(answer.status, result));
      }
    } catch (e) {
      setText(b.ui.message, 'Not read: the server could not be reached.');
    }
  }

  function toggleOutput(b, line) {
    if (!b.data || b.data.state !== 0 || b.data.outputs === null) return;
    const mask = 1 << line;
    write(b, 'outputs', { mask, values: bit(b.data.outputs, line) ? 0 : mask }, mask);
  }

  async function submitEdge(b) {
    const ui = b.ui;
    const param = Number(ui.param.value);
    if (!Number.isInteger(param) || param < 0 || param > 255 || ui.param.value.trim() === '') {
      setText(ui.message, 'The parameter is a whole number from 0 to 255.');
      ui.param.focus();
      return;
    }
    let mask = 0;
    ui.maskBoxes.forEach((box, line) => { if (box.checked) mask |= 1 << line; });
    if (await write(b, 'edge', { mask, param }, 0)) {
      showEdgeForm(b, false);
      ui.edgeToggle.focus();
      setText(ui.message, `Edge detection set: mask ${hex(mask)}, parameter ${param}.`);
    }
  }

  // ---- timelines ----------------------------------------------------------

  // 16 equal lanes from the top: inputs 0 to 7, then outputs 0 to 7. A high
  // line fills most of its lane, a low one is a thin line at its foot, and an
  // unknown one (board closed, stream lost) leaves it empty.
  const GUTTER = 26;
  let colors = null;

  function readColors() {
    const style = getComputedStyle(document.documentElement);
    const get = (name) => style.getPropertyValue(name).trim();
    colors = {
      background: get('--timeline-bg'), grid: get('--timeline-grid'), label: get('--timeline-label'),
      input: get('--trace-input'), inputFill: get('--trace-input-fill'),
      output: get('--trace-output'), outputFill: get('--trace-output-fill'),
    };
  }

  function drawTimeline(b, now) {
    const canvas = b.ui.canvas;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (!width || !height) return;
    const ratio = window.devicePixelRatio || 1;
    const pixelsWide = Math.round(width * ratio);
    const pixelsHigh = Math.round(height * ratio);
    if (canvas.width !== pixelsWide) canvas.width = pixelsWide;
    if (canvas.height !== pixelsHigh) canvas.height = pixelsHigh;
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);

    ctx.fillStyle = colors.background;
    ctx.fillRect(0, 0, width, height);
    const lane = height / (2 * LINES);
    const plot = width - GUTTER;
    const start = now - WINDOW_MS;
    const x = (t) => GUTTER + ((t - start) / WINDOW_MS) * plot;

    ctx.fillStyle = colors.grid;
    for (let s = 20; s < 60; s += 20) ctx.fillRect(Math.round(x(now - s * 1000)), 0, 1, height);
    ctx.fillRect(GUTTER, Math.round(LINES * lane), plot, 1);

    ctx.fillStyle = colors.label;
    ctx.font = `${Math.min(10, lane - 1)}px system-ui, sans-serif`;
    ctx.textBaseline = 'middle';
    for (let row = 0; row < 2 * LINES; row++) {
      ctx.fillText((row < LINES ? 'I' : 'O') + (row % LINES), 3, (row + 0.5) * lane);
    }

    const history = b.history;
    let first = history.length - 1;
    while (first > 0 && history[first].t > start) first--;
    for (let k = Math.max(first, 0); k < history.length; k++) {
      const entry = history[k];
      const t1 = k + 1 < history.length ? history[k + 1].t : now;
      if (t1 <= start) continue;
      const x0 = x(Math.max(entry.t, start));
      const x1 = x(t1);
      const previous = k > 0 ? history[k - 1] : null;
      for (let row = 0; row < 2 * LINES; row++) {
        const isInput = row < LINES;
        const value = isInput ? entry.inputs : entry.outputs;
        if (value === null || value === undefined) continue;
        const high = bit(value, row % LINES);
        const top = row * lane;
        if (high) {
          ctx.fillStyle = isInput ? colors.inputFill : colors.outputFill;
          ctx.fillRect(x0, top + 2, x1 - x0, lane - 4);
          ctx.fillStyle = isInput ? colors.input : colors.output;
          ctx.fillRect(x0, top + 2, x1 - x0, 1.5);
        } else {
          ctx.fillStyle = isInput ? colors.input : colors.output;
          ctx.fillRect(x0, top + lane - 3.5, x1 - x0, 1.5);
        }
        const before = previous ? (isInput ? previous.inputs : previous.outputs) : null;
        if (before !== null && before !== undefined && bit(before, row % LINES) !== high && entry.t > start) {
          ctx.fillStyle = isInput ? colors.input : colors.output;
          ctx.fillRect(x0 - 0.5, top + 2, 1.5, lane - 4);
        }
      }
    }
  }

  function prune(b, now) {
    const start = now - WINDOW_MS;
    let drop = 0;
    while (drop + 1 < b.history.length && b.history[drop + 1].t <= start) drop++;
    if (drop) b.history.splice(0, drop);
  }

  function redraw() {
    if (document.hidden) return;
    if (!colors) readColors();
    const now = performance.now();
    for (const b of boards) {
      prune(b, now);
      if (!b.ui.timeline.hidden && !b.ui.card.hidden) drawTimeline(b, now);
    }
  }

  // ---- start ---------------------------------------------------------------

  function start() {
    const main = document.getElementById('boards');
    for (const b of boards) main.append(buildBoard(b));
    const only = document.getElementById('only-present');
    only.addEventListener('change', () => {
      page.onlyPresent = only.checked;
      renderAll();
    });
    page.onlyPresent = only.checked;
    window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => { colors = null; });
    showNotice();
    renderAll();
    refresh(false);
    connect();
    setInterval(redraw, REDRAW_MS);
  }

  start();
})();
