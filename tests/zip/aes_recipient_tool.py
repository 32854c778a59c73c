#!/usr/bin/env python3
"""An independent reader and writer of the certificate recipients of AES entries (method 99) (extra
field 0x0021), the test oracle for what the engine writes and reads. It is written from the record
layouts alone, with python3-cryptography for RSA, AES and 3DES.

    aes_recipient_tool.py open ARCHIVE ENTRY KEY.pem OUTFILE
        Opens ENTRY through its 0x0021 record with the recipient's unencrypted PEM private key,
        checks the authentication code (and, for AE-1, the CRC-32) and writes the plaintext to
        OUTFILE (stored or Deflate data under the AES layer). Exit 0 on success, 2 when no
        recipient entry is the key's, 1 on malformed input or a failed check (nothing is written).

    aes_recipient_tool.py make ARCHIVE ENTRY DATAFILE --version {1,2} --mode {1,2,3} --ae {1,2}
                          [--3des] CERT.pem [CERT.pem ...]
        Writes a one-entry archive: method 99, the data stored under AES, random key material, a
        random salt and verifier, and a 0x0021 record for the certificates as the only key.
        Version 2 hands a random wrapping key (AES of the mode, or 3DES-168 with --3des) to each
        certificate and enciphers the key material with it; version 1 hands the AES key and the
        authentication key to each certificate on their own.

    aes_recipient_tool.py blob ARCHIVE ENTRY INDEX OUTFILE
        Writes the enciphered wrapping key of version-2 recipient INDEX (counted from 0) most
        significant byte first, as `openssl pkeyutl -decrypt -inkey KEY` takes it.

Record layout (little-endian): u16 version, u8 mode, u32 CRC-32 of the AES header (salt and
verifier), u8 recipient count, then per recipient a u16 size and that many bytes: the SHA-1 of
the certificate's DER SubjectPublicKeyInfo followed by one key blob (version 2) or two (version 1);
version 2 then has u8 IV length, the IV, u8 enciphered length and the 2k bytes of key material
(AES key, authentication key) enciphered in CBC mode with PKCS#7 padding under the wrapping key.
A key blob is the 12-byte simple-blob head (type 1, version 2, u16 0, u32 algorithm id of the
key, u32 0xA400) followed by the key's PKCS#1 v1.5 RSA block least significant byte first.
"""

import argparse
import bz2
import hashlib
import hmac
import os
import struct
import sys
import tempfile
import time
import zipfile
import zlib

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:  # newer python3-cryptography keeps 3DES apart
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # older versions
    TripleDES = algorithms.TripleDES

FIELD_AES = 0x9901
FIELD_RECIPIENTS = 0x0021
METHOD_AES = 99
HASH_SIZE = 20
BLOB_HEAD = 12
RSA_KEY_EXCHANGE = 0xA400

AES_IDS = {1: 0x660E, 2: 0x660F, 3: 0x6610}
TDES_168 = 0x6603
# Wrapping-key algorithm id -> (cipher factory, key bytes, block size)
WRAP_CIPHERS = {
    0x660E: (algorithms.AES, 16, 16),
    0x660F: (algorithms.AES, 24, 16),
    0x6610: (algorithms.AES, 32, 16),
    TDES_168: (TripleDES, 24, 8),
}

EXIT_OK, EXIT_FAILED, EXIT_NO_RECIPIENT = 0, 1, 2


class Failed(Exception):
    """Malformed input or a failed check (exit 1)."""


class NoRecipient(Exception):
    """No recipient entry belongs to the key (exit 2)."""


def key_bytes(mode):
    return 8 * mode + 8


def salt_bytes(mode):
    return 4 * mode + 4


# ---------------------------------------------------------------------------------------------
# Certificates and key blobs


def der_element(data, pos):
    """(tag, start of contents, end of element) of the DER element at pos."""
    if pos + 2 > len(data):
        raise Failed("certificate DER truncated")
    tag, first = data[pos], data[pos + 1]
    pos += 2
    if first < 0x80:
        length = first
    else:
        count = first & 0x7F
        if count == 0 or count > 4 or pos + count > len(data):
            raise Failed("certificate DER length not understood")
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    if pos + length > len(data):
        raise Failed("certificate DER truncated")
    return tag, pos, pos + length


