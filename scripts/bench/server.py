"""Stand-in gateway for the benchmark, on 127.0.0.1.

  server.py PORTFILE CATALOG

Two base URLs under one port:
  /slow/v1/models  answers a tiny model list after 300 ms (the status probe)
  /big/v1/models   answers the file CATALOG (the launcher's model catalog)
  /one/v1/models   answers CATALOG cut to its first model (the launch's floor)
Anything else is 404. Writes the chosen port to PORTFILE once listening.
"""
import http.server
import json
import sys
import time

DELAY = 0.3

with open(sys.argv[2], "rb") as f:
    CATALOG = f.read()
_first = json.loads(CATALOG)
_first["data"] = _first["data"][:1]
ONE_MODEL = json.dumps(_first).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/slow/v1/models":
            time.sleep(DELAY)
            body = b'{"object":"list","data":[]}'
        elif path == "/big/v1/models":
            body = CATALOG
        elif path == "/one/v1/models":
            body = ONE_MODEL
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1], "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
