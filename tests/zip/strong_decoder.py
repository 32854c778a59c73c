#!/usr/bin/env python3
"""An independent reader of passphrase strong-encryption ZIP entries, the test oracle for what the
engine writes. It is written from the published record layouts alone (the decryption header, the
method record in its Format 3 and 4 forms, the DeriveKey rule, the MAC trailer), with python3's
zipfile for the central directory and python3-cryptography for the ciphers.

    strong_decoder.py ARCHIVE PASSPHRASE OUTDIR     writes every file entry under OUTDIR
    strong_decoder.py --info ARCHIVE PASSPHRASE     prints one line of record fields per entry

PASSPHRASE "key:FILE" names a recipient's unencrypted PEM RSA private key instead. The recipient
list of the decryption header (and its copy, the hashes in central extra field 0x0017) must be a
SHA-1 list in certificate mode with flag 0x0100; the entries whose hash is SHA-1 of the key's DER
SubjectPublicKeyInfo are tried in list order, each a key blob (type 1, version 2, u16 0, u32
algorithm id of the master key, u32 0xA400, then the PKCS#1 v1.5 block least significant byte
first) deciphered into the master key: a 3DES-168 key with flag 0x4000, else a key of the item
cipher. Every disagreement with those layouts is reported with the field, the expected and the
found value.

Exit status 0 when every entry decoded and its CRC-32 (and MAC, when present) matched; 1 with a
message on standard error otherwise.
"""

import bz2
import hashlib
import hmac
import os
import struct
import sys
import zipfile
import zlib

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:  # newer python3-cryptography keeps 3DES apart
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # Debian 12's version
    TripleDES = algorithms.TripleDES


class DecodeError(Exception):
    pass


# Algorithm id -> (cipher factory, key bytes, block size)
CIPHERS = {
    0x660E: (algorithms.AES, 16, 16),
    0x660F: (algorithms.AES, 24, 16),
    0x6610: (algorithms.AES, 32, 16),
    0x6603: (TripleDES, 24, 8),
}

DIGESTS = {0x8004: "sha1", 0x800C: "sha256", 0x800D: "sha384", 0x800E: "sha512"}

# DER object identifier contents (no tag, no length).
HMAC_OIDS = {
    0x8004: bytes.fromhex("2a864886f70d0207"),
    0x800C: bytes.fromhex("2a864886f70d0209"),
    0x800D: bytes.fromhex("2a864886f70d020a"),
    0x800E: bytes.fromhex("2a864886f70d020b"),
}
CIPHER_OIDS = {
    0x660E: bytes.fromhex("608648016503040102"),
    0x660F: bytes.fromhex("608648016503040116"),
    0x6610: bytes.fromhex("60864801650304012a"),
}

TRAILER_SIGNATURE = b"PK\x01\x03"

# zipfile reads only the central directory here (this module decodes the data itself); it must not
# refuse the version 6.5 that entries with the MAC form need.
zipfile.MAX_EXTRACT_VERSION = 0xFF


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise DecodeError("record truncated")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]


def derive_key(digest, key_length, expand):
    """The strong-encryption DeriveKey rule over a finished SHA-1 value."""
    if len(digest) >= key_length and not expand:
        return digest[:key_length]
    block = digest[:64].ljust(64, b"\0")
    h1 = hashlib.sha1(bytes(b ^ 0x36 for b in block)).digest()
    h2 = hashlib.sha1(bytes(b ^ 0x5C for b in block)).digest()
    out = b""
    parts = (h1, h2)
    i = 0
    while len(out) < key_length:
        out += parts[i % 2][:key_length - len(out)]
        i += 1
    return out


def cbc(alg_id, key, iv, data, decrypt=True):
    factory, _, block = CIPHERS[alg_id]
    cipher = Cipher(factory(key), modes.CBC(iv[:block]))
    ctx = cipher.decryptor() if decrypt else cipher.encryptor()
    return ctx.update(data) + ctx.finalize()


def unpad(data, block):
    if not data or len(data) % block:
        raise DecodeError("ciphertext is not a whole number of blocks")
    n = data[-1]
    if n < 1 or n > block or data[-n:] != bytes([n]) * n:
        raise DecodeError("bad padding")
    return data[:-n]


def aes_unwrap(kek, wrapped, initial_value):
    """RFC 3394 key unwrap with a given 8-byte initial value."""
    if len(wrapped) % 8 or len(wrapped) < 24:
        raise DecodeError("bad wrapped key length")
    n = len(wrapped) // 8 - 1
    a = wrapped[:8]
    r = [wrapped[8 * (i + 1):8 * (i + 2)] for i in range(n)]
    ecb = Cipher(algorithms.AES(kek), modes.ECB()).decryptor()
    for j in range(5, -1, -1):
        for i in range(n, 0, -1):
            t = n * j + i
            a = (int.from_bytes(a, "big") ^ t).to_bytes(8, "big")
            b = ecb.update(a + r[i - 1])
            a, r[i - 1] = b[:8], b[8:]
    if a != initial_value[:8]:
        raise DecodeError("key unwrap check failed (wrong passphrase)")
    return b"".join(r)


