"""The panel behind Debian's nginx with TLS, as README's recipe sets it up:
the login through the proxy sets a Secure cookie, and the panel's own
origin there is https; X-Forwarded-* from anyone but --http-trusted-proxy
change nothing."""

import json
import shutil
import socket
import subprocess
import time

import pytest

from http_fixtures import start_panel  # noqa: F401 (fixture)

TOKEN = "this-is-the-plant-token-0042"
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

# README's recipe, with the test's ports and files.
CONFIG = """
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ }}
http {{
  access_log off;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  server {{
    listen 127.0.0.1:{tls} ssl;
    ssl_certificate {dir}/cert.pem;
    ssl_certificate_key {dir}/key.pem;
    location / {{
      proxy_pass http://127.0.0.1:{panel};
      proxy_http_version 1.1;
      proxy_set_header Host $http_host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto $scheme;
      proxy_set_header Connection "";
      proxy_buffering off;
      proxy_read_timeout 1h;
    }}
  }}
}}
"""


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


@pytest.fixture
def proxy(tmp_path):
    """start(panel): nginx with TLS on a free port in front of `panel`; its
    https origin."""
    processes = []

    def start(panel, tls):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=localhost", "-keyout", str(tmp_path / "key.pem"), "-out", str(tmp_path / "cert.pem")],
                       check=True, capture_output=True, timeout=60)
        (tmp_path / "nginx.conf").write_text(CONFIG.format(dir=tmp_path, tls=tls, panel=panel.port))
        process = subprocess.Popen([NGINX, "-c", str(tmp_path / "nginx.conf"), "-e", str(tmp_path / "error.log")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        processes.append(process)
        deadline = time.monotonic() + 15
        while True:
            try:
                socket.create_connection(("127.0.0.1", tls), timeout=1).close()
                break
            except OSError:
                assert process.poll() is None, process.stderr.read()
                assert time.monotonic() < deadline, "nginx did not listen"
                time.sleep(0.05)
        return f"https://localhost:{tls}"

    yield start
    for process in processes:
        process.terminate()
        process.wait(timeout=15)


def curl(*args):
    done = subprocess.run(["curl", "-sS", "-k", "-i", *args], capture_output=True, timeout=30)
    assert done.returncode == 0, done.stderr
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    headers = [(k.strip().lower(), v.strip()) for k, _, v in (line.partition(":") for line in lines[1:])]
    return int(lines[0].split()[1]), headers, body


def test_login_through_tls_proxy(start_panel, proxy, tmp_path):
    secret = tmp_path / "token"
    secret.write_text(TOKEN + "\n")
    tls = free_port()
    # The name the browser uses is the proxy's, with the proxy's port.
    panel = start_panel("3", "--http-token-file", str(secret), "--http-trusted-proxy", "127.0.0.1",
                        "--http-host", f"localhost:{tls}")
    origin = proxy(panel, tls)
    jar = tmp_path / "jar"
    status, headers, _ = curl("-c", str(jar), "-X", "POST", "-H", f"Origin: {origin}", "-H",
                              "Content-Type: application/json", "--data-binary", json.dumps({"token": TOKEN}),
                              f"{origin}/api/login")
    assert status == 204
    cookie = dict(headers)["set-cookie"]
    assert "; Secure" in cookie and "; HttpOnly" in cookie and "SameSite=Strict" in cookie
    status, _, body = curl("-b", str(jar), f"{origin}/api/status")
    assert json.loads(body)["logged_in"] is True
    # The panel's origin behind the proxy is the https one.
    status, _, body = curl("-b", str(jar), "-X", "PUT", "-H", f"Origin: {origin}", "-H",
                           "Content-Type: application/json", "--data-binary", '{"outputs": 5}',
                           f"{origin}/api/boards/3/outputs")
    assert status == 200, body
    assert panel.server.control("outputs 3") == "05"
    status, _, _ = curl("-b", str(jar), "-X", "PUT", "-H", f"Origin: http://localhost:{tls}", "-H",
                        "Content-Type: application/json", "--data-binary", '{"outputs": 6}',
                        f"{origin}/api/boards/3/outputs")
    assert status == 403
    assert panel.server.control("outputs 3") == "05"
    # The event stream passes through as it comes.
    done = subprocess.run(["curl", "-sS", "-k", "-N", "-m", "3", "-b", str(jar), f"{origin}/api/events"],
                          capture_output=True, timeout=30)
    assert b"event: clients" in done.stdout


def test_forwarded_headers_of_others_ignored(start_panel, tmp_path):
    """A client that is not the trusted proxy says it came over HTTPS from
    another address: its cookie is not Secure, and its wrong tokens count
    against its own address."""
    secret = tmp_path / "token"
    secret.write_text(TOKEN + "\n")
    panel = start_panel("3", "--http-token-file", str(secret), "--http-trusted-proxy", "127.0.0.1")

    def login(token, source):
        sock = socket.create_connection(("127.0.0.1", panel.port), timeout=10, source_address=(source, 0))
        body = json.dumps({"token": token})
        sock.sendall((f"POST /api/login HTTP/1.1\r\nHost: {panel.host}\r\nX-Forwarded-Proto: https\r\n"
                      f"X-Forwarded-For: 10.9.8.{source[-1]}\r\nContent-Type: application/json\r\n"
                      f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n{body}").encode())
        received = b""
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                break
            received += chunk
        sock.close()
        return received.decode()

    answer = login(TOKEN, "127.0.0.2")
    assert answer.startswith("HTTP/1.1 204 ") and "Set-Cookie: tobrelio_session=" in answer
    assert "Secure" not in answer
    for _ in range(4):
        login("a-wrong-guess-of-the-token", "127.0.0.2")
    assert panel.server.stderr_line(r"HTTP client 127\.0\.0\.2 sent a wrong token \(4 failures") is not None
    assert not panel.server.stderr_line(r"10\.9\.8\.", timeout=0)
    # The trusted proxy's word is taken: it names the client.
    login("a-wrong-guess-of-the-token", "127.0.0.1")
    assert panel.server.stderr_line(r"HTTP client 10\.9\.8\.1 sent a wrong token \(1 failure\)") is not None