def certificate_spki(der):
    """The DER SubjectPublicKeyInfo exactly as the certificate holds it."""
    _, start, _ = der_element(der, 0)  # Certificate
    tag, pos, end = der_element(der, start)  # TBSCertificate
    if tag != 0x30:
        raise Failed("certificate without TBSCertificate")
    tag, _, after = der_element(der, pos)
    if tag == 0xA0:  # [0] version
        pos = after
    # serial, signature algorithm, issuer, validity, subject, then the public-key information
    for _ in range(5):
        _, _, pos = der_element(der, pos)
    tag, _, after = der_element(der, pos)
    if tag != 0x30 or after > end:
        raise Failed("certificate without SubjectPublicKeyInfo")
    return der[pos:after]


def load_certificate(path):
    """(SHA-1 of the SubjectPublicKeyInfo, RSA public key, name) of a PEM or DER certificate."""
    with open(path, "rb") as fh:
        data = fh.read()
    try:
        cert = x509.load_pem_x509_certificate(data) if b"-----BEGIN" in data else \
            x509.load_der_x509_certificate(data)
    except ValueError as e:
        raise Failed("%s: not a certificate (%s)" % (path, e))
    key = cert.public_key()
    if not isinstance(key, rsa.RSAPublicKey):
        raise Failed("%s: not an RSA certificate" % path)
    der = cert.public_bytes(serialization.Encoding.DER)
    return hashlib.sha1(certificate_spki(der)).digest(), key, path


def load_private_key(path):
    with open(path, "rb") as fh:
        data = fh.read()
    try:
        try:  # the key is the caller's own: its slow consistency check buys nothing here
            key = serialization.load_pem_private_key(data, password=None,
                                                     unsafe_skip_rsa_key_validation=True)
        except TypeError:  # versions before 39 always check
            key = serialization.load_pem_private_key(data, password=None)
    except (ValueError, TypeError) as e:
        raise Failed("%s: not an unencrypted PEM private key (%s)" % (path, e))
    if not isinstance(key, rsa.RSAPrivateKey):
        raise Failed("%s: not an RSA private key" % path)
    spki = key.public_key().public_bytes(serialization.Encoding.DER,
                                         serialization.PublicFormat.SubjectPublicKeyInfo)
    return key, hashlib.sha1(spki).digest()


def export_key(public_key, algorithm_id, key):
    """The key blob that hands `key` to the holder of `public_key`."""
    block = public_key.encrypt(key, padding.PKCS1v15())
    if len(block) != public_key.key_size // 8 + (1 if public_key.key_size % 8 else 0):
        raise Failed("RSA block of unexpected length")
    return struct.pack("<BBHII", 1, 2, 0, algorithm_id, RSA_KEY_EXCHANGE) + block[::-1]


def blob_block(blob):
    """The RSA block of a key blob, most significant byte first; checks the blob's head."""
    if len(blob) <= BLOB_HEAD:
        raise Failed("key blob of %d bytes is shorter than its head" % len(blob))
    kind, version, reserved, algorithm_id, transport = struct.unpack("<BBHII", blob[:BLOB_HEAD])
    if kind != 1:
        raise Failed("key blob type %d, expected 1" % kind)
    if version != 2 or reserved != 0 or transport != RSA_KEY_EXCHANGE:
        raise Failed("key blob head version %d, reserved %d, transport 0x%X; expected 2, 0, "
                     "0x%X" % (version, reserved, transport, RSA_KEY_EXCHANGE))
    return algorithm_id, blob[BLOB_HEAD:][::-1]


def import_key(private_key, blob):
    """(algorithm id, key bytes) of a key blob, or None when this key cannot decipher it."""
    algorithm_id, block = blob_block(blob)
    size = (private_key.key_size + 7) // 8
    if len(block) != size:
        return None
    try:
        return algorithm_id, private_key.decrypt(block, padding.PKCS1v15())
    except ValueError:
        return None


# ---------------------------------------------------------------------------------------------
# Ciphers