def parse_header(data):
    """The decryption header in front of the enciphered data."""
    rd = Reader(data)
    iv_size = rd.u16()
    if iv_size == 0:
        raise DecodeError("IV size 0 is not used by this decoder")
    iv = rd.take(iv_size)
    size = rd.u32()
    record = rd.take(size)
    rec = Reader(record)
    fields = {"iv": iv}
    fields["format"] = rec.u16()
    fields["alg"] = rec.u16()
    fields["bits"] = rec.u16()
    fields["flags"] = rec.u16()
    if fields["format"] not in (3, 4):
        raise DecodeError("decryption header record has Format %d" % fields["format"])
    fields["erd"] = rec.take(rec.u16())
    fields["rcount"] = rec.u32()
    fields["recipients"] = []
    if fields["rcount"]:
        fields["hash_alg"] = rec.u16()
        fields["hash_size"] = rec.u16()
        for _ in range(fields["rcount"]):
            entry = rec.take(rec.u16())
            if len(entry) < fields["hash_size"]:
                raise DecodeError("recipient entry shorter than its hash")
            fields["recipients"].append(entry)
    if fields["format"] == 4 and fields["flags"] & 1:
        fields["exponent"] = rec.u16()
        fields["prf"] = rec.u16()
        fields["salt"] = rec.take(rec.u16())
    if fields["format"] == 4:
        fields["mac"] = rec.u16()
    fields["vdata"] = rec.take(rec.u16())
    fields["record_left"] = len(record) - rec.pos
    fields["header_size"] = rd.pos
    return fields


# Certificate recipients.
HASH_SHA1 = 0x8004
TDES_168 = 0x6603
RSA_KEY_EXCHANGE = 0xA400
FORBIDDEN_FLAGS = 0x0200 | 0x0400 | 0x0800 | 0x1000 | 0x2000 | 0x8000
# Item ciphers whose algorithm-table flags lack 0x04 (AES, IDEA, CAST5): only under them does flag
# 0x4000 (a 3DES-168 master key) survive, and under AES only without the MAC form.
TDES_MASTER_CIPHERS = (0x660E, 0x660F, 0x6610, 0x6705, 0x6706)
# Version needed to extract of each item cipher.
CIPHER_VERSIONS = {0x660E: 51, 0x660F: 51, 0x6610: 51, 0x6603: 50}


def master_algorithm(f):
    """Id of the master key's algorithm: 3DES-168 under flag 0x4000, else the item cipher."""
    return TDES_168 if f["flags"] & 0x4000 else f["alg"]


class Recipient:
    """A recipient's private key and the SHA-1 of its DER SubjectPublicKeyInfo."""

    def __init__(self, pem_path):
        with open(pem_path, "rb") as fh:
            self.key = serialization.load_pem_private_key(fh.read(), password=None)
        if not isinstance(self.key, rsa.RSAPrivateKey):
            raise DecodeError("%s is not an RSA private key" % pem_path)
        spki = self.key.public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
        self.hash = hashlib.sha1(spki).digest()
        self.block = (self.key.key_size + 7) // 8


def check_recipient_record(f):
    """The recipient fields of the decryption header, against what the writer must produce."""
    flags = f["flags"]
    if flags & FORBIDDEN_FLAGS or (flags & 0xFF) not in (1, 2, 3):
        raise DecodeError("decryption header Flags (offset 6) 0x%04X: low byte 1-3 and none of "
                          "0x%04X expected" % (flags, FORBIDDEN_FLAGS))
    if not flags & 2:
        raise DecodeError("decryption header Flags 0x%04X: certificate bit 0x0002 expected "
                          "for a recipient key" % flags)
    if not flags & 0x0100:
        raise DecodeError("decryption header Flags 0x%04X: 0x0100 expected (an X.509 key "
                          "refuses the key-transport flag 0x40)" % flags)
    if flags & 0x4000 and (f["alg"] not in TDES_MASTER_CIPHERS or f["format"] == 4):
        raise DecodeError("decryption header Flags 0x%04X: 0x4000 kept with algorithm 0x%04X "
                          "and Format %d" % (flags, f["alg"], f["format"]))
    if f["rcount"] == 0:
        raise DecodeError("decryption header RCount 0: no recipient list")
    if f["record_left"]:
        raise DecodeError("decryption header record: %d bytes after VData" % f["record_left"])
    if f.get("hash_alg") != HASH_SHA1 or f.get("hash_size") != 20:
        raise DecodeError("decryption header HashAlg 0x%04X, HSize %d: 0x8004 and 20 expected" %
                          (f.get("hash_alg"), f.get("hash_size")))


