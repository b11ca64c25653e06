// The server's OpenAPI document (server/http/assets/openapi.json): valid,
// served as it is in the tree, its examples true to its schemas, and every
// example request answered as the document says. Run from the repository
// root, after `npm ci`:
//
//   TOBRELIO_SERVER=build/native/server/tobrelio-server node --test --test-concurrency=1 \
//     server/tests/browser/panel.test.js server/tests/browser/security.test.js server/tests/browser/openapi.test.js
//
// The document pairs examples by name: a request example (a board number or
// a body) is answered by the response example of the same name, and the
// board number example `open` is where the body examples are sent. Three
// response examples name conditions rather than requests: `refused` (the
// write without its token), `wrong host` (a Host the server is not
// reached by) and `other site` (another site's Origin). A response without
// content (204) is the answer of a request with no example of its own.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const Ajv = require('ajv');
const { startServer, request, readEvents } = require('./server');

const DOCUMENT = path.join(__dirname, '..', '..', 'http', 'assets', 'openapi.json');
const doc = JSON.parse(fs.readFileSync(DOCUMENT, 'utf8'));
const METHODS = ['get', 'put', 'post', 'delete', 'patch'];

// '#/components/...' references of the document itself.
function deref(node) {
  while (node && node.$ref) {
    node = node.$ref.slice(2).split('/').reduce((at, key) => at[key], doc);
  }
  return node;
}

// OpenAPI 3.0 schemas as JSON Schema for Ajv: `nullable` becomes a type
// that allows null, references point into the document's schemas.
function jsonSchema(node) {
  if (Array.isArray(node)) return node.map(jsonSchema);
  if (!node || typeof node !== 'object') return node;
  const out = {};
  for (const [key, value] of Object.entries(node)) {
    if (key === 'example' || key === 'nullable') continue;
    if (key === '$ref') out.$ref = value.replace('#/components/schemas/', 'openapi#/$defs/');
    else if (key === 'properties') out.properties = Object.fromEntries(Object.entries(value).map(([k, v]) => [k, jsonSchema(v)]));
    else out[key] = jsonSchema(value);
  }
  if (node.nullable === true) out.type = [node.type, 'null'];
  return out;
}

const ajv = new Ajv({ strict: true, allErrors: true });
ajv.addSchema({ $id: 'openapi', $defs: jsonSchema(doc.components.schemas) });
function check(schema, value) {
  const validate = ajv.compile(jsonSchema(schema));
  return validate(value) ? null : ajv.errorsText(validate.errors);
}

// The operations, each with its requests: { name, board, body, condition }.
function operations() {
  const result = [];
  for (const [route, item] of Object.entries(doc.paths)) {
    for (const method of METHODS.filter((m) => item[m])) {
      const op = item[method];
      const parameters = [...(item.parameters || []), ...(op.parameters || [])].map(deref);
      const board = parameters.find((p) => p.in === 'path' && p.name === 'n');
      const body = op.requestBody ? deref(op.requestBody).content['application/json'] : null;
      const responses = Object.entries(op.responses).map(([status, response]) => {
        const [type, media] = Object.entries(deref(response).content || {})[0] || [];
        return { status: Number(status), type, media };
      });

      const requests = [];
      const first = body ? Object.values(body.examples)[0].value : undefined;
      const open = board ? board.examples.open.value : undefined;
      if (body) for (const [name, example] of Object.entries(body.examples)) requests.push({ name, board: open, body: example.value });
      if (board) {
        for (const [name, example] of Object.entries(board.examples)) {
          if (!(body && name === 'open')) requests.push({ name, board: example.value, body: first });
        }
      }
      if (!body && !board) requests.push({ name: null });
      for (const condition of ['refused', 'wrong host', 'other site']) {
        if (responses.some((r) => r.media && r.media.examples && r.media.examples[condition])) {
          requests.push({ name: condition, board: open, body: first, condition });
        }
      }
      result.push({ route, method, op, responses, requests, secured: !!op.security });
    }
  }
  return result;
}

// The response a request is documented to get.
function documented(operation, name) {
  for (const response of operation.responses) {
    const media = response.media || {};
    if (name === null ? response.status < 300 && ('example' in media || !response.type) : media.examples && name in media.examples) {
      return { ...response, example: name === null ? media.example : media.examples[name].value };
    }
  }
  return null;
}

