#!/usr/bin/env python3
# An HKP key server for the tests: a python3 handler on 127.0.0.1 that answers
# GET /pks/lookup?... with the armoured key block of KEYFILE (made by `gpg --armor --export`),
# framed by a line of text before and after it as servers do.
#   hkp_server.py WORKDIR KEYFILE
# prints its port. Every request path is appended, exactly as received, to WORKDIR/requests.log.
# The search text picks the reply: one ending in "noarmour" gets text without an armour block,
# "notail" the block without its tail line, "empty" an empty body, "fail" HTTP 500; any other the
# key block.
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

WORK, KEYFILE = sys.argv[1], sys.argv[2]


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, code, body):
        self.send_response(code)
        self.send_header('Content-Type', 'application/pgp-keys')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(WORK + '/requests.log', 'a') as log:
            log.write(self.path + ' accept=' + str(self.headers.get('Accept')) + '\n')
        query = parse_qs(urlsplit(self.path).query, keep_blank_values=True)
        search = query.get('search', [''])[0]
        with open(KEYFILE, 'rb') as f:
            block = f.read()
        if search.endswith('noarmour'):
            return self.answer(200, b'No keys found for this search.\n')
        if search.endswith('notail'):
            return self.answer(200, block[:block.index(b'-----END')])
        if search.endswith('empty'):
            return self.answer(200, b'')
        if search.endswith('fail'):
            return self.answer(500, b'server failure')
        self.answer(200, b'Info: one key\n' + block + b'Trailer after the block\n')


server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
