#!/usr/bin/env python3
"""Fake HTTPS server for the test suite.

Serves with the certificate for 127.0.0.1 and localhost that the test process
wrote into the folder it is given (server.pem, server.key, and ca.pem of the
throwaway certificate authority that signed it; nothing is kept after the
test), listens on a free loopback port and answers each path from a script the
test sets. Every request outside /__fake__/ is recorded for assertions.

Control (over the same HTTPS port, trusted through the throwaway CA):
  POST /__fake__/script    {"path":..., "answers":[{status, body_b64, headers,
                            delay_ms, filler_bytes, hold}]}
  GET  /__fake__/requests  [{method, path, query, headers, body_b64}]
  POST /__fake__/clear     forget the recorded requests
  POST /__fake__/reset     forget the scripts and the recorded requests and
                           answer every held request 404, as a server just
                           started would (a suite can share one server)
The port is written to <dir>/port once the server listens. The server exits
when its parent process goes away, so a crashed test leaves nothing behind.
"""

import argparse
import base64
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

LOCK = threading.Condition()
SCRIPTS = {}    # path -> {"answers": [...], "next": int, "generation": int}
REQUESTS = []   # recorded requests, in arrival order
GENERATION = [0]
RESETS = [0]    # a held request that outlives a reset answers 404
DEFAULT_HOLD_SECONDS = 60.0


def wait_seconds_of(body):
    try:
        value = json.loads(body.decode("utf-8")).get("wait_seconds")
        if isinstance(value, (int, float)) and not isinstance(value, bool) and value > 0:
            return float(value)
    except (ValueError, AttributeError, UnicodeDecodeError):
        pass
    return DEFAULT_HOLD_SECONDS


def generation_of(path):
    script = SCRIPTS.get(path)
    return script["generation"] if script else None


def take_answer(path):
    """The next scripted answer for `path` (the last one repeats), or None."""
    script = SCRIPTS.get(path)
    if not script or not script["answers"]:
        return None, None
    answers = script["answers"]
    answer = answers[min(script["next"], len(answers) - 1)]
    script["next"] += 1
    return answer, script["generation"]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out as two writes: with Nagle's algorithm the body
    # waits for the client's delayed acknowledgement, some 40 ms per answer.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def setup(self):
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError):
            pass
        super().setup()

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_DELETE(self):
        self.handle_any()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        body = self.read_body()
        if url.path.startswith("/__fake__/"):
            self.handle_control(url.path, body)
            return
        with LOCK:
            REQUESTS.append({
                "method": self.command, "path": url.path, "query": url.query,
                "headers": [[k.lower(), v] for k, v in self.headers.items()],
                "body_b64": base64.b64encode(body).decode("ascii"),
            })
            LOCK.notify_all()
            answer, generation = take_answer(url.path)
            if answer is not None and answer.get("hold"):
                deadline = time.monotonic() + wait_seconds_of(body)
                resets = RESETS[0]
                while generation_of(url.path) == generation and RESETS[0] == resets:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    LOCK.wait(left)
                if RESETS[0] != resets:
                    # Never an answer scripted after the reset: those are
                    # the next test's.
                    answer = None
                elif generation_of(url.path) != generation:
                    answer, _ = take_answer(url.path)
        if answer is None:
            self.send(404, b"{}", [("Content-Type", "application/json")])
            return
        if answer.get("delay_ms"):
            time.sleep(answer["delay_ms"] / 1000.0)
        filler = answer.get("filler_bytes") or 0
        payload = b"x" * filler if filler else base64.b64decode(answer.get("body_b64", ""))
        self.send(answer.get("status", 200), payload, [tuple(h) for h in answer.get("headers", [])])

    def handle_control(self, path, body):
        if path == "/__fake__/script":
            spec = json.loads(body.decode("utf-8"))
            with LOCK:
                GENERATION[0] += 1
                SCRIPTS[spec["path"]] = {"answers": spec["answers"], "next": 0,
                                         "generation": GENERATION[0]}
                LOCK.notify_all()
            self.send(200, b"{}")
        elif path == "/__fake__/requests":
            with LOCK:
                text = json.dumps(REQUESTS).encode("utf-8")
            self.send(200, text, [("Content-Type", "application/json")])
        elif path == "/__fake__/clear":
            with LOCK:
                REQUESTS.clear()
            self.send(200, b"{}")
        elif path == "/__fake__/reset":
            with LOCK:
                SCRIPTS.clear()
                REQUESTS.clear()
                RESETS[0] += 1
                LOCK.notify_all()
            self.send(200, b"{}")
        else:
            self.send(404, b"{}")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def exit_with_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.dir, "server.pem"), os.path.join(args.dir, "server.key"))
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=exit_with_parent, args=(os.getppid(),), daemon=True).start()
    port_file = os.path.join(args.dir, "port")
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