describe('the OpenAPI document', { timeout: 120000 }, () => {
  let server;
  let token;
  let labels;

  before(async () => {
    // The names of the lines are saved into a file that does not exist yet.
    labels = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tobrelio-labels-')), 'names.json');
    server = await startServer({ boards: '3,5', args: ['--labels', labels] });
    const page = await request(server, { path: '/' });
    token = /<meta name="tobrelio-token" content="([^"]*)">/.exec(page.text)[1];
    // The boards as the examples describe them.
    for (const line of ['inputs 3 81', 'edge-state 3 01', 'inputs 5 3C', 'edge-state 5 00']) await server.expectOk(line);
  });

  after(async () => {
    if (server) await server.stop();
    fs.rmSync(path.dirname(labels), { recursive: true, force: true });
  });

  test('is served as it is in the tree, and is valid OpenAPI 3.0', async () => {
    const served = await request(server, { path: '/api/openapi.json' });
    assert.equal(served.status, 200);
    assert.match(served.headers['content-type'], /^application\/json/);
    assert.deepEqual(served.json, doc);

    const { Validator } = await import('@seriousme/openapi-schema-validator');
    const validator = new Validator();
    const result = await validator.validate(structuredClone(doc));  // it resolves references in place
    assert.ok(result.valid, JSON.stringify(result.errors, null, 2));
    assert.equal(validator.version, '3.0');
    assert.doesNotThrow(() => validator.resolveRefs(), 'every reference resolves');
  });

  test('its examples agree with their schemas', () => {
    let checked = 0;
    for (const operation of operations()) {
      const where = `${operation.method.toUpperCase()} ${operation.route}`;
      for (const response of operation.responses) {
        const media = response.media;
        if (response.status === 204) continue;
        assert.ok(media, `${where} ${response.status}: has content`);
        const examples = media.examples ? Object.entries(media.examples).map(([n, e]) => [n, e.value]) : [['', media.example]];
        assert.ok(examples.length && examples.every(([, value]) => value !== undefined), `${where} ${response.status}: has an example`);
        if (response.type !== 'application/json') continue;
        for (const [name, value] of examples) {
          assert.equal(check(media.schema, value), null, `${where} ${response.status} example "${name}"`);
          checked++;
        }
      }
      const body = operation.op.requestBody && deref(operation.op.requestBody).content['application/json'];
      if (!body) continue;
      for (const [name, example] of Object.entries(body.examples)) {
        const answer = documented(operation, name);
        assert.ok(answer, `${where}: the body example "${name}" has its response`);
        const valid = check(body.schema, example.value) === null;
        // A login's body may be valid and its token wrong.
        assert.equal(valid, answer.status < 300 || answer.status === 401, `${where}: the body example "${name}" is ${valid ? '' : 'not '}a valid body`);
        checked++;
      }
    }
    assert.ok(checked > 20, `${checked} examples checked`);
  });

  test('every example request is answered as documented', async (t) => {
    const reset = async () => {
      for (const board of [3, 5]) {
        const headers = { 'X-Tobrelio-Token': token };
        assert.equal((await request(server, { method: 'PUT', path: `/api/boards/${board}/outputs`, headers, body: { outputs: 0 } })).status, 200);
        assert.equal((await request(server, { method: 'PUT', path: `/api/boards/${board}/edge`, headers, body: { mask: 0, param: 0 } })).status, 200);
        assert.equal((await request(server, { path: `/api/boards/${board}` })).status, 200);  // its inputs read now
      }
    };
    let sent = 0;
    for (const operation of operations()) {
      const where = `${operation.method.toUpperCase()} ${operation.route}`;
      // Every response example is some request's answer.
      for (const response of operation.responses) {
        if (!response.media) continue;
        const names = response.media.examples ? Object.keys(response.media.examples) : [null];
        for (const name of names) {
          assert.ok(operation.requests.some((r) => r.name === name), `${where} ${response.status}: example "${name}" is answered to a request`);
        }
      }
      for (const req of operation.requests) {
        const answer = documented(operation, req.name);
        assert.ok(answer, `${where}: the request "${req.name}" has a documented response`);
        const what = `${where} "${req.name}" (board ${req.board})`;
        await reset();
        const headers = {};
        if (operation.secured && req.condition !== 'refused') headers['X-Tobrelio-Token'] = token;
        if (req.condition === 'wrong host') headers.Host = `elsewhere.invalid:${server.port}`;
        if (req.condition === 'other site') headers.Origin = 'http://elsewhere.invalid';
        const target = operation.route.replace('{n}', String(req.board));

        if (answer.type === 'text/event-stream') {
          const boards = documented(operations().find((o) => o.route === '/api/boards'), null).example.boards;
          const stream = await readEvents(server, { path: target, headers, enough: (events) => events.length >= 17 });
          assert.equal(stream.status, answer.status, what);
          assert.match(stream.headers['content-type'], /^text\/event-stream/, what);
          assert.deepEqual(stream.events.filter((e) => e.event === 'board').map((e) => e.data), boards, `${what}: one event for each board, at once`);
          const clients = stream.events.find((e) => e.event === 'clients');
          assert.ok(clients, `${what}: a clients event`);
          assert.equal(check({ $ref: '#/components/schemas/Clients' }, clients.data), null, what);
          sent++;
          continue;
        }

        const result = await request(server, { method: operation.method.toUpperCase(), path: target, headers, body: req.body });
        assert.equal(result.status, answer.status, `${what}: ${result.text}`);
        if (!answer.media) {
          assert.equal(result.text, '', `${what}: no content`);
          sent++;
          continue;
        }
        assert.match(result.headers['content-type'] || '', new RegExp('^' + answer.type.replace('/', '\\/')), what);
        assert.equal(check(answer.media.schema, result.json), null, `${what}: ${result.text}`);
        // Named schemas are compared with the example, but for the words of
        // an error and the live client counts.
        if (answer.media.schema.$ref) {
          // The edge state's age depends on how long the response took.
          const omit = (value) => Object.fromEntries(Object.entries(value).filter(([key]) => !['error', 'clients', 'edge_state_age_ms'].includes(key)));
          assert.deepEqual(omit(result.json), omit(answer.example), what);
        }
        sent++;
      }
    }
    t.diagnostic(`${sent} example requests sent`);
    assert.ok(sent >= 20);
  });
});