def aes_ctr(key, data):
    """The keystream of AES entries (method 99): AES of a 16-byte block whose first 8 bytes are a little-endian
    counter starting at 1 (the rest zero), XORed with the data; the same for both directions."""
    ecb = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    out = bytearray()
    counter = 1
    chunk = 16 * 4096
    for start in range(0, len(data), chunk):
        part = data[start:start + chunk]
        blocks = (len(part) + 15) // 16
        stream = ecb.update(b"".join(struct.pack("<QQ", counter + i, 0) for i in range(blocks)))
        counter += blocks
        value = int.from_bytes(part, "little") ^ int.from_bytes(stream[:len(part)], "little")
        out += value.to_bytes(len(part), "little")
    return bytes(out)


def cbc(algorithm_id, key, iv, data, decrypt):
    factory, _, _ = WRAP_CIPHERS[algorithm_id]
    cipher = Cipher(factory(key), modes.CBC(iv))
    ctx = cipher.decryptor() if decrypt else cipher.encryptor()
    return ctx.update(data) + ctx.finalize()


def pad(data, block):
    n = block - len(data) % block
    return data + bytes([n]) * n


def unpad(data, block):
    if not data or len(data) % block:
        raise Failed("enciphered key material is not a whole number of blocks")
    n = data[-1]
    if n < 1 or n > block or data[-n:] != bytes([n]) * n:
        raise Failed("enciphered key material has bad padding (wrong wrapping key)")
    return data[:-n]


def authentication_code(auth_key, enciphered):
    return hmac.new(auth_key, enciphered, hashlib.sha1).digest()[:10]


# ---------------------------------------------------------------------------------------------
# The 0x0021 record


class Record:
    def __init__(self):
        self.version = 0
        self.mode = 0
        self.crc = 0
        self.entries = []  # (hash, rest of the entry)
        self.iv = b""
        self.enciphered = b""


def parse_record(data):
    """Parses the whole record; every size is checked against what is left."""
    if len(data) < 9:
        raise Failed("0x0021 field of %d bytes is shorter than 9" % len(data))
    r = Record()
    r.version, r.mode, r.crc, count = struct.unpack("<HBIB", data[:8])
    if r.version not in (1, 2):
        raise Failed("0x0021 version %d" % r.version)
    if r.mode not in (1, 2, 3):
        raise Failed("0x0021 mode %d" % r.mode)
    pos = 8
    smallest = HASH_SIZE + 1 if r.version == 2 else HASH_SIZE + 2
    for i in range(count):
        if pos + 2 > len(data):
            raise Failed("0x0021 entry %d: size word beyond the field" % i)
        size = struct.unpack("<H", data[pos:pos + 2])[0]
        pos += 2
        if size < smallest or pos + size > len(data):
            raise Failed("0x0021 entry %d: size %d (at least %d, %d bytes left)" %
                         (i, size, smallest, len(data) - pos))
        if r.version == 1 and (size - HASH_SIZE) % 2:
            raise Failed("0x0021 entry %d: two key blobs cannot fill %d bytes" %
                         (i, size - HASH_SIZE))
        r.entries.append((data[pos:pos + HASH_SIZE], data[pos + HASH_SIZE:pos + size]))
        pos += size
    if r.version == 2:
        if pos + 1 > len(data):
            raise Failed("0x0021: IV length beyond the field")
        iv_length = data[pos]
        pos += 1
        if pos + iv_length + 1 > len(data):
            raise Failed("0x0021: IV or enciphered length beyond the field")
        r.iv = data[pos:pos + iv_length]
        pos += iv_length
        length = data[pos]
        pos += 1
        if pos + length > len(data):
            raise Failed("0x0021: enciphered key material beyond the field")
        r.enciphered = data[pos:pos + length]
        pos += length
    if pos != len(data):
        raise Failed("0x0021: %d bytes after the record" % (len(data) - pos))
    return r


