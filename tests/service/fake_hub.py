#!/usr/bin/env python3
"""A model hub on loopback that serves one folder as every repository's main branch.

Small files answer with their ETag; files ending in .safetensors answer with a redirect to
/cdn/<sha256> that carries the linked ETag (their SHA-256) and size, as large files do on
the hub. /cdn/ answers Range requests. Every request is appended to the log file as
"METHOD PATH RANGE".

  --cut FILE:BYTES      the first GET of FILE sends BYTES bytes and closes the connection
  --lie-size FILE:N     announce N bytes as FILE's size
  --corrupt FILE        serve FILE with its last byte changed (its announced hash unchanged)
"""
import argparse
import hashlib
import http.server
import os
import threading

COMMIT = "0123456789abcdef0123456789abcdef01234567"

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--port-file", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--cut", default="")
parser.add_argument("--lie-size", default="")
parser.add_argument("--corrupt", default="")
args = parser.parse_args()

cut_file, _, cut_bytes = args.cut.partition(":")
lie_file, _, lie_size = args.lie_size.partition(":")
lock = threading.Lock()
cut_done = False


def content(name):
    with open(os.path.join(args.root, name), "rb") as f:
        data = f.read()
    if name == args.corrupt:
        data = data[:-1] + bytes([data[-1] ^ 0xFF])
    return data


def real_bytes(name):
    with open(os.path.join(args.root, name), "rb") as f:
        return f.read()


class Hub(http.server.BaseHTTPRequestHandler):
    def log_message(self, *_):
        pass

    def note(self):
        with lock, open(args.log, "a") as log:
            log.write(f"{self.command} {self.path} {self.headers.get('Range', '-')}\n")

    def do_HEAD(self):
        self.answer(body=False)

    def do_GET(self):
        self.answer(body=True)

    def answer(self, body):
        self.note()
        parts = self.path.split("/")
        if self.path.startswith("/cdn/"):
            return self.blob(parts[2], body)
        if len(parts) != 6 or parts[3] != "resolve" or parts[4] != "main":
            return self.fail(404)
        name = parts[5]
        if not os.path.isfile(os.path.join(args.root, name)):
            return self.fail(404)
        data = real_bytes(name)
        size = int(lie_size) if name == lie_file else len(data)
        if name.endswith(".safetensors"):
            sha = hashlib.sha256(data).hexdigest()
            self.send_response(302)
            self.send_header("Location", f"/cdn/{name}")
            self.send_header("X-Repo-Commit", COMMIT)
            self.send_header("X-Linked-Etag", f'"{sha}"')
            self.send_header("X-Linked-Size", str(size))
            self.send_header("ETag", '"' + hashlib.sha1(name.encode()).hexdigest() + '"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = content(name)
        self.send_response(200)
        self.send_header("X-Repo-Commit", COMMIT)
        self.send_header("ETag", '"' + hashlib.sha1(data).hexdigest() + '"')
        self.send_header("Content-Length", str(size))
        self.end_headers()
        if body:
            self.wfile.write(data)

    def blob(self, name, body):
        global cut_done
        if not os.path.isfile(os.path.join(args.root, name)):
            return self.fail(404)
        data = content(name)
        start = 0
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes=") and rng.endswith("-"):
            start = int(rng[6:-1])
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(len(data) - start))
        self.end_headers()
        if not body:
            return
        with lock:
            cut = name == cut_file and not cut_done
            cut_done = cut_done or cut
        if cut:
            self.wfile.write(data[start:start + int(cut_bytes)])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(data[start:])

    def fail(self, status):
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hub)
with open(args.port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(args.port_file + ".tmp", args.port_file)
server.serve_forever()
