#!/usr/bin/env python3
# An independent check of the signatures in a ZIP archive, written from the record layouts alone
# (it shares no code with the engine):
#   zip_signature_verifier.py ARCHIVE [--ca ROOT.pem]
# prints one JSON object:
#   {"items": [{"name": ..., "signatures": [{"alg": 0x8004, "verdict": V}, ...]}, ...],
#    "central": {"verdict": V, "alg": ..., "where": "before"|"after"|null,
#                "evidence": null | {"tokens": N, "verdict": V}},
#    "store": ["subject", ...]}
# where V is "ok" (the signature verifies with the signer's public key), "bad" (it does not),
# "nosigner" (the signer is not in the archive's certificate store, field 0x0014), "damaged" (the
# record does not parse), "version" (a record version other than 1 and 2), "missing" (a directory
# signer field 0x0016 without a central signature record) or "none" (no directory signer).
#
# Layouts (all little-endian):
#   signature record (fields 0x0015 and 0x0016, the central record): u8 version (1 or 2), u8
#   status, u16 hash id, u16 K, K bytes certificate id (version 1: u32 total, u32 total, u32 I,
#   issuer DER, u32 S, serial; version 2: u16 I, issuer, u16 S, serial; the serial least
#   significant byte first with a zero byte after a top bit), u16 G, G bytes signature, the
#   signer's output byte-reversed (RSA PKCS#1 v1.5 over the digest, DSA a DER Dss-Sig-Value).
#   field 0x0014: u16 version (not 0), a PKCS#7 bundle of certificates.
#   central signature record: "PK\x05\x05", u16 n, n bytes signature record; optionally followed
#   by the evidence block "PK\x05\x04", u32 L, u16 version, L - 2 bytes DER evidence record. It
#   stands right after the central directory, or right in front of it.
#   evidence record: SEQUENCE { INTEGER 1, AlgorithmIdentifier, SEQUENCE { SEQUENCE { SEQUENCE {
#   token ... } } } }, each token an RFC 3161 time-stamp token; the first stamps the digest of the
#   central signature bytes as stored, each later one the digest of the token before it.
# Digests: an item signature covers the item's uncompressed data; the central signature covers
# the central headers, from the first header's signature to the end of the last header.
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, padding, rsa, utils
from cryptography.hazmat.primitives.serialization import pkcs7

HASHES = {0x8003: ('md5', hashes.MD5), 0x8004: ('sha1', hashes.SHA1),
          0x800C: ('sha256', hashes.SHA256), 0x800D: ('sha384', hashes.SHA384),
          0x800E: ('sha512', hashes.SHA512)}


class Damaged(Exception):
    pass


class Version(Exception):
    pass


def u16(b, o):
    if o + 2 > len(b):
        raise Damaged('u16 past the end')
    return struct.unpack_from('<H', b, o)[0]


def u32(b, o):
    if o + 4 > len(b):
        raise Damaged('u32 past the end')
    return struct.unpack_from('<I', b, o)[0]


def fields(block):
    out, o = [], 0
    while o + 4 <= len(block):
        fid, size = struct.unpack_from('<HH', block, o)
        if o + 4 + size > len(block):
            break
        out.append((fid, block[o + 4:o + 4 + size]))
        o += 4 + size
    return out


def parse_record(data):
    """A signature record that must use up `data` exactly."""
    if len(data) < 6:
        raise Damaged('short record')
    version = data[0]
    if version not in (1, 2):
        raise Version(version)
    alg = u16(data, 2)
    k = u16(data, 4)
    if 6 + k > len(data):
        raise Damaged('certificate id past the end')
    cid = data[6:6 + k]
    if version == 1:
        i = u32(cid, 8)
        if 12 + i > len(cid):
            raise Damaged('issuer')
        issuer = cid[12:12 + i]
        s = u32(cid, 12 + i)
        serial = cid[16 + i:16 + i + s]
        if 16 + i + s > len(cid):
            raise Damaged('serial')
    else:
        i = u16(cid, 0)
        issuer = cid[2:2 + i]
        s = u16(cid, 2 + i)
        serial = cid[4 + i:4 + i + s]
        if 4 + i + s > len(cid):
            raise Damaged('serial')
    o = 6 + k
    signature = b''
    if o + 2 <= len(data):
        g = u16(data, o)
        if o + 2 + g > len(data):
            raise Damaged('signature past the end')
        signature = data[o + 2:o + 2 + g]
        o += 2 + g
    if o != len(data):
        raise Damaged('bytes after the record')
    return {'version': version, 'status': data[1], 'alg': alg, 'issuer': issuer,
            'serial': serial, 'signature': signature}


