#!/usr/bin/env python3
"""HTTPS server on 127.0.0.1 for the tests (plain HTTP with --plain).

Serves the files under --root, answers chosen paths as routes.json in the
control folder says (read anew for every request), records every request in
requests.jsonl and every POST body under posts/. Stops when the file "stop"
appears in the control folder or the test process is gone.

routes.json maps a path to an answer:
  {"status": 404, "body": "text", "headers": {"X": "y"}, "delay": 0.5,
   "repeat": [65, 1000],      # body of 1000 bytes of value 65, streamed
   "length": 2000,            # Content-Length to announce (cut the body short)
   "redirect": "/other",      # 302 to that location
   "file": "/abs/path",       # that file's bytes
   "cut": 1000,               # send only that many bytes of the body, then close
   "rate": 2,                 # send the body at that many bytes a second
   "etag": "\"v2\"",           # the file's ETag (default: from its size and time)
   "ranges": false}           # answer "Range: bytes=N-" with the whole file
Files answer "Range: bytes=N-" with 206 and the bytes from N on (416 past
their end) unless their route says "ranges": false, or the request's If-Range
is not their ETag; they carry their ETag.

--certs DIR makes the certificates with the openssl program first: a test
authority ca.pem that issued server.pem (127.0.0.1 and localhost), and
other.pem, an authority that did not.
"""
import argparse
import http.server
import json
import os
import re
import ssl
import subprocess
import threading
import time


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)


def make_certificates(d):
    def path(name):
        return os.path.join(d, name)

    for name in ("ca", "other"):
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", path(name + ".key"), "-out", path(name + ".pem"), "-days", "2",
                "-subj", "/CN=Selvarin test " + name, "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    # Windows' TLS (schannel, as libcurl uses it) matches the host only
    # against DNS names, so the address is one of those too.
    with open(path("server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", path("server.key"), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
            "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", path("server.ext"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--control", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--certs")
    ap.add_argument("--plain", action="store_true")
    a = ap.parse_args()
    if a.certs:
        make_certificates(a.certs)
        a.cert, a.key = os.path.join(a.certs, "server.pem"), os.path.join(a.certs, "server.key")
    control = a.control
    os.makedirs(os.path.join(control, "posts"), exist_ok=True)
    lock = threading.Lock()
    counter = [0]

    def routes():
        try:
            with open(os.path.join(control, "routes.json"), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def record(self, body):
            with lock:
                counter[0] += 1
                n = counter[0]
                entry = {"n": n, "method": self.command, "path": self.path,
                         "headers": [[k, v] for k, v in self.headers.items()]}
                with open(os.path.join(control, "requests.jsonl"), "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")
                if body is not None:
                    part = os.path.join(control, "posts", "%06d.part" % n)
                    with open(part, "wb") as f:
                        f.write(body)
                    os.replace(part, os.path.join(control, "posts", "%06d.body" % n))

        def answer(self):
            r = routes().get(self.path.split("?")[0])
            if r is None:
                path = os.path.join(a.root, self.path.split("?")[0].lstrip("/"))
                if os.path.isfile(path):
                    r = {"file": path}
                else:
                    r = {"status": 404, "body": "not found"}
            time.sleep(float(r.get("delay", 0)))
            status = int(r.get("status", 200))
            headers = dict(r.get("headers", {}))
            if "redirect" in r:
                status = 302
                headers["Location"] = r["redirect"]
            if "file" in r:
                name = r["file"]
                # A Windows test program under Wine names its files on Wine's Z:, the root here.
                if re.match(r"^[Zz]:[\\/]", name):
                    name = "/" + name[3:].replace("\\", "/")
                with open(name, "rb") as f:
                    data = f.read()
                st = os.stat(name)
                etag = r.get("etag", '"%x-%x"' % (st.st_size, st.st_mtime_ns))
                headers["ETag"] = etag
                m = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
                same = self.headers.get("If-Range", etag) == etag
                if m and r.get("ranges", True) and same and status == 200:
                    first = int(m.group(1))
                    if first < len(data):
                        status = 206
                        headers["Content-Range"] = "bytes %d-%d/%d" % (first, len(data) - 1, len(data))
                        data = data[first:]
                    else:
                        status = 416
                        headers["Content-Range"] = "bytes */%d" % len(data)
                        data = b""
                chunks, size = [data], len(data)
            elif "repeat" in r:
                value, size = r["repeat"]
                chunks = None
            else:
                chunks = [r.get("body", "").encode("utf-8")]
                size = len(chunks[0])
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(r.get("length", size)))
            self.end_headers()
            if self.command == "HEAD":
                return
            if chunks is None:
                block = bytes([value]) * 65536
                left = size
                while left > 0:
                    n = min(left, len(block))
                    self.wfile.write(block[:n])
                    left -= n
            elif "rate" in r:
                left = int(r.get("cut", size))
                for c in chunks:
                    for i in range(min(left, len(c))):
                        self.wfile.write(c[i:i + 1])
                        self.wfile.flush()
                        time.sleep(1.0 / float(r["rate"]))
                    left -= min(left, len(c))
            else:
                left = int(r.get("cut", size))
                for c in chunks:
                    self.wfile.write(c[:left])
                    left -= min(left, len(c))

        def do_GET(self):
            self.record(None)
            self.answer()

        def do_POST(self):
            n = int(self.headers.get("Content-Length", 0))
            self.record(self.rfile.read(n))
            self.answer()

    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.daemon_threads = True
    if not a.plain:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    port_part = os.path.join(control, "port.part")
    with open(port_part, "w") as f:
        f.write(str(srv.server_address[1]))
    os.replace(port_part, os.path.join(control, "port"))
    threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    stop = os.path.join(control, "stop")
    parent = os.getppid()
    while not os.path.exists(stop) and os.getppid() == parent:
        time.sleep(0.05)
    srv.shutdown()


if __name__ == "__main__":
    main()
