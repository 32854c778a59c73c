#!/usr/bin/env python3
# A time-stamp authority for the tests: `openssl ts -reply` behind an HTTP handler on 127.0.0.1.
#   tsa_server.py WORKDIR PKIDIR
# prints its port, then answers POSTed time-stamp queries by path:
#   /ts                   the reply of the TSA section "named" (signer tsa, TSA name given)
#   /ts/plain             the section "plain" (no TSA name)
#   /ts/resign/A[,B]      the plain reply's TSTInfo signed anew by A (and B) with openssl cms
#   /ts/resign-named/A    the same from the named section (its TSA name does not name A)
#   /ts/detached/A        re-signed by A with detached content
#   /ts/nonce             a reply to the query with its nonce changed
#   /ts/imprint           a reply to the query with its digest changed
#   /ts/any               a reply for whatever policy the query names, serial number 1, signed
#                         by tsaec (an EC key: small tokens) without the chain
#   /ts/now/A             a reply signed by A (tsaroot, tsaself ...) without the chain
#   /ts/past/A            the same with a time in the past (`openssl ts -reply` under faketime,
#                         starting at 2014-06-01 12:00:00 UTC)
#   /empty, /html, /status/N   an empty body, an HTML page, an HTTP status
# Every request is appended to WORKDIR/requests.log as one line ("POST PATH ct=... accepts=...
# auth=yes|no length=N"), and the last query is kept as WORKDIR/last.tsq.
import os
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

WORK, PKI = sys.argv[1], sys.argv[2]
CONFIG = os.path.join(WORK, 'tsa.cnf')
LOCK = threading.Lock()
LONG_POLICY = '1.2.3.4.' + '.'.join(str(1000 + i) for i in range(60))

with open(CONFIG, 'w') as f:
    f.write(f'''[ tsa ]
default_tsa = named
[ named ]
serial = {WORK}/serial
crypto_device = builtin
signer_cert = {PKI}/tsa.pem
certs = {PKI}/chain.pem
signer_key = {PKI}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.5.6, {LONG_POLICY}
digests = md5, sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha1
[ plain ]
serial = {WORK}/serial
crypto_device = builtin
signer_cert = {PKI}/tsa.pem
signer_key = {PKI}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = md5, sha1, sha256, sha384, sha512
tsa_name = no
ess_cert_id_alg = sha1
''')


def der(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, 'big')
        head = bytes([0x80 + len(raw)]) + raw
    return bytes([tag]) + head + content


def openssl(*args):
    result = subprocess.run(['openssl', *args], capture_output=True)
    if result.returncode != 0:
        raise RuntimeError(result.stderr.decode(errors='replace'))


def reply(folder, query, section):
    q = os.path.join(folder, 'q.tsq')
    r = os.path.join(folder, 'r.tsr')
    with open(q, 'wb') as f:
        f.write(query)
    openssl('ts', '-reply', '-config', CONFIG, '-section', section, '-queryfile', q, '-out', r)
    with open(r, 'rb') as f:
        return f.read()


def resign(folder, query, section, signers, detached=False):
    r = os.path.join(folder, 'r.tsr')
    reply(folder, query, section)
    token = os.path.join(folder, 'token.der')
    info = os.path.join(folder, 'tst.der')
    out = os.path.join(folder, 'new.der')
    openssl('ts', '-reply', '-in', r, '-token_out', '-out', token)
    openssl('cms', '-verify', '-noverify', '-inform', 'DER', '-in', token, '-binary', '-out', info)
    args = ['cms', '-sign', '-binary', '-in', info, '-econtent_type', 'id-smime-ct-TSTInfo',
            '-md', 'sha256', '-nosmimecap', '-outform', 'DER', '-out', out]
    if not detached:
        args.append('-nodetach')
    for name in signers:
        args += ['-signer', os.path.join(PKI, name + '.pem'), '-inkey',
                 os.path.join(PKI, name + '.key')]
    openssl(*args)
    with open(out, 'rb') as f:
        signed = f.read()
    # TimeStampResp: PKIStatusInfo { granted }, then the token.
    return der(0x30, der(0x30, der(0x02, b'\x00')) + signed)


def elements(data):
    # The TLVs of a DER content: (tag, content) pairs (short and long definite lengths).
    at = 0
    while at < len(data):
        tag = data[at]
        n = data[at + 1]
        at += 2
        if n & 0x80:
            count = n & 0x7F
            n = int.from_bytes(data[at:at + count], 'big')
            at += count
        yield tag, data[at:at + n]
        at += n