def serial_le(cert):
    n = cert.serial_number
    b = n.to_bytes((n.bit_length() + 7) // 8 or 1, 'big')
    le = b[::-1]
    if le[-1] & 0x80:
        le += b'\x00'
    return le


def find_signer(store, record):
    for cert in store:
        if cert.issuer.public_bytes() != record['issuer']:
            continue
        mine = serial_le(cert)
        theirs = record['serial']
        if mine == theirs or (mine.endswith(b'\x00') and mine[:-1] == theirs):
            return cert
    return None


def check(cert, record, digest):
    """True when the record's signature is the signer's over `digest`."""
    name, cls = HASHES[record['alg']]
    signature = record['signature'][::-1]
    key = cert.public_key()
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(signature, digest, padding.PKCS1v15(), utils.Prehashed(cls()))
        elif isinstance(key, dsa.DSAPublicKey):
            key.verify(signature, digest, utils.Prehashed(cls()))
        elif isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(signature, digest, ec.ECDSA(utils.Prehashed(cls())))
        else:
            return False
    except (InvalidSignature, ValueError):
        return False
    return True


def end_records(data):
    at = data.rfind(b'PK\x05\x06', max(0, len(data) - 0x10000 - 22))
    if at < 0:
        raise SystemExit('no end record')
    count = u16(data, at + 10)
    size = u32(data, at + 12)
    offset = u32(data, at + 16)
    if at >= 20 and data[at - 20:at - 16] == b'PK\x06\x07':
        z = struct.unpack_from('<Q', data, at - 20 + 8)[0]
        count = struct.unpack_from('<Q', data, z + 32)[0]
        size = struct.unpack_from('<Q', data, z + 40)[0]
        offset = struct.unpack_from('<Q', data, z + 48)[0]
    return count, size, offset


def central_headers(data, offset, count):
    entries, o = [], offset
    for _ in range(count):
        if data[o:o + 4] != b'PK\x01\x02':
            raise SystemExit('bad central header at %d' % o)
        (method, crc, csize, usize, nlen, xlen, clen, local) = (
            u16(data, o + 10), u32(data, o + 16), u32(data, o + 20), u32(data, o + 24),
            u16(data, o + 28), u16(data, o + 30), u16(data, o + 32), u32(data, o + 42))
        flags = u16(data, o + 8)
        name = data[o + 46:o + 46 + nlen]
        extra = data[o + 46 + nlen:o + 46 + nlen + xlen]
        for fid, body in fields(extra):
            if fid == 1:  # Zip64: the escaped values in order
                p = 0
                if usize == 0xFFFFFFFF:
                    usize = struct.unpack_from('<Q', body, p)[0]; p += 8
                if csize == 0xFFFFFFFF:
                    csize = struct.unpack_from('<Q', body, p)[0]; p += 8
                if local == 0xFFFFFFFF:
                    local = struct.unpack_from('<Q', body, p)[0]; p += 8
        entries.append({'name': name.decode('utf-8' if flags & 0x800 else 'cp437'),
                        'method': method, 'csize': csize, 'usize': usize, 'local': local,
                        'flags': flags, 'extra': extra})
        o += 46 + nlen + xlen + clen
    return entries, o


def item_data(data, entry):
    o = entry['local']
    if data[o:o + 4] != b'PK\x03\x04':
        raise SystemExit('bad local header')
    start = o + 30 + u16(data, o + 26) + u16(data, o + 28)
    stored = data[start:start + entry['csize']]
    if entry['method'] == 0:
        return stored
    if entry['method'] == 8:
        return zlib.decompressobj(-15).decompress(stored)
    raise SystemExit('method %d' % entry['method'])


def der_element(b, o):
    if o + 2 > len(b):
        raise Damaged('DER header')
    tag, first = b[o], b[o + 1]
    o += 2
    if first & 0x80:
        n = first & 0x7F
        if n == 0 or n > 4 or o + n > len(b):
            raise Damaged('DER length')
        length = int.from_bytes(b[o:o + n], 'big')
        o += n
    else:
        length = first
    if o + length > len(b):
        raise Damaged('DER content')
    return tag, o, o + length


def evidence_tokens(der):
    tag, start, end = der_element(der, 0)
    o = start
    t, s, e = der_element(der, o)  # version
    o = e
    t, s, e = der_element(der, o)  # algorithm
    o = e
    t, s, e = der_element(der, o)  # the sequence of chains
    t, s, e = der_element(der, s)  # the one chain
    t, s, e = der_element(der, s)  # the tokens
    tokens, o = [], s
    while o < e:
        tt, ts, te = der_element(der, o)
        tokens.append(der[o:te])
        o = te
    return tokens


def check_token(token, alg, digest, ca):
    """`openssl ts -verify` of one token against the digest it must stamp."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'token.der')
        with open(path, 'wb') as f:
            f.write(token)
        cmd = ['openssl', 'ts', '-verify', '-token_in', '-in', path, '-digest', digest.hex()]
        if ca:
            cmd += ['-CAfile', ca]
        else:
            cmd += ['-partial_chain']
        r = subprocess.run(cmd, capture_output=True, text=True)
        return r.returncode == 0


def find_central_record(data, cd_offset, cd_size):
    """(record bytes, evidence bytes or None, where) or None."""
    after = cd_offset + cd_size
    candidates = []
    if data[after:after + 4] == b'PK\x05\x05':
        candidates.append(after)
    else:
        low = max(0, cd_offset - (6 + 0xFFFF + 10 + (4 << 20)))
        p = data.rfind(b'PK\x05\x05', low, cd_offset)
        while p >= 0:
            n = u16(data, p + 4)
            end = p + 6 + n
            if end == cd_offset:
                candidates.append(p)
                break
            if data[end:end + 4] == b'PK\x05\x04' and end + 8 + u32(data, end + 4) == cd_offset:
                candidates.append(p)
                break
            p = data.rfind(b'PK\x05\x05', low, p)
    if not candidates:
        return None
    p = candidates[0]
    n = u16(data, p + 4)
    record = data[p + 6:p + 6 + n]
    if len(record) != n:
        raise Damaged('cut record')
    evidence = None
    end = p + 6 + n
    if data[end:end + 4] == b'PK\x05\x04':
        length = u32(data, end + 4)
        if length >= 2 and end + 8 + length <= len(data):
            evidence = data[end + 10:end + 8 + length]
    return record, evidence, ('after' if p >= cd_offset else 'before')


def main():
    path = sys.argv[1]
    ca = None
    if '--ca' in sys.argv:
        ca = sys.argv[sys.argv.index('--ca') + 1]
    data = open(path, 'rb').read()
    count, cd_size, cd_offset = end_records(data)
    entries, cd_end = central_headers(data, cd_offset, count)
    store = []
    central_field = None
    for fid, body in fields(entries[0]['extra']) if entries else []:
        if fid == 0x0014 and len(body) >= 2 and u16(body, 0) != 0:
            store = pkcs7.load_der_pkcs7_certificates(body[2:])
        elif fid == 0x0016:
            central_field = body
    result = {'items': [], 'store': [c.subject.rfc4514_string() for c in store]}
    for entry in entries:
        sigs = []
        records = [body for fid, body in fields(entry['extra']) if fid == 0x0015]
        content = item_data(data, entry) if records else b''
        for body in records:
            try:
                rec = parse_record(body)
            except Damaged:
                sigs.append({'alg': None, 'verdict': 'damaged'})
                continue
            except Version:
                sigs.append({'alg': None, 'verdict': 'version'})
                continue
            signer = find_signer(store, rec)
            if rec['alg'] not in HASHES:
                verdict = 'bad'
            elif signer is None:
                verdict = 'nosigner'
            else:
                digest = hashlib.new(HASHES[rec['alg']][0], content).digest()
                verdict = 'ok' if check(signer, rec, digest) else 'bad'
            sigs.append({'alg': rec['alg'], 'verdict': verdict})
        result['items'].append({'name': entry['name'], 'signatures': sigs})

    central = {'verdict': 'none', 'alg': None, 'where': None, 'evidence': None}
    if central_field is not None:
        try:
            field = parse_record(central_field)
            central['alg'] = field['alg']
            found = find_central_record(data, cd_offset, cd_end - cd_offset)
            if found is None:
                central['verdict'] = 'missing'
            else:
                record, evidence, where = found
                central['where'] = where
                rec = parse_record(record)
                signer = find_signer(store, rec)
                if signer is None:
                    central['verdict'] = 'nosigner'
                else:
                    digest = hashlib.new(HASHES[rec['alg']][0],
                                         data[cd_offset:cd_end]).digest()
                    central['verdict'] = 'ok' if check(signer, rec, digest) else 'bad'
                if evidence is not None:
                    try:
                        tokens = evidence_tokens(evidence)
                        imprint = hashlib.new(HASHES[rec['alg']][0], rec['signature']).digest()
                        good = bool(tokens)
                        for token in tokens:
                            if not check_token(token, rec['alg'], imprint, ca):
                                good = False
                                break
                            imprint = hashlib.new(HASHES[rec['alg']][0], token).digest()
                        central['evidence'] = {'tokens': len(tokens),
                                               'verdict': 'ok' if good else 'bad'}
                    except Damaged:
                        central['evidence'] = {'tokens': 0, 'verdict': 'damaged'}
        except Damaged:
            central['verdict'] = 'damaged'
        except Version:
            central['verdict'] = 'version'
    result['central'] = central
    print(json.dumps(result, sort_keys=True))


if __name__ == '__main__':
    main()
