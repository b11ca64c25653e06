// The board panel: 16 boards, live from the server's event stream, with their
// outputs, edge detection and line names settable through the HTTP API.
// Served by tobrelio-server itself and loaded from nowhere else, under a
// Content Security Policy of 'self': no inline script or style, no framework.
(() => {
  'use strict';

  const BOARDS = 16;
  const LINES = 8;
  const WINDOW_MS = 60000;  // what a timeline shows
  const REDRAW_MS = 100;    // one pixel of a 600-pixel timeline
  const RETRY_MS = 2000;    // after a stream the browser gave up on
  const RETRY_MAX_MS = 10000;  // the longest wait between two tries
  const NAME_MAX = 64;
  const SHOW_ABSENT_KEY = 'tobrelio-panel.show-absent';

  const STATE_WORDS = {
    0: ['Open', 'open and answering'],
    1: ['Bad board', 'the board number was refused'],
    2: ['Not answering', 'a transfer failed (unplugged or silent); opened again once it answers'],
    3: ['Already open', 'the board is already open'],
    4: ['Too many interfaces', 'more than 16 board interfaces are attached'],
    5: ['Open failed', 'the board was found but could not be opened'],
    6: ['Not found', 'no attached board reports this number'],
  };
  const KINDS = [['input', 'inputs', 'Input'], ['output', 'outputs', 'Output']];

  // What the page knows of each board. `history` holds the line bytes from
  // the moment each took effect, null while unknown, for the timeline.
  // `data` is the board's last object from the server; it says nothing of
  // the board while the stream is down.
  const boards = [];
  for (let n = 0; n < BOARDS; n++) {
    boards.push({
      n, data: null, history: [], ui: null, pending: new Array(LINES).fill(0), queue: Promise.resolve(),
      editing: false, message: null, seenOpen: false, edgeReadAt: null, sinceOpen: false,
    });
  }

  const page = {
    token: readToken(document),
    status: null,       // the last answer of /api/status
    live: false,        // the event stream is connected
    // Why the stream is down: 'connecting', 'unreachable', 'refused'
    // (with the server's own words in `why`) or 'login'.
    down: 'connecting',
    why: '',
    showAbsent: readShowAbsent(),
  };

  function readToken(doc) {
    const meta = doc.querySelector('meta[name="tobrelio-token"]');
    const value = meta ? meta.getAttribute('content') || '' : '';
    // A page not served by the server (opened as a file) keeps the marker.
    return /^[\x21-\x7e]+$/.test(value) && value !== '%TOBRELIO_TOKEN%' ? value : '';
  }

  // The one thing the page remembers across visits. Storage may be refused
  // (a private window, a policy): the page then starts with the default.
  function readShowAbsent() {
    try { return window.localStorage.getItem(SHOW_ABSENT_KEY) === 'true'; } catch (e) { return false; }
  }
  function storeShowAbsent(value) {
    try { window.localStorage.setItem(SHOW_ABSENT_KEY, String(value)); } catch (e) { /* kept for this visit */ }
  }

  // With a token file the server asks for a login, and the session cookie,
  // which the page never sees, carries the right to write.
  const loginMode = () => !!(page.status && page.status.login_required);
  function canWrite() {
    if (!page.status || !page.status.writes) return false;
    return loginMode() ? !!page.status.logged_in : !!page.token;
  }

  const hex = (v) => '0x' + v.toString(16).toUpperCase().padStart(2, '0');
  const bit = (value, line) => value !== null && value !== undefined && ((value >> line) & 1) === 1;
  const clock = () => new Date().toTimeString().slice(0, 8);

  function linesText(value) {
    const on = [];
    for (let line = 0; line < LINES; line++) if (bit(value, line)) on.push(line);
    if (!on.length) return 'no line';
    if (on.length === 1) return 'line ' + on[0];
    return 'lines ' + on.slice(0, -1).join(', ') + ' and ' + on[on.length - 1];
  }

  function ageText(ms) {
    const s = Math.max(0, Math.floor(ms / 1000));
    if (s < 60) return `${s} s`;
    const m = Math.floor(s / 60);
    if (m < 60) return `${m} min ${s % 60} s`;
    return `${Math.floor(m / 60)} h ${m % 60} min`;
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

  // The name of a line, or null.
  function lineName(b, kind, line) {
    const labels = b.data && b.data.labels;
    const names = labels && Array.isArray(labels[kind + 's']) ? labels[kind + 's'] : null;
    const name = names ? names[line] : null;
    return typeof name === 'string' && name ? name : null;
  }

  // ---- messages ------------------------------------------------------------

  // A card's message describes a state of things; `holds(b)` says whether
  // that state is still there, and the message goes once it is not.
  function say(b, text, holds) {
    b.message = text ? { text, holds } : null;
    render(b);
  }

  // What a failure was seen in: it says no more once the board, the stream
  // or the right to write has changed.
  function situation(b) {
    const now = () => [page.live, b.data ? b.data.state : null, canWrite()].join();
    const then = now();
    return () => now() === then;
  }

  // For a message about a change the stream is still to report: it holds
  // until `test` has held once, and then while it still does.
  function onceShown(test) {
    let seen = false;
    return (b) => {
      if (test(b)) seen = true;
      else if (seen) return false;
      return true;
    };
  }

  // ---- building the page --------------------------------------------------

  function buildBoard(b) {
    const n = b.n;
    const id = (what) => `board-${n}-${what}`;
    const ui = {};

    ui.state = el('span', { class: 'state', 'data-board': n, 'data-board-state': '', 'aria-live': 'polite' }, 'Unknown');
    ui.detail = el('p', { class: 'detail' });

    ui.allOff = el('button', { type: 'button', class: 'all-off', disabled: true, 'aria-label': `Board ${n}: all outputs off` }, 'All off');
    ui.allOff.addEventListener('click', () => write(b, 'outputs', () => ({ outputs: 0 }), 0xff));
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

    // Indicators of what was last read, not boxes to tick: no border, no
    // pointer, and the words beside them say when.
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
    const edgeRow = el('div', { class: 'row' }, label('Edge state'), ui.edgeState, ui.edgeHex);
    ui.edgeAge = el('span', { class: 'edge-age', 'data-board': n, 'data-edge-age': '' }, '');

    // Reading the edge state may clear what the board latched: the stream
    // never reads it, and this button says so.
    ui.edgeRead = el('button', {
      type: 'button', class: 'link', disabled: true, 'aria-label': `Read board ${n} edge state now`,
      'aria-describedby': 'edge-help-latch', title: 'Reads the edge state from the board; this may clear what it latched',
    }, 'Read state');
    ui.edgeRead.addEventListener('click', () => readEdgeState(b));

    ui.setting = el('span', { class: 'setting', 'data-board': n, 'data-edge-setting': '' }, '');
    ui.edgeToggle = el('button', {
      type: 'button', class: 'link', 'aria-expanded': 'false', 'aria-controls': id('edge-form'),
      'aria-label': `Change board ${n} edge detection`,
    }, 'Change');
    ui.edgeToggle.addEventListener('click', () => showEdgeForm(b, ui.edgeForm.hidden));
    ui.namesToggle = el('button', {
      type: 'button', class: 'link', 'aria-expanded': 'false', 'aria-controls': id('names-form'),
      'aria-label': `Name board ${n} lines`,
    }, 'Names');
    ui.namesToggle.addEventListener('click', () => showNamesForm(b, ui.namesForm.hidden));
    const settingRow = el('div', { class: 'row' }, el('span', { class: 'row-label' }, 'Edge setting'),
      el('span', { class: 'setting-box' }, ui.setting, ui.edgeAge));
    ui.actions = el('div', { class: 'actions' }, ui.edgeRead, ui.edgeToggle, ui.namesToggle);

    grid.append(inputs, outputs, edgeRow, settingRow);

    ui.names = el('ul', { class: 'names', 'aria-label': `Board ${n} line names` });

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

    // One text field per line; an empty one takes the name away.
    ui.nameFields = {};
    const nameRows = [];
    for (const [kind, , title] of KINDS) {
      ui.nameFields[kind] = [];
      for (let line = 0; line < LINES; line++) {
        const field = el('input', {
          type: 'text', id: id(`name-${kind}-${line}`), maxlength: NAME_MAX, autocomplete: 'off', spellcheck: 'false',
          'data-board': n, 'data-kind': kind, 'data-line': line, 'data-name-field': '',
        });
        ui.nameFields[kind].push(field);
        nameRows.push(el('label', { class: 'field-label', for: field.id }, `${title} ${line}`), field);
      }
    }
    ui.namesSave = el('button', { type: 'submit' }, 'Save');
    ui.namesCancel = el('button', { type: 'button', class: 'link' }, 'Cancel');
    ui.namesCancel.addEventListener('click', () => { showNamesForm(b, false); ui.namesToggle.focus(); });
    ui.namesFieldset = el('fieldset', { disabled: true },
      el('legend', {}, `Board ${n} line names`),
      ...nameRows,
      el('span', { class: 'form-buttons' }, ui.namesSave, ui.namesCancel));
    ui.namesForm = el('form', { class: 'names-form', id: id('names-form'), hidden: true, 'aria-label': `Board ${n} line names` },
      ui.namesFieldset);
    ui.namesForm.addEventListener('submit', (event) => {
      event.preventDefault();
      submitNames(b);
    });

    ui.canvas = el('canvas', {
      class: 'timeline', 'data-board': n, 'data-timeline': '', role: 'img',
      'aria-label': `Board ${n} timeline: inputs 0 to 7 and outputs 0 to 7 over the last 60 seconds`,
    });
    const swatch = (kind) => el('span', { class: `swatch ${kind}`, 'aria-hidden': 'true' });
    ui.timeline = el('figure', { class: 'timeline-box', hidden: true },
      ui.canvas,
      el('div', { class: 'axis', 'aria-hidden': 'true' },
        el('span', {}, '−60 s'), el('span', {}, '−40 s'), el('span', {}, '−20 s'), el('span', {}, 'now')),
      el('figcaption', { class: 'legend' },
        el('span', {}, swatch('input'), 'I0–I7: input on'),
        el('span', {}, swatch('output'), 'O0–O7: output on'),
        el('span', {}, swatch('low'), 'thin line: off'),
        el('span', {}, swatch('none'), 'empty: unknown')));

    ui.message = el('p', { class: 'message', role: 'status', 'data-board': n, 'data-message': '' });

    ui.card = el('section', { class: 'board', 'data-board': n, 'aria-labelledby': id('title') },
      head, ui.detail, grid, ui.actions, ui.names, ui.edgeForm, ui.namesForm, ui.timeline, ui.message);
    b.ui = ui;
    return ui.card;
  }

  // ---- showing a board ----------------------------------------------------

  function streamWords() {
    switch (page.down) {
      case 'connecting': return 'connecting to the server';
      case 'unreachable': return 'the server cannot be reached';
      case 'login': return 'the server shows the boards after a login only';
      default: return `the server refused the event stream: ${page.why}`;
    }
  }

  function anyFound() {
    return boards.some((b) => b.data && b.data.state !== 6);
  }

  function render(b) {
    const ui = b.ui;
    const data = b.data;
    // A stream just opened has not told of this board yet.
    const known = data !== null && page.live && b.sinceOpen;
    const state = known ? data.state : null;
    const open = state === 0;
    const words = state === null ? ['Unknown', `Unknown: ${streamWords()}.`]
      : STATE_WORDS[state] || [`Status ${state}`, 'the board failed with this status'];

    setAttr(ui.card, 'data-state', state === null ? '' : state);
    ui.card.classList.toggle('closed', !open);
    ui.card.classList.toggle('stale', !known);
    // What was last known decides: a board is not shown as found while the
    // stream is down, nor hidden as absent when it may not be.
    ui.card.hidden = !page.showAbsent && data !== null && data.state === 6 && anyFound();
    setAttr(ui.state, 'data-board-state', state === null ? '' : state);
    setText(ui.state, words[0]);
    setText(ui.detail, open ? '' : words[1]);
    ui.detail.hidden = open;

    const inputs = open ? data.inputs : null;
    const outputs = open ? data.outputs : null;
    const edgeState = open ? data.edge_state : null;
    const writable = canWrite();
    for (let line = 0; line < LINES; line++) {
      const lamp = ui.lamps[line];
      const on = bit(inputs, line);
      const inName = lineName(b, 'input', line);
      setAttr(lamp, 'data-on', on);
      lamp.classList.toggle('unknown', inputs === null);
      setAttr(lamp, 'aria-label', `Board ${b.n} input ${line}${inName ? `, ${inName}` : ''}: ${inputs === null ? 'unknown' : on ? 'on' : 'off'}`);
      setAttr(lamp, 'title', inName ? `Input ${line}: ${inName}` : `Input ${line}`);

      const button = ui.switches[line];
      const pressed = bit(outputs, line);
      const outName = lineName(b, 'output', line);
      setAttr(button, 'data-on', pressed);
      setAttr(button, 'aria-pressed', pressed);
      button.classList.toggle('unknown', outputs === null);
      setAttr(button, 'aria-label', `Board ${b.n} output ${line}${outName ? `, ${outName}` : ''}: ${outputs === null ? 'unknown' : pressed ? 'on' : 'off'}`);
      setAttr(button, 'title', outName ? `Output ${line}: ${outName}` : `Output ${line}`);
      button.disabled = outputs === null || !writable;
      button.classList.toggle('pending', b.pending[line] > 0);

      setAttr(ui.edgeBits[line], 'data-on', bit(edgeState, line));
    }
    ui.allOff.disabled = outputs === null || !writable;
    setText(ui.inputsHex, inputs === null ? '' : hex(inputs));
    setText(ui.outputsHex, outputs === null ? '' : hex(outputs));
    const edgeKnown = edgeState !== null && edgeState !== undefined;
    setAttr(ui.edgeState, 'data-edge-state', edgeKnown ? edgeState : '');
    ui.edgeState.classList.toggle('unknown', !edgeKnown);
    setAttr(ui.edgeState, 'aria-label', !edgeKnown
      ? `Board ${b.n} edge state: ${open ? 'not read since the board was opened' : 'unknown'}`
      : `Board ${b.n} edge state ${hex(edgeState)} as last read: ${linesText(edgeState)}`);
    setText(ui.edgeHex, edgeKnown ? hex(edgeState) : '');
    ui.edgeRead.disabled = !open || !writable;
    renderAge(b);

    const setting = known ? data.edge_setting : null;
    if (!setting) {
      setText(ui.setting, 'unknown');
      setAttr(ui.setting, 'title', '');
    } else {
      setText(ui.setting, `mask ${hex(setting.mask)}, param ${setting.param}`);
      setAttr(ui.setting, 'title', `Mask: ${linesText(setting.mask)}`);
      setAttr(ui.setting, 'data-mask', setting.mask);
      setAttr(ui.setting, 'data-param', setting.param);
      if (!b.editing) {
        ui.maskBoxes.forEach((box, line) => { box.checked = bit(setting.mask, line); });
        ui.param.value = String(setting.param);
      }
    }
    ui.edgeFieldset.disabled = !open || !writable;
    ui.edgeToggle.disabled = ui.edgeFieldset.disabled && ui.edgeForm.hidden;

    renderNames(b, writable && known);

    ui.timeline.hidden = !open;

    if (b.message && b.message.holds && !b.message.holds(b)) b.message = null;
    setText(ui.message, b.message ? b.message.text : '');
    ui.message.hidden = !b.message;
  }

  // How long ago the edge state was read, as the server counts it.
  function renderAge(b) {
    const ui = b.ui;
    const open = page.live && b.data && b.data.state === 0;
    let text = '';
    if (open && b.edgeReadAt !== null) text = `state read ${ageText(performance.now() - b.edgeReadAt)} ago`;
    else if (open && b.data.edge_state === null) text = 'state not read yet';
    setText(ui.edgeAge, text);
  }

  function renderNames(b, writable) {
    const ui = b.ui;
    const items = [];
    for (const [kind, , title] of KINDS) {
      for (let line = 0; line < LINES; line++) {
        const name = lineName(b, kind, line);
        if (name) items.push([`${title[0]}${line}`, `${title} ${line}`, name]);
      }
    }
    const key = JSON.stringify(items);
    if (ui.names.dataset.shown !== key) {
      ui.names.dataset.shown = key;
      ui.names.replaceChildren(...items.map(([short, long, name]) =>
        el('li', {}, el('abbr', { title: long }, short), ' ', name)));
    }
    ui.names.hidden = !items.length || !b.data || b.data.state === 6;
    ui.namesFieldset.disabled = !writable;
    ui.namesToggle.disabled = !writable && ui.namesForm.hidden;
  }

  function showEdgeForm(b, show) {
    const ui = b.ui;
    ui.edgeForm.hidden = !show;
    setAttr(ui.edgeToggle, 'aria-expanded', show);
    b.editing = false;
    render(b);
    if (show && !ui.edgeFieldset.disabled) ui.maskBoxes[0].focus();
  }

  function showNamesForm(b, show) {
    const ui = b.ui;
    ui.namesForm.hidden = !show;
    setAttr(ui.namesToggle, 'aria-expanded', show);
    if (show) {
      for (const [kind] of KINDS) {
        ui.nameFields[kind].forEach((field, line) => { field.value = lineName(b, kind, line) || ''; });
      }
    }
    render(b);
    if (show && !ui.namesFieldset.disabled) ui.nameFields.input[0].focus();
  }

  function renderAll() {
    for (const b of boards) render(b);
    renderFilter();
  }

  function renderFilter() {
    const box = document.getElementById('show-absent');
    const text = document.getElementById('show-absent-text');
    const absent = boards.filter((b) => b.data && b.data.state === 6).length;
    const found = anyFound();
    box.checked = page.showAbsent;
    box.disabled = !found;
    setText(text, found ? `Show the ${absent} boards not found` : 'Show the boards not found (no board is found: all are shown)');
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

  // A board's object from the server, by the stream or an answer. `fromStream`
  // says that the stream saw the change as it happened.
  function apply(value, fromStream) {
    if (!isBoard(value)) return;
    const b = boards[value.board];
    // The stream's first event of a board is how it is, not a change seen.
    const before = !fromStream || b.sinceOpen ? b.data : null;
    if (fromStream) b.sinceOpen = true;
    b.data = value;
    const open = value.state === 0;
    if (Number.isInteger(value.edge_state_age_ms)) b.edgeReadAt = performance.now() - value.edge_state_age_ms;
    else if (value.edge_state === null || !open) b.edgeReadAt = null;
    // A board the stream sees open after it was not was opened by the
    // server, which switches every board it opens to all outputs off.
    if (fromStream && open && before && before.state !== 0 && page.live) {
      const again = b.seenOpen;
      say(b, `${again ? 'Opened again' : 'Found and opened'} at ${clock()}: the server switched all its outputs off` +
        `${again ? '; lines that were on must be switched on again' : ''}.`,
      (x) => page.live && x.data && x.data.state === 0 && x.data.outputs === 0);
    }
    if (open) b.seenOpen = true;
    remember(b, open ? value.inputs : null, open ? value.outputs : null);
    render(b);
    if (!before || before.state !== value.state) renderAll();
  }

  // ---- the event stream ---------------------------------------------------

  let source = null;
  let retry = null;
  let lost = false;
  let retryMs = RETRY_MS;

  function connect() {
    clearTimeout(retry);
    if (source) source.close();
    source = new EventSource('/api/events');
    source.addEventListener('open', () => {
      retryMs = RETRY_MS;
      for (const b of boards) b.sinceOpen = false;
      setLive(true);
      // After the stream was lost the server may have restarted with another
      // write token or have forgotten the session: ask again.
      if (lost) {
        lost = false;
        refresh(true);
      }
    });
    source.addEventListener('board', (event) => {
      let value = null;
      try { value = JSON.parse(event.data); } catch (e) { /* a malformed event changes nothing */ }
      apply(value, true);
    });
    source.addEventListener('clients', (event) => {
      try { showClients(JSON.parse(event.data)); } catch (e) { /* likewise */ }
    });
    source.addEventListener('error', () => {
      lost = true;
      // The browser retries by itself after a lost connection; an answer
      // that was not a stream ends the source, and the page asks why.
      if (source.readyState === EventSource.CLOSED) {
        source.close();
        whyRefused();
      } else {
        setLive(false, 'unreachable');
      }
    });
  }

  // The event stream's refusal as the server words it (503 with too many
  // streams, 401 without a login), which EventSource does not tell.
  async function whyRefused() {
    const stop = new AbortController();
    let down = 'unreachable';
    let why = '';
    let wait = retryMs;
    try {
      const answer = await fetch('/api/events', { cache: 'no-store', signal: stop.signal, headers: { Accept: 'text/event-stream' } });
      if (answer.ok) {
        // The stream is served again: this was only a way to ask.
        stop.abort();
        down = page.live ? '' : page.down;
        why = page.why;
        wait = Math.max(250, retryMs / 4);
      } else {
        const result = await answer.json().catch(() => null);
        down = answer.status === 401 ? 'login' : 'refused';
        why = result && typeof result.error === 'string' ? result.error : `HTTP ${answer.status}`;
        const after = Number(answer.headers.get('Retry-After'));
        if (Number.isFinite(after) && after > 0) wait = Math.min(after * 1000, RETRY_MAX_MS);
      }
    } catch (e) {
      // Unreachable.
    }
    if (down) setLive(false, down, why);
    retryMs = Math.min(retryMs * 2, RETRY_MAX_MS);
    if (down === 'login') {
      refresh(false);
      return;  // the login connects again
    }
    retry = setTimeout(connect, wait);
  }

  function setLive(live, down, why) {
    page.live = live;
    page.down = live ? '' : down || 'unreachable';
    page.why = live ? '' : why || '';
    const connection = document.getElementById('connection');
    const state = live ? 'live' : page.down === 'connecting' ? 'connecting' : 'lost';
    setAttr(connection, 'data-connection', state);
    setAttr(connection, 'data-reason', page.down);
    const text = live ? 'Live' : page.down === 'connecting' ? 'Connecting…'
      : `Not live: ${streamWords()}. The boards' state is unknown${page.down === 'login' ? '.' : '; trying again…'}`;
    setText(connection, text);
    if (!live) for (const b of boards) remember(b, null, null);
    renderAll();
  }

  function showClients(clients) {
    if (!clients) return;
    if (Number.isInteger(clients.modbus)) setText(document.getElementById('clients-modbus'), String(clients.modbus));
    if (Number.isInteger(clients.http)) setText(document.getElementById('clients-http'), String(clients.http));
  }

  // ---- status, login and writes -------------------------------------------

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
    const status = page.status;
    let text = '';
    if (status && status.read_only) {
      text = 'This server is read-only (--read-only): the boards can be watched here, not changed.';
    } else if (status && !status.writes) {
      text = 'Changes are switched off: the server serves this panel beyond this machine without a write token ' +
        '(--http-token-file). The boards can be watched here, not changed.';
    } else if (status && !loginMode() && !page.token) {
      text = 'This page has no write token, so it cannot change the boards. Load it from the server again.';
    }
    setText(notice, text);
    notice.hidden = !text;

    const login = document.getElementById('login');
    const wanted = !!(status && status.login_required && !status.logged_in && (status.writes || status.reads_need_login));
    if (login.hidden === wanted) {
      login.hidden = !wanted;
      if (!wanted) setText(document.getElementById('login-message'), '');
    }
    document.getElementById('logout').hidden = !(status && status.login_required && status.logged_in);
    document.body.classList.toggle('read-only', !canWrite());
  }

  async function logIn(event) {
    event.preventDefault();
    const field = document.getElementById('login-token');
    const message = document.getElementById('login-message');
    // The token goes to the server once and is kept nowhere: the field is
    // emptied whatever the answer.
    const token = field.value;
    field.value = '';
    if (!token) {
      setText(message, 'Enter the write token.');
      field.focus();
      return;
    }
    setText(message, 'Logging in…');
    try {
      const answer = await fetch('/api/login', {
        method: 'POST', cache: 'no-store', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ token }),
      });
      if (answer.ok) {
        setText(message, '');
        await refresh(false);
        if (page.down === 'login') connect();
        return;
      }
      const result = await answer.json().catch(() => null);
      const why = result && typeof result.error === 'string' ? result.error : `HTTP ${answer.status}`;
      if (answer.status === 429) {
        const after = answer.headers.get('Retry-After');
        setText(message, `Too many wrong tokens from this address: try again${after ? ` in ${after} s` : ' later'} (${why}).`);
      } else if (answer.status === 401) {
        setText(message, `Not logged in: ${why}.`);
      } else {
        setText(message, `Not logged in: ${why}.`);
      }
    } catch (e) {
      setText(message, 'Not logged in: the server could not be reached.');
    }
    field.focus();
  }

  async function logOut() {
    try {
      await fetch('/api/logout', { method: 'POST', cache: 'no-store' });
    } catch (e) {
      // The status below tells whether the session is still there.
    }
    await refresh(false);
    if (!document.getElementById('login').hidden) document.getElementById('login-token').focus();
  }

  function errorText(code, answer) {
    const why = answer && typeof answer.error === 'string' ? answer.error : `HTTP ${code}`;
    if (code === 503) return `Not done: the board is not answering (${why}).`;
    if (code === 401 || code === 403) return `Refused: ${why}.`;
    return `Not done: ${why}.`;
  }

  function writeHeaders() {
    const headers = { 'Content-Type': 'application/json' };
    if (!loginMode() && page.token) headers['X-Tobrelio-Token'] = page.token;
    return headers;
  }

  function request(method, path, body) {
    return fetch(path, { method, cache: 'no-store', headers: writeHeaders(), body: JSON.stringify(body) });
  }

  // Sends a write as the page's right to write stands now; a refusal may
  // mean a restarted server (a new token in its page) or an ended session.
  async function authorised(method, path, body) {
    let answer = await request(method, path, body);
    if (answer.status === 401 || answer.status === 403) {
      const before = page.token;
      const wasLoggedIn = !!(page.status && page.status.logged_in);
      await refresh(!loginMode());
      const retryWith = loginMode() ? false : page.token && page.token !== before;
      if (retryWith) answer = await request(method, path, body);
      else if (loginMode() && wasLoggedIn && !page.status.logged_in) {
        setText(document.getElementById('login-message'), 'The session has ended: log in again to change the boards.');
      }
    }
    return answer;
  }

  // A board's writes go one after the other, each built when its turn comes
  // from the lines as they are then: a click is never lost because another
  // is on its way. Resolves to the board's object as answered, or null.
  function write(b, what, makeBody, lines, method = 'PUT') {
    for (let line = 0; line < LINES; line++) if ((lines >> line) & 1) b.pending[line]++;
    render(b);
    const run = async () => {
      const body = makeBody();
      if (!body) return null;
      try {
        const answer = await authorised(method, `/api/boards/${b.n}/${what}`, body);
        const result = await answer.json().catch(() => null);
        if (answer.ok && isBoard(result)) {
          // A live stream reports every change of the board in the order it
          // happened, and an answer can be older than what it has reported
          // since (the board failed after the write): only a page without
          // the stream takes the answer as the board's state.
          if (!page.live) apply(result, false);
          // Whatever the card said was about before this.
          b.message = null;
          return result;
        }
        say(b, errorText(answer.status, result), situation(b));
      } catch (e) {
        say(b, 'Not done: the server could not be reached.', situation(b));
      }
      return null;
    };
    const done = b.queue.then(run).finally(() => {
      for (let line = 0; line < LINES; line++) if ((lines >> line) & 1) b.pending[line]--;
      render(b);
    });
    b.queue = done.catch(() => null);
    return done;
  }

  function toggleOutput(b, line) {
    const mask = 1 << line;
    write(b, 'outputs', () => {
      if (!b.data || b.data.state !== 0 || b.data.outputs === null) return null;
      return { mask, values: bit(b.data.outputs, line) ? 0 : mask };
    }, mask);
  }

  async function readEdgeState(b) {
    const result = await write(b, 'edge-state', () => ({}), 0, 'POST');
    if (result && result.state === 0 && Number.isInteger(result.edge_state)) {
      const value = result.edge_state;
      const shown = onceShown((x) => x.data.edge_state === value);
      say(b, `Edge state read at ${clock()}: ${linesText(value)}. Reading it may have cleared what the board latched.`,
        (x) => page.live && x.data && x.data.state === 0 && shown(x));
    }
  }

  async function submitEdge(b) {
    const ui = b.ui;
    const param = Number(ui.param.value);
    if (!Number.isInteger(param) || param < 0 || param > 255 || ui.param.value.trim() === '') {
      say(b, 'The parameter is a whole number from 0 to 255.', () => !ui.edgeForm.hidden);
      ui.param.focus();
      return;
    }
    let mask = 0;
    ui.maskBoxes.forEach((box, line) => { if (box.checked) mask |= 1 << line; });
    if (await write(b, 'edge', () => ({ mask, param }), 0)) {
      showEdgeForm(b, false);
      ui.edgeToggle.focus();
      say(b, `Edge detection set: mask ${hex(mask)}, parameter ${param}.`, onceShown((x) =>
        x.data && x.data.edge_setting && x.data.edge_setting.mask === mask && x.data.edge_setting.param === param));
    }
  }

  // ---- line names ---------------------------------------------------------

  // Control characters, which the server refuses in a name.
  const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

  function applyLabels(labels) {
    for (const b of boards) {
      if (!b.data) continue;
      const names = { inputs: new Array(LINES).fill(null), outputs: new Array(LINES).fill(null) };
      for (const [kind, plural] of KINDS) {
        for (let line = 0; line < LINES; line++) {
          const name = labels[`${b.n}.${kind}.${line}`];
          if (typeof name === 'string') names[plural][line] = name;
        }
      }
      b.data = { ...b.data, labels: names };
      render(b);
    }
  }

  async function submitNames(b) {
    const ui = b.ui;
    const mine = {};
    for (const [kind, , title] of KINDS) {
      for (let line = 0; line < LINES; line++) {
        const field = ui.nameFields[kind][line];
        const name = field.value.trim();
        if (CONTROL.test(name)) {
          say(b, `${title} ${line}: a name has no control characters.`, () => !ui.namesForm.hidden);
          field.focus();
          return;
        }
        if (name) mine[`${b.n}.${kind}.${line}`] = name;
      }
    }
    ui.namesSave.disabled = true;
    try {
      // The server replaces every name at once: the other boards' names are
      // sent as it has them now.
      const current = await fetch('/api/labels', { cache: 'no-store' });
      const known = await current.json().catch(() => null);
      if (!current.ok || !known || typeof known.labels !== 'object' || known.labels === null) {
        say(b, errorText(current.status, known), situation(b));
        return;
      }
      const labels = {};
      for (const [key, name] of Object.entries(known.labels)) {
        if (!key.startsWith(`${b.n}.`)) labels[key] = name;
      }
      Object.assign(labels, mine);
      const answer = await authorised('PUT', '/api/labels', { labels });
      const result = await answer.json().catch(() => null);
      if (answer.ok && result && result.labels && typeof result.labels === 'object') {
        applyLabels(result.labels);
        showNamesForm(b, false);
        ui.namesToggle.focus();
        const saved = JSON.stringify(b.data && b.data.labels);
        say(b, `Names saved at ${clock()}.`, (x) => JSON.stringify(x.data && x.data.labels) === saved);
      } else {
        say(b, errorText(answer.status, result), () => !ui.namesForm.hidden);
      }
    } catch (e) {
      say(b, 'Not saved: the server could not be reached.', situation(b));
    } finally {
      ui.namesSave.disabled = false;
    }
  }

  // ---- timelines ----------------------------------------------------------

  // 16 equal lanes from the top: inputs 0 to 7, then outputs 0 to 7. A high
  // line fills most of its lane, a low one is a thin line at its foot, and an
  // unknown one (board closed, stream lost) leaves it empty.
  const GUTTER = 28;
  const LABEL_PX = 12;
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
    ctx.font = `${LABEL_PX}px system-ui, sans-serif`;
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
      renderAge(b);
    }
  }

  // ---- start ---------------------------------------------------------------

  function start() {
    const main = document.getElementById('boards');
    for (const b of boards) main.append(buildBoard(b));
    const showAbsent = document.getElementById('show-absent');
    showAbsent.addEventListener('change', () => {
      page.showAbsent = showAbsent.checked;
      storeShowAbsent(page.showAbsent);
      renderAll();
    });
    document.getElementById('login').addEventListener('submit', logIn);
    document.getElementById('logout').addEventListener('click', logOut);
    window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => { colors = null; });
    setLive(false, 'connecting');
    showNotice();
    refresh(false);
    connect();
    setInterval(redraw, REDRAW_MS);
  }

  start();
})();
