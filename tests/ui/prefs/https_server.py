"""A local https server for the theme download tests.

Usage: https_server.py DIR
Makes a self-signed certificate for 127.0.0.1 in DIR (DIR/cert.pem is the CA
bundle curl is given), listens on a free port of 127.0.0.1 and prints the port
on one line once it accepts connections. Ends when its standard input closes.

Paths:
  /themes/<name>.yml  a Gogh theme named "Web <name>"
  /unnamed/...        a Gogh theme without a name
  /page.html          an HTML page, no theme
  /exact              a theme text of exactly 1048576 bytes
  /big                1048577 bytes of theme text without a Content-Length
  /missing            404
  /to-http            302 to the same server's /themes/x.yml over http
  /slow               a theme named "Slow" sent over about 12 seconds (less
                      than curl's own limit); DIR/slow-done is written when it
                      was sent whole, DIR/slow-dropped when the client went
                      away first
Every request path is appended as a line to DIR/requests.log.
"""

import http.server
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time

LIMIT = 1048576


def theme_text(name):
    lines = ([f"name: '{name}'"] if name else []) + ["background: '#101820'", "foreground: '#e0e0e0'", "cursor: '#ff8800'"]
    for i in range(1, 17):
        lines.append(f"color_{i:02d}: '#{i * 15:02x}{255 - i * 15:02x}40'")
    return ("\n".join(lines) + "\n").encode()


def padded_theme(size):
    body = theme_text("Web Exact")
    pad = size - len(body) - 1
    return body + b"#" + b"x" * (pad - 1) + b"\n"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send_body(self, body, length=True):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass

    def do_GET(self):
        path = self.path
        with open(os.path.join(self.server.work, "requests.log"), "a") as log:
            log.write(path + "\n")
        if path.startswith("/themes/") and path.endswith(".yml"):
            self.send_body(theme_text("Web " + path[len("/themes/"):-4]))
        elif path.startswith("/unnamed/"):
            self.send_body(theme_text(None))
        elif path == "/page.html":
            self.send_body(b"<html><body><p>Keine Farben hier</p></body></html>\n")
        elif path == "/exact":
            self.send_body(padded_theme(LIMIT))
        elif path == "/big":
            # No length announced, so curl cannot refuse it before reading.
            self.send_body(padded_theme(LIMIT + 1), length=False)
        elif path == "/to-http":
            self.send_response(302)
            self.send_header("Location", f"http://127.0.0.1:{self.server.server_address[1]}/themes/x.yml")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/slow":
            self.send_response(200)
            self.end_headers()
            body = theme_text("Slow")
            try:
                self.wfile.write(body[:20])
                self.wfile.flush()
                for _ in range(120):
                    time.sleep(0.1)
                    self.wfile.write(b"\n")
                    self.wfile.flush()
                self.wfile.write(body[20:])
                self.wfile.flush()
                open(os.path.join(self.server.work, "slow-done"), "w").close()
            except OSError:
                open(os.path.join(self.server.work, "slow-dropped"), "w").close()
        else:
            self.send_error(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    work = sys.argv[1]
    cert = os.path.join(work, "cert.pem")
    key = os.path.join(work, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = Server(("127.0.0.1", 0), Handler)
    server.work = work
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