def build_record(version, mode, header, certificates, wrapping_id, material):
    """The field data; `certificates` holds (hash, public key, name) triples."""
    k = key_bytes(mode)
    entries = []
    wrapping_key = None
    if version == 2:
        _, length, block = WRAP_CIPHERS[wrapping_id]
        wrapping_key = os.urandom(length)
    for digest, public_key, _ in certificates:
        if version == 2:
            body = export_key(public_key, wrapping_id, wrapping_key)
        else:
            body = export_key(public_key, AES_IDS[mode], material[:k]) + \
                export_key(public_key, AES_IDS[mode], material[k:])
        entries.append(digest + body)
    out = struct.pack("<HBIB", version, mode, zlib.crc32(header), len(entries))
    for entry in entries:
        out += struct.pack("<H", len(entry)) + entry
    if version == 2:
        iv = os.urandom(block)
        enciphered = cbc(wrapping_id, wrapping_key, iv, pad(material, block), decrypt=False)
        out += bytes([len(iv)]) + iv + bytes([len(enciphered)]) + enciphered
    return out


def open_record(record, mode, header, private_key, my_hash):
    """The 2k bytes of key material the record hands to `private_key`."""
    if record.mode != mode:
        raise Failed("0x0021 mode %d, the entry's AES strength is %d" % (record.mode, mode))
    if record.crc != zlib.crc32(header):
        raise Failed("0x0021 CRC-32 0x%08X, the AES header's is 0x%08X (field of another entry)" %
                     (record.crc, zlib.crc32(header)))
    k = key_bytes(mode)
    matched = False
    for index, (digest, rest) in enumerate(record.entries):
        if digest != my_hash:
            continue
        matched = True
        if record.version == 1:
            half = len(rest) // 2
            first = import_key(private_key, rest[:half])
            second = import_key(private_key, rest[half:])
            if first is None or second is None:
                continue
            if len(first[1]) != k or len(second[1]) != k:
                raise Failed("entry %d: keys of %d and %d bytes, expected %d" %
                             (index, len(first[1]), len(second[1]), k))
            return first[1] + second[1]
        imported = import_key(private_key, rest)
        if imported is None:
            continue
        wrapping_id, wrapping_key = imported
        allowed = (AES_IDS[mode], TDES_168)
        if wrapping_id not in allowed:
            raise Failed("entry %d: wrapping key algorithm 0x%04X, expected 0x%04X or 0x%04X" %
                         (index, wrapping_id, allowed[0], allowed[1]))
        _, length, block = WRAP_CIPHERS[wrapping_id]
        if len(wrapping_key) != length:
            raise Failed("entry %d: wrapping key of %d bytes for algorithm 0x%04X" %
                         (index, len(wrapping_key), wrapping_id))
        if len(record.iv) != block:
            raise Failed("IV of %d bytes for a cipher of %d-byte blocks" % (len(record.iv), block))
        expected = (2 * k // block + 1) * block
        if len(record.enciphered) != expected:
            raise Failed("enciphered key material of %d bytes, expected %d" %
                         (len(record.enciphered), expected))
        material = unpad(cbc(wrapping_id, wrapping_key, record.iv, record.enciphered, True), block)
        if len(material) != 2 * k:
            raise Failed("key material of %d bytes, expected %d" % (len(material), 2 * k))
        return material
    if matched:
        raise Failed("a recipient entry has this key's hash but its key blob does not decipher")
    raise NoRecipient("no recipient entry for this key")


# ---------------------------------------------------------------------------------------------
# ZIP


def extra_fields(data):
    """{id: data} of an extra block; the block must consist of whole fields."""
    fields = {}
    pos = 0
    while pos < len(data):
        if pos + 4 > len(data):
            raise Failed("extra block ends inside a field header")
        ident, size = struct.unpack("<HH", data[pos:pos + 4])
        if pos + 4 + size > len(data):
            raise Failed("extra field 0x%04X runs past its block" % ident)
        fields.setdefault(ident, data[pos + 4:pos + 4 + size])
        pos += 4 + size
    return fields


class Entry:
    pass


def find_entry(archive, name):
    """Central-directory facts of entry `name` plus its stored bytes and local extra fields."""
    try:
        with zipfile.ZipFile(archive) as zf:
            info = zf.getinfo(name)
    except KeyError:
        raise Failed("no entry named %s" % name)
    except zipfile.BadZipFile as e:
        raise Failed("not a readable ZIP archive (%s)" % e)
    e = Entry()
    e.flags, e.method, e.crc = info.flag_bits, info.compress_type, info.CRC
    e.csize, e.usize = info.compress_size, info.file_size
    e.central = extra_fields(info.extra)
    with open(archive, "rb") as fh:
        fh.seek(info.header_offset)
        head = fh.read(30)
        if len(head) != 30 or head[:4] != b"PK\x03\x04":
            raise Failed("bad local header")
        name_length, extra_length = struct.unpack("<HH", head[26:30])
        fh.seek(name_length, os.SEEK_CUR)
        local_extra = fh.read(extra_length)
        e.local = extra_fields(local_extra)
        e.stored = fh.read(e.csize)
        if len(local_extra) != extra_length or len(e.stored) != e.csize:
            raise Failed("entry runs past the end of the archive")
    return e


def aes_fields(e):
    """(mode, AE version, inner method, 0x0021 data) of an AES entry, checked."""
    if e.method != METHOD_AES:
        raise Failed("method %d, not 99" % e.method)
    if not e.flags & 1:
        raise Failed("method-99 entry without the encrypted flag")
    aes = e.central.get(FIELD_AES)
    if aes is None or len(aes) != 7:
        raise Failed("no 7-byte 0x9901 field")
    vendor_version, vendor, strength, inner = struct.unpack("<H2sBH", aes)
    if vendor != b"AE" or vendor_version not in (1, 2) or strength not in (1, 2, 3):
        raise Failed("0x9901 field %s not understood" % aes.hex())
    record = e.central.get(FIELD_RECIPIENTS)
    if record is None:
        raise Failed("no 0x0021 field")
    for ident in (FIELD_AES, FIELD_RECIPIENTS):
        if ident in e.local and e.local[ident] != e.central[ident]:
            raise Failed("local and central 0x%04X fields differ" % ident)
    return strength, vendor_version, inner, record


def decompress(method, data, size):
    if method == 0:
        out = data
    elif method == 8:
        d = zlib.decompressobj(-15)
        out = d.decompress(data) + d.flush()
        if not d.eof or d.unused_data:
            raise Failed("Deflate stream incomplete or followed by other bytes")
    elif method == 12:
        out = bz2.decompress(data)
    else:
        raise Failed("method %d under AES is not handled here" % method)
    if len(out) != size:
        raise Failed("%d bytes, the header says %d" % (len(out), size))
    return out


def write_atomically(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".aes-recipient-")
    try:
        with os.fdopen(fd, "wb") as fh:
            fh.write(data)
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


def dos_date_time():
    t = time.localtime()
    year = max(t.tm_year, 1980)
    return ((year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday, \
        (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)


def zip_one_entry(name, payload, crc, usize, extra):
    """A single-entry archive with method 99 (encrypted) and the given extra block."""
    raw = name.encode("utf-8")
    flags = 0x0001 | (0x0800 if any(c > 0x7F for c in raw) else 0)
    date, tm = dos_date_time()
    version_needed = 51
    fixed = struct.pack("<HHHHHIII", version_needed, flags, METHOD_AES, tm, date, crc,
                        len(payload), usize)
    local = b"PK\x03\x04" + fixed + struct.pack("<HH", len(raw), len(extra)) + raw + extra
    central = b"PK\x01\x02" + struct.pack("<H", (3 << 8) | 63) + fixed + \
        struct.pack("<HHHHHII", len(raw), len(extra), 0, 0, 0, 0o100644 << 16, 0) + raw + extra
    directory_offset = len(local) + len(payload)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), directory_offset, 0)
    return local + payload + central + end


# ---------------------------------------------------------------------------------------------
# Commands


def command_open(args):
    private_key, my_hash = load_private_key(args.key)
    e = find_entry(args.archive, args.entry)
    mode, ae, inner, field = aes_fields(e)
    header_size = salt_bytes(mode) + 2
    if len(e.stored) < header_size + 10:
        raise Failed("entry of %d bytes cannot hold the AES header and code" % len(e.stored))
    header = e.stored[:header_size]
    enciphered = e.stored[header_size:-10]
    code = e.stored[-10:]
    material = open_record(parse_record(field), mode, header, private_key, my_hash)
    k = key_bytes(mode)
    if not hmac.compare_digest(authentication_code(material[k:], enciphered), code):
        raise Failed("authentication code mismatch")
    plain = decompress(inner, aes_ctr(material[:k], enciphered), e.usize)
    if (ae == 1 or e.crc != 0) and zlib.crc32(plain) != e.crc:
        raise Failed("CRC-32 0x%08X, the header says 0x%08X" % (zlib.crc32(plain), e.crc))
    write_atomically(args.outfile, plain)
    return EXIT_OK


def command_make(args):
    if args.version == 1 and args.tdes:
        raise Failed("--3des names the wrapping key of version 2; version 1 has none")
    certificates = [load_certificate(path) for path in args.certificates]
    if len(certificates) > 255:
        raise Failed("at most 255 recipients fit the count byte")
    with open(args.datafile, "rb") as fh:
        data = fh.read()
    if len(data) > 0xFFFFFFFF - 64:
        raise Failed("data too large for an archive without Zip64")
    mode = args.mode
    k = key_bytes(mode)
    material = os.urandom(2 * k)
    header = os.urandom(salt_bytes(mode) + 2)  # salt and a verifier no password derives
    wrapping_id = TDES_168 if args.tdes else AES_IDS[mode]
    field = build_record(args.version, mode, header, certificates, wrapping_id, material)
    aes = struct.pack("<H2sBH", args.ae, b"AE", mode, 0)
    extra = struct.pack("<HH", FIELD_AES, len(aes)) + aes
    if len(field) + 4 + len(extra) > 0xFFFF:
        raise Failed("the 0x0021 field of %d bytes does not fit an extra block" % len(field))
    extra += struct.pack("<HH", FIELD_RECIPIENTS, len(field)) + field
    enciphered = aes_ctr(material[:k], data)
    payload = header + enciphered + authentication_code(material[k:], enciphered)
    crc = zlib.crc32(data) if args.ae == 1 else 0
    write_atomically(args.archive, zip_one_entry(args.entry, payload, crc, len(data), extra))
    return EXIT_OK


def command_blob(args):
    e = find_entry(args.archive, args.entry)
    _, _, _, field = aes_fields(e)
    record = parse_record(field)
    if record.version != 2:
        raise Failed("the 0x0021 record is version %d; only version 2 has a wrapping key" %
                     record.version)
    if not 0 <= args.index < len(record.entries):
        raise Failed("recipient %d of %d" % (args.index, len(record.entries)))
    _, block = blob_block(record.entries[args.index][1])
    write_atomically(args.outfile, block)
    return EXIT_OK


class Parser(argparse.ArgumentParser):
    def error(self, message):  # a usage error is exit 1: 2 means "not a recipient"
        self.print_usage(sys.stderr)
        print("aes_recipient_tool: %s" % message, file=sys.stderr)
        sys.exit(EXIT_FAILED)


def parse_arguments(argv):
    parser = Parser(prog="aes_recipient_tool.py")
    commands = parser.add_subparsers(dest="command", required=True, parser_class=Parser)
    p = commands.add_parser("open")
    for name in ("archive", "entry", "key", "outfile"):
        p.add_argument(name)
    p = commands.add_parser("make")
    for name in ("archive", "entry", "datafile"):
        p.add_argument(name)
    p.add_argument("--version", type=int, choices=(1, 2), required=True)
    p.add_argument("--mode", type=int, choices=(1, 2, 3), required=True)
    p.add_argument("--ae", type=int, choices=(1, 2), required=True)
    p.add_argument("--3des", dest="tdes", action="store_true")
    p.add_argument("certificates", nargs="+")
    p = commands.add_parser("blob")
    for name in ("archive", "entry"):
        p.add_argument(name)
    p.add_argument("index", type=int)
    p.add_argument("outfile")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    run = {"open": command_open, "make": command_make, "blob": command_blob}[args.command]
    try:
        return run(args)
    except NoRecipient as e:
        print("aes_recipient_tool: %s" % e, file=sys.stderr)
        return EXIT_NO_RECIPIENT
    except (Failed, OSError, ValueError, struct.error, zlib.error) as e:
        print("aes_recipient_tool: %s" % e, file=sys.stderr)
        return EXIT_FAILED


if __name__ == "__main__":
    sys.exit(main(sys.argv))