def check_central_list(info, f):
    """Extra field 0x0017 of the central header: the form-2 record of the same method."""
    extra, found = info.extra, None
    pos = 0
    while pos + 4 <= len(extra):
        ident, size = struct.unpack("<HH", extra[pos:pos + 4])
        if ident == 0x0017 and found is None:
            found = extra[pos + 4:pos + 4 + size]
        pos += 4 + size
    if found is None:
        raise DecodeError("central extra field 0x0017 missing")
    want = struct.pack("<HHHHIHH", 2, f["alg"], f["bits"], f["flags"], f["rcount"], HASH_SHA1,
                       20) + b"".join(entry[:20] for entry in f["recipients"])
    if found != want:
        at = next((i for i in range(min(len(found), len(want))) if found[i] != want[i]),
                  min(len(found), len(want)))
        raise DecodeError("central 0x0017 differs from the decryption header's list at offset "
                          "%d: expected %s, got %s (lengths %d and %d)" %
                          (at, want[at:at + 8].hex(), found[at:at + 8].hex(), len(want),
                           len(found)))
    needed = max(50, CIPHER_VERSIONS.get(f["alg"], 50), 61, 65 if f["format"] == 4 else 0)
    if info.extract_version < needed:
        raise DecodeError("central version needed %d, at least %d expected" %
                          (info.extract_version, needed))


def recipient_master_key(f, recipient):
    """The master key from the first entry of the list that the recipient's key opens."""
    check_recipient_record(f)
    master_alg = master_algorithm(f)
    if master_alg not in CIPHERS:
        raise DecodeError("master key algorithm 0x%04X not handled" % master_alg)
    length = CIPHERS[master_alg][1]
    tried = []
    for index, entry in enumerate(f["recipients"]):
        if entry[:20] != recipient.hash:
            continue
        blob = entry[20:]
        if len(blob) < 12:
            raise DecodeError("entry %d: key blob of %d bytes" % (index, len(blob)))
        kind, version, reserved, alg_id, transport = struct.unpack("<BBHII", blob[:12])
        head = (kind, version, reserved, alg_id, transport)
        if head != (1, 2, 0, master_alg, RSA_KEY_EXCHANGE):
            raise DecodeError("entry %d: key blob head (type, version, reserved, algorithm, "
                              "transport) (%d, %d, %d, 0x%04X, 0x%X), expected (1, 2, 0, 0x%04X, "
                              "0x%X)" % ((index,) + head + (master_alg, RSA_KEY_EXCHANGE)))
        if len(blob) != 12 + recipient.block:
            tried.append("entry %d: blob of %d bytes, %d expected" %
                         (index, len(blob), 12 + recipient.block))
            continue
        try:
            master = recipient.key.decrypt(blob[12:][::-1], padding.PKCS1v15())
        except ValueError:
            tried.append("entry %d: the RSA block does not decipher" % index)
            continue
        if len(master) != length:
            raise DecodeError("entry %d: master key of %d bytes, %d expected for 0x%04X" %
                              (index, len(master), length, master_alg))
        return master, master_alg, index
    if tried:
        raise DecodeError("; ".join(tried))
    raise DecodeError("no recipient entry for this key")


def recipient_file_key(f, master, master_alg):
    """The file key of the item from the master key a recipient entry gave."""
    alg = f["alg"]
    iv = f["iv"]
    if f["format"] == 4:
        if len(f["erd"]) != CIPHERS[alg][1] + 8:
            raise DecodeError("ERD of %d bytes, the wrapped %d-byte file key expected" %
                              (len(f["erd"]), CIPHERS[alg][1]))
        return aes_unwrap(master, f["erd"], iv)
    block = CIPHERS[master_alg][2]
    if len(f["erd"]) != 128 + block:
        raise DecodeError("ERD of %d bytes, %d expected for a master key of %d-byte blocks" %
                          (len(f["erd"]), 128 + block, block))
    rd = unpad(cbc(master_alg, master, iv, f["erd"]), block)
    if len(rd) != 128:
        raise DecodeError("RD of %d bytes, 128 expected" % len(rd))
    return derive_key(hashlib.sha1(iv + rd).digest(), CIPHERS[alg][1], alg == 0x660E)


