#!/usr/bin/env python3
# A check of a ZIP archive whose central directory is compressed (not encrypted), made from the
# record layouts with Python's own decoders and the signature checks of zip_signature_verifier.py:
#   zip_compressed_directory_check.py ARCHIVE
# prints one JSON object:
#   {"method": M, "hash": "ok"|"bad"|"none", "fields": [id, ...], "store": ["subject", ...],
#    "central": "ok"|"bad"|"nosigner"|"missing"|"none", "alg": A}
# Layouts (little-endian): the Zip64 end record of version 62 carries, after its 56 fixed bytes,
# the directory's u16 compression method, u64 stored size, u64 plain size, u16 algorithm id, u16
# bit length, u16 flags, u16 hash id, u16 hash length and the hash of the plain directory. The
# plain directory starts with the archive extra data record "PK\x06\x08", u32 n, n bytes of
# fields (u16 id, u32 size, data), then the central headers. The central signature record
# "PK\x05\x05" follows the stored directory bytes; its signature covers the plain directory.
import bz2
import hashlib
import json
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zip_signature_verifier as v  # noqa: E402

from cryptography.hazmat.primitives.serialization import pkcs7  # noqa: E402


def main():
    data = open(sys.argv[1], 'rb').read()
    end = data.rfind(b'PK\x05\x06')
    if end < 20 or data[end - 20:end - 16] != b'PK\x06\x07':
        raise SystemExit('no Zip64 end record')
    z = struct.unpack_from('<Q', data, end - 20 + 8)[0]
    if data[z:z + 4] != b'PK\x06\x06' or struct.unpack_from('<H', data, z + 14)[0] < 62:
        raise SystemExit('not a version-2 Zip64 end record')
    offset = struct.unpack_from('<Q', data, z + 48)[0]
    method, stored, plain, alg_id, _bits, _flags, hash_id, hash_len = struct.unpack_from(
        '<HQQHHHHH', data, z + 56)
    if alg_id != 0:
        raise SystemExit('an encrypted directory')
    body = data[offset:offset + stored]
    if method == 8:
        directory = zlib.decompress(body, -15)
    elif method == 12:
        directory = bz2.decompress(body)
    elif method == 0:
        directory = body
    else:
        raise SystemExit('method %d' % method)
    if len(directory) != plain:
        raise SystemExit('plain size %d, not %d' % (len(directory), plain))
    result = {'method': method, 'hash': 'none', 'fields': [], 'store': [], 'central': 'none',
              'alg': None}
    if hash_id in v.HASHES and hash_len:
        expected = data[z + 84:z + 84 + hash_len]
        mine = hashlib.new(v.HASHES[hash_id][0], directory).digest()
        result['hash'] = 'ok' if mine == expected else 'bad'

    store, signer_field = [], None
    if directory[:4] == b'PK\x06\x08':
        n = struct.unpack_from('<I', directory, 4)[0]
        block, o = directory[8:8 + n], 0
        while o + 6 <= len(block):
            fid, size = struct.unpack_from('<HI', block, o)
            if o + 6 + size > len(block):
                break
            field = block[o + 6:o + 6 + size]
            result['fields'].append(fid)
            if fid == 0x0014 and len(field) >= 2 and struct.unpack_from('<H', field)[0]:
                store = pkcs7.load_der_pkcs7_certificates(field[2:])
            elif fid == 0x0016:
                signer_field = field
            o += 6 + size
    result['store'] = [c.subject.rfc4514_string() for c in store]
    if signer_field is not None:
        result['alg'] = v.parse_record(signer_field)['alg']
        after = offset + stored
        if data[after:after + 4] != b'PK\x05\x05':
            result['central'] = 'missing'
        else:
            n = struct.unpack_from('<H', data, after + 4)[0]
            record = v.parse_record(data[after + 6:after + 6 + n])
            signer = v.find_signer(store, record)
            if signer is None:
                result['central'] = 'nosigner'
            else:
                digest = hashlib.new(v.HASHES[record['alg']][0], directory).digest()
                result['central'] = 'ok' if v.check(signer, record, digest) else 'bad'
    print(json.dumps(result, sort_keys=True))


if __name__ == '__main__':
    main()