def oid_text(content):
    arcs = [content[0] // 40, content[0] % 40]
    value = 0
    for b in content[1:]:
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            arcs.append(value)
            value = 0
    return '.'.join(str(a) for a in arcs)


def any_policy(folder, query):
    # A section of its own that serves the query's policy, with a fresh serial file.
    policy = '1.2.3.4.1'
    for tag, content in elements(next(elements(query))[1]):
        if tag == 0x06:
            policy = oid_text(content)
    config = os.path.join(folder, 'any.cnf')
    with open(CONFIG) as f:
        text = f.read()
    with open(config, 'w') as f:
        f.write(text + f'''[ any ]
serial = {folder}/serial
crypto_device = builtin
signer_cert = {PKI}/tsaec.pem
signer_key = {PKI}/tsaec.key
signer_digest = sha256
default_policy = {policy}
digests = md5, sha1, sha256, sha384, sha512
accuracy = secs:1
tsa_name = yes
ess_cert_id_alg = sha1
''')
    q = os.path.join(folder, 'q.tsq')
    r = os.path.join(folder, 'r.tsr')
    with open(q, 'wb') as f:
        f.write(query)
    openssl('ts', '-reply', '-config', config, '-section', 'any', '-queryfile', q, '-out', r)
    with open(r, 'rb') as f:
        return f.read()


PAST = '2014-06-01 12:00:00'


def signed_by(folder, query, signer, back_dated):
    # A section of its own for `signer`; with `back_dated` the reply is made with the clock set
    # back.
    config = os.path.join(folder, 'signer.cnf')
    with open(config, 'w') as f:
        f.write(f'''[ tsa ]
default_tsa = signer
[ signer ]
serial = {folder}/serial
crypto_device = builtin
signer_cert = {PKI}/{signer}.pem
signer_key = {PKI}/{signer}.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = md5, sha1, sha256, sha384, sha512
tsa_name = yes
ess_cert_id_alg = sha1
''')
    q = os.path.join(folder, 'q.tsq')
    r = os.path.join(folder, 'r.tsr')
    with open(q, 'wb') as f:
        f.write(query)
    command = ['openssl', 'ts', '-reply', '-config', config, '-section', 'signer', '-queryfile', q,
               '-out', r]
    if back_dated:
        command = ['faketime', '-f', '@' + PAST] + command
    result = subprocess.run(command, capture_output=True, env=dict(os.environ, TZ='UTC'))
    if result.returncode != 0:
        raise RuntimeError(result.stderr.decode(errors='replace'))
    with open(r, 'rb') as f:
        return f.read()


def changed(query, what):
    q = bytearray(query)
    # The query ends with the nonce INTEGER and certReq TRUE (01 01 FF).
    if what == 'nonce':
        assert q[-3:] == b'\x01\x01\xff'
        q[-4] ^= 0x01
    else:
        # The hashed message: the OCTET STRING after the algorithm's NULL parameter.
        at = q.index(b'\x05\x00\x04')
        q[at + 4] ^= 0x01
    return bytes(q)


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, code, body, kind='application/timestamp-reply'):
        self.send_response(code)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get('Content-Length') or 0)
        query = self.rfile.read(length) if length else b''
        path = self.path
        with LOCK:
            with open(os.path.join(WORK, 'requests.log'), 'a') as log:
                log.write(f"POST {path} ct={self.headers.get('Content-Type')} "
                          f"accepts={self.headers.get('Accepts')} "
                          f"auth={'yes' if self.headers.get('Authorization') else 'no'} "
                          f"length={len(query)}\n")
            with open(os.path.join(WORK, 'last.tsq'), 'wb') as f:
                f.write(query)
            try:
                with tempfile.TemporaryDirectory(dir=WORK) as folder:
                    parts = path.strip('/').split('/')
                    if path == '/empty':
                        return self.answer(200, b'')
                    if path == '/html':
                        return self.answer(200, b'<html><body>Not here</body></html>',
                                           'text/html')
                    if parts[0] == 'status':
                        return self.answer(int(parts[1]), b'failed')
                    if path == '/ts':
                        return self.answer(200, reply(folder, query, 'named'))
                    if path == '/ts/plain':
                        return self.answer(200, reply(folder, query, 'plain'))
                    if path == '/ts/any':
                        return self.answer(200, any_policy(folder, query))
                    if path in ('/ts/nonce', '/ts/imprint'):
                        return self.answer(200, reply(folder, changed(query, parts[1]), 'named'))
                    if parts[1] in ('now', 'past') and len(parts) == 3 and parts[2].isalnum():
                        return self.answer(200, signed_by(folder, query, parts[2],
                                                          parts[1] == 'past'))
                    if parts[1] == 'resign':
                        return self.answer(200, resign(folder, query, 'plain', parts[2].split(',')))
                    if parts[1] == 'resign-named':
                        return self.answer(200, resign(folder, query, 'named', [parts[2]]))
                    if parts[1] == 'detached':
                        return self.answer(200, resign(folder, query, 'plain', [parts[2]], True))
                    return self.answer(404, b'unknown path')
            except Exception as e:  # a query the TSA refuses: an HTTP failure, as a TSA would
                return self.answer(500, str(e).encode())


server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
