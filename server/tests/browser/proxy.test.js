// The panel behind Debian's nginx with TLS, as README's recipe sets it up,
// in Chromium: the page through the proxy carries no token, the login from
// the page sets a session cookie that is Secure and HttpOnly, and the
// page's own writes then go through with it. Run from the repository root,
// after `npm ci`, with TOBRELIO_SERVER set (see openapi.test.js).
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { startServer, waitFor } = require('./server');

const NGINX = '/usr/sbin/nginx';
const TOKEN = 'c0ffee00-plant-token-c0ffee00';

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function nginxConfig(dir, tls, panel) {
  const temp = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((t) => `  ${t}_temp_path ${dir}/${t};`).join('\n');
  return `daemon off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { }
http {
  access_log off;
${temp}
  server {
    listen 127.0.0.1:${tls} ssl;
    ssl_certificate ${dir}/cert.pem;
    ssl_certificate_key ${dir}/key.pem;
    location / {
      proxy_pass http://127.0.0.1:${panel};
      proxy_http_version 1.1;
      proxy_set_header Host $http_host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto $scheme;
      proxy_set_header Connection "";
      proxy_buffering off;
      proxy_read_timeout 1h;
    }
  }
}
`;
}

describe('the panel behind nginx with TLS', { timeout: 120000, skip: !fs.existsSync(NGINX) && 'no nginx' }, () => {
  let dir, server, nginx, browser, origin;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tobrelio-proxy-'));
    fs.writeFileSync(path.join(dir, 'token'), TOKEN + '\n');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=localhost',
      '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')], { stdio: 'ignore' });
    const tls = await freePort();
    server = await startServer({
      boards: '3',
      args: ['--http-token-file', path.join(dir, 'token'), '--http-trusted-proxy', '127.0.0.1', '--http-host', `localhost:${tls}`],
    });
    fs.writeFileSync(path.join(dir, 'nginx.conf'), nginxConfig(dir, tls, server.port));
    nginx = spawn(NGINX, ['-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'error.log')], { stdio: 'ignore' });
    await waitFor('nginx listening', () => new Promise((resolve) => {
      const probe = net.connect(tls, '127.0.0.1', () => { probe.end(); resolve(true); });
      probe.on('error', () => resolve(false));
    }), { timeout: 15000 });
    origin = `https://localhost:${tls}`;
    browser = await chromium.launch({
      executablePath: process.env.TOBRELIO_CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
      timeout: 30000,
    });
  });

  after(async () => {
    if (browser) await browser.close().catch(() => {});
    if (nginx) nginx.kill('SIGTERM');
    if (server) await server.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('logs in from the page, and writes with the session', async () => {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    try {
      const page = await context.newPage();
      const loaded = await page.goto(origin + '/');
      assert.equal(loaded.status(), 200);
      assert.ok(!(await page.content()).includes(TOKEN), 'the page carries no token');

      // What the panel's login does.
      const login = await page.evaluate(async (token) => {
        const answer = await fetch('/api/login', {
          method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ token }),
        });
        return { status: answer.status, visible: document.cookie };
      }, TOKEN);
      assert.equal(login.status, 204);
      assert.equal(login.visible, '', 'the session cookie is out of the page scripts\' reach');
      const cookie = (await context.cookies(origin)).find((c) => c.name === 'tobrelio_session');
      assert.ok(cookie, 'the session cookie is kept');
      assert.equal(cookie.secure, true);
      assert.equal(cookie.httpOnly, true);
      assert.equal(cookie.sameSite, 'Strict');

      const write = await page.evaluate(async () => {
        const status = await (await fetch('/api/status')).json();
        const answer = await fetch('/api/boards/3/outputs', {
          method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ outputs: 5 }),
        });
        return { loggedIn: status.logged_in, status: answer.status, board: await answer.json() };
      });
      assert.equal(write.loggedIn, true);
      assert.equal(write.status, 200);
      assert.equal(write.board.outputs, 5);
      assert.equal(await server.expectOk('outputs 3'), '05');

      // Logged out, the same write is refused.
      const afterLogout = await page.evaluate(async () => {
        await fetch('/api/logout', { method: 'POST' });
        const answer = await fetch('/api/boards/3/outputs', {
          method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ outputs: 6 }),
        });
        return answer.status;
      });
      assert.equal(afterLogout, 403);
      assert.equal(await server.expectOk('outputs 3'), '05');
    } finally {
      await context.close();
    }
  });
});