def decode_entry(blob, passphrase):
    """blob: the entry's stored bytes (header, data, trailer). Returns the deciphered data."""
    f = parse_header(blob)
    alg = f["alg"]
    if alg not in CIPHERS:
        raise DecodeError("algorithm 0x%04X not handled" % alg)
    _, key_length, block = CIPHERS[alg]
    iv = f["iv"]
    body = blob[f["header_size"]:]
    trailer = b""
    if f["format"] == 4:
        digest_name = DIGESTS[f["mac"]]
        size = hashlib.new(digest_name).digest_size
        if len(body) < 6 + size:
            raise DecodeError("MAC trailer missing")
        body, trailer = body[:-(6 + size)], body[-(6 + size):]
        if trailer[:4] != TRAILER_SIGNATURE or struct.unpack("<H", trailer[4:6])[0] != size:
            raise DecodeError("bad MAC trailer")
    expand = alg == 0x660E
    if passphrase.startswith(b"key:"):
        master, master_alg, f["matched"] = recipient_master_key(
            f, Recipient(passphrase[4:].decode("utf-8")))
        file_key = recipient_file_key(f, master, master_alg)
    elif f["format"] == 3:
        # Beside recipients, flag 0x4000 makes the passphrase's master key a 3DES-168 key.
        master_alg = master_algorithm(f)
        master = derive_key(hashlib.sha1(passphrase).digest(), CIPHERS[master_alg][1],
                            master_alg == 0x660E)
        rd = unpad(cbc(master_alg, master, iv, f["erd"]), CIPHERS[master_alg][2])
        file_key = derive_key(hashlib.sha1(iv + rd).digest(), key_length, expand)
    else:
        iterations = 1 << (f["exponent"] + 10)
        master = hashlib.pbkdf2_hmac(DIGESTS[f["prf"]], passphrase, f["salt"], iterations,
                                     key_length)
        file_key = aes_unwrap(master, f["erd"], iv)
    # The validation data and the item data are one cipher-block chain.
    vdata = f["vdata"]
    if len(body) == 0 or len(body) % block:
        raise DecodeError("ciphertext is not a whole number of blocks")
    plain = cbc(alg, file_key, iv, vdata + body)
    check = plain[:len(vdata)]
    if zlib.crc32(check[:-4]) != struct.unpack("<I", check[-4:])[0]:
        raise DecodeError("validation data CRC mismatch (wrong passphrase)")
    data = unpad(plain[len(vdata):], block)
    if f["format"] == 4:
        mac_key = hashlib.sha512(iv + file_key).digest()[:64]
        mac = hmac.new(mac_key, digestmod=DIGESTS[f["mac"]])
        mac.update(HMAC_OIDS[f["mac"]])
        mac.update(CIPHER_OIDS[alg])
        mac.update(vdata)
        mac.update(body)
        if mac.digest() != trailer[6:]:
            raise DecodeError("MAC mismatch")
    return data, f


def local_data(archive, info):
    with open(archive, "rb") as fh:
        fh.seek(info.header_offset)
        head = fh.read(30)
        if head[:4] != b"PK\x03\x04":
            raise DecodeError("bad local header")
        name_len, extra_len = struct.unpack("<HH", head[26:30])
        fh.seek(info.header_offset + 30 + name_len + extra_len)
        return fh.read(info.compress_size)


def decompress(method, data):
    if method == 0:
        return data
    if method == 8:
        return zlib.decompress(data, -15)
    if method == 12:
        return bz2.decompress(data)
    raise DecodeError("method %d not handled" % method)


def main(argv):
    info_only = argv[1:2] == ["--info"]
    args = argv[2:] if info_only else argv[1:]
    archive, passphrase = args[0], args[1].encode("utf-8")
    with zipfile.ZipFile(archive) as zf:
        entries = zf.infolist()
    for info in entries:
        if info.is_dir():
            continue
        if info.flag_bits & 0x41 != 0x41:
            raise DecodeError("%s is not strongly encrypted" % info.filename)
        data, fields = decode_entry(local_data(archive, info), passphrase)
        if "matched" in fields:
            check_central_list(info, fields)
        plain = decompress(info.compress_type, data)
        if zlib.crc32(plain) != info.CRC or len(plain) != info.file_size:
            raise DecodeError("%s: CRC-32 or size mismatch" % info.filename)
        if info_only:
            print("%s format=%d alg=0x%04X bits=%d flags=0x%04X erd=%d vdata=%d iv=%s" % (
                info.filename, fields["format"], fields["alg"], fields["bits"], fields["flags"],
                len(fields["erd"]), len(fields["vdata"]), fields["iv"].hex()) +
                  (" recipients=%d matched=%d" % (fields["rcount"], fields["matched"])
                   if "matched" in fields else ""))
        else:
            target = os.path.join(args[2], info.filename)
            os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
            with open(target, "wb") as out:
                out.write(plain)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (DecodeError, KeyError, zipfile.BadZipFile) as e:
        print("strong_decoder: %s" % e, file=sys.stderr)
        sys.exit(1)
