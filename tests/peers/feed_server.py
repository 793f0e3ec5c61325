#!/usr/bin/python3
"""An HTTP(S) server of feed fixtures for the tests. Run with /usr/bin/python3.

Serves the files of --root and a few special paths:

  /<file>                    the file, 200, Content-Type application/rss+xml
  /status/<code>             that status with its standard reason phrase
  /redirect?to=<url>         302 to the (percent-encoded) url
  /slow/<seconds>/<file>     status line and headers at once, then the first
                             bytes of the body, the rest after <seconds>
  /stall/<seconds>           nothing at all for <seconds>
  /big/<bytes>               that many bytes of body, without Content-Length
  /drip/<seconds>/<bytes>[/<name>]
                             that many bytes of body, one every <seconds>
  /gate/<name>/<file>        the file once a file <name> exists in --root
                             (waits at most 60 seconds)
  /short/<file>              the file with a Content-Length 100 bytes too long
  /norange/<file>            the file, 200, whatever Range asks for

A "Range: bytes=N-" request for a file is answered with 206 and its tail.

Options: --port N (required), --root DIR (required), --tls-cert F and
--tls-key F for HTTPS, --auth USER:PASSWORD to answer 401 to every request
without those Basic credentials. Prints "ready" once it listens. Every
request line is appended to --requests FILE when given.
"""
import argparse
import base64
import http.server
import os
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    root = "."
    requests = None
    auth = None

    def log_message(self, fmt, *args):
        pass

    def record(self):
        if self.requests:
            with open(self.requests, "a") as f:
                f.write(self.path + "\n")

    def send_text(self, code, body, ctype="text/plain"):
        data = body.encode()
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def file_bytes(self, name):
        root = os.path.realpath(self.root)
        path = os.path.realpath(os.path.join(root, name))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        self.record()
        if self.auth:
            expected = "Basic " + base64.b64encode(self.auth.encode()).decode()
            if self.headers.get("Authorization", "") != expected:
                data = b"authentication required"
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="updates"')
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                return
        url = urllib.parse.urlsplit(self.path)
        parts = [urllib.parse.unquote(p) for p in url.path.split("/") if p]
        if not parts:
            return self.send_text(404, "not found")
        if parts[0] == "status" and len(parts) == 2:
            code = int(parts[1])
            return self.send_text(code, "status %d" % code)
        if parts[0] == "redirect":
            target = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if parts[0] == "stall" and len(parts) == 2:
            time.sleep(float(parts[1]))
            return self.send_text(200, "late")
        if parts[0] == "big" and len(parts) == 2:
            remaining = int(parts[1])
            self.send_response(200)
            self.send_header("Content-Type", "application/rss+xml")
            self.end_headers()
            chunk = b"<" + b"x" * 65535
            try:
                while remaining > 0:
                    piece = chunk[:remaining]
                    self.wfile.write(piece)
                    remaining -= len(piece)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if parts[0] == "drip" and len(parts) in (3, 4):
            remaining = int(parts[2])
            self.send_response(200)
            self.send_header("Content-Length", str(remaining))
            self.end_headers()
            try:
                while remaining > 0:
                    self.wfile.write(b"d")
                    self.wfile.flush()
                    remaining -= 1
                    time.sleep(float(parts[1]))
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if parts[0] == "gate" and len(parts) >= 3:
            gate = os.path.join(self.root, parts[1])
            deadline = time.time() + 60
            while not os.path.exists(gate) and time.time() < deadline:
                time.sleep(0.02)
            parts = parts[2:]
        delay = 0.0
        if parts[0] == "slow" and len(parts) >= 3:
            delay = float(parts[1])
            parts = parts[2:]
        short = parts[0] == "short" and len(parts) >= 2
        norange = parts[0] == "norange" and len(parts) >= 2
        if short or norange:
            parts = parts[1:]
        data = self.file_bytes("/".join(parts))
        if data is None:
            return self.send_text(404, "not found")
        length = len(data) + (100 if short else 0)
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes=") and rng.endswith("-") and not norange:
            start = int(rng[6:-1])
            self.send_response(206)
            self.send_header("Content-Range",
                             "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
            data = data[start:]
            length = len(data)
        else:
            self.send_response(200)
        self.send_header("Content-Type", "application/rss+xml")
        self.send_header("Content-Length", str(length))
        self.end_headers()
        try:
            if delay:
                self.wfile.write(data[:10])
                self.wfile.flush()
                time.sleep(delay)
                data = data[10:]
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--root", required=True)
    p.add_argument("--requests")
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    p.add_argument("--auth")
    a = p.parse_args()
    Handler.root = a.root
    Handler.auth = a.auth
    Handler.requests = a.requests
    server = http.server.ThreadingHTTPServer((a.host, a.port), Handler)
    server.daemon_threads = True
    if a.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.tls_cert, a.tls_key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
