#!/usr/bin/env python3
"""Self-test of aes_recipient_tool.py, run by tests/zip/aes_recipient_tool_test.cc.

    aes_recipient_tool_selftest.py [PKI_FOLDER]

PKI_FOLDER holds NAME.pem and NAME.key for alice and plain (RSA 2048), bob (RSA 4096) and nocn
(a key that is no recipient's); without it the keys and self-signed certificates are made here
with openssl. The test makes archives for every version, mode, AE form and wrapping key with one
and three recipients and opens them with each recipient's key; checks the record's sizes; hands
one version-2 blob to `openssl pkeyutl -decrypt` and opens the key material with the wrapping key
it gives; checks the AES layer against 7zz with an entry whose key material comes from a
password; and checks the exit codes of damaged records, data and arguments. Exit 0 when all
passed; the failures are printed.
"""

import hashlib
import hmac
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from contextlib import redirect_stderr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import aes_recipient_tool as tool  # noqa: E402

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "aes_recipient_tool.py")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


def run_tool(*argv):
    """The tool's exit code, run in this process (its messages are kept quiet)."""
    with redirect_stderr(io.StringIO()):
        try:
            return tool.main(["aes_recipient_tool.py"] + [str(a) for a in argv])
        except SystemExit as e:
            return e.code


def run_cli(*argv):
    return subprocess.run([sys.executable, TOOL] + [str(a) for a in argv],
                          capture_output=True).returncode


def make_pki(folder):
    for name, bits in (("alice", 2048), ("bob", 4096), ("plain", 2048), ("nocn", 2048)):
        key, pem = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:%d" % bits, "-nodes",
                        "-keyout", key, "-out", pem, "-days", "30", "-subj", "/CN=" + name],
                       check=True, capture_output=True)


def read(path):
    with open(path, "rb") as fh:
        return fh.read()


def write(path, data):
    with open(path, "wb") as fh:
        fh.write(data)


def field_of(archive, name="e"):
    e = tool.find_entry(archive, name)
    return e, tool.parse_record(e.central[tool.FIELD_RECIPIENTS])


def craft(path, field, header, material, data, mode, ae=2, inner=0, name="e", crc=None):
    """An archive with the given record and key material (data already compressed by `inner`)."""
    k = tool.key_bytes(mode)
    aes = struct.pack("<H2sBH", ae, b"AE", mode, inner)
    extra = struct.pack("<HH", tool.FIELD_AES, 7) + aes + \
        struct.pack("<HH", tool.FIELD_RECIPIENTS, len(field)) + field
    enciphered = tool.aes_ctr(material[:k], data)
    payload = header + enciphered + tool.authentication_code(material[k:], enciphered)
    plain = zlib.decompress(data, -15) if inner == 8 else data
    if crc is None:
        crc = zlib.crc32(plain) if ae == 1 else 0
    write(path, tool.zip_one_entry(name, payload, crc, len(plain), extra))


def round_trips(pki, work, data):
    keys = {n: os.path.join(pki, n + ".key") for n in ("alice", "bob", "plain", "nocn")}
    certs = {n: os.path.join(pki, n + ".pem") for n in ("alice", "bob", "plain")}
    block_sizes = {"alice": 256, "bob": 512, "plain": 256}
    archive = os.path.join(work, "rt.zip")
    out = os.path.join(work, "rt.out")
    for version in (1, 2):
        for mode in (1, 2, 3):
            for ae in (1, 2):
                for tdes in ((False, True) if version == 2 else (False,)):
                    for names in (["bob"], ["alice", "bob", "plain"]):
                        what = "v%d mode %d AE-%d%s %d recipient(s)" % (
                            version, mode, ae, " 3DES" if tdes else "", len(names))
                        argv = ["make", archive, "e", data, "--version", version, "--mode", mode,
                                "--ae", ae] + (["--3des"] if tdes else []) + \
                            [certs[n] for n in names]
                        if run_tool(*argv) != 0:
                            check(False, what + ": make failed")
                            continue
                        e, r = field_of(archive)
                        k = tool.key_bytes(mode)
                        check(r.version == version and r.mode == mode, what + ": head")
                        check(len(r.entries) == len(names), what + ": count")
                        header = e.stored[:tool.salt_bytes(mode) + 2]
                        check(r.crc == zlib.crc32(header), what + ": CRC-32 of the header")
                        for (digest, rest), n in zip(r.entries, names):
                            blob = 12 + block_sizes[n]
                            want = blob if version == 2 else 2 * blob
                            check(len(rest) == want, what + ": entry size of " + n)
                        if version == 2:
                            block = 8 if tdes else 16
                            check(len(r.iv) == block, what + ": IV length")
                            check(len(r.enciphered) == (2 * k // block + 1) * block,
                                  what + ": enciphered length")
                            algorithm = struct.unpack("<I", r.entries[0][1][4:8])[0]
                            check(algorithm == (0x6603 if tdes else tool.AES_IDS[mode]),
                                  what + ": wrapping key algorithm")
                        check(e.crc == (zlib.crc32(read(data)) if ae == 1 else 0),
                              what + ": stored CRC-32")
                        for n in names:
                            if os.path.exists(out):
                                os.unlink(out)
                            code = run_tool("open", archive, "e", keys[n], out)
                            check(code == 0 and read(out) == read(data), what + ": open as " + n)
                        check(run_tool("open", archive, "e", keys["nocn"], out + "x") == 2
                              and not os.path.exists(out + "x"), what + ": stranger gets 2")


def blob_through_openssl(pki, work, data):
    """The wrapping key from openssl alone opens the key material and the entry's code."""
    for tdes in (False, True):
        archive = os.path.join(work, "blob.zip")
        argv = ["make", archive, "e", data, "--version", 2, "--mode", 3, "--ae", 2] + \
            (["--3des"] if tdes else []) + \
            [os.path.join(pki, n + ".pem") for n in ("alice", "bob", "plain")]
        check(run_cli(*argv) == 0, "make through the command line")
        blob = os.path.join(work, "blob.bin")
        check(run_cli("blob", archive, "e", 1, blob) == 0, "blob through the command line")
        p = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey",
                            os.path.join(pki, "bob.key"), "-in", blob], capture_output=True)
        check(p.returncode == 0, "openssl pkeyutl -decrypt: " + p.stderr.decode(errors="replace"))
        wrapping = p.stdout
        if len(wrapping) != (24 if tdes else 32):
            check(False, "wrapping key length from openssl")
            continue
        e, r = field_of(archive)
        factory = tool.TripleDES if tdes else algorithms.AES
        d = Cipher(factory(wrapping), modes.CBC(r.iv)).decryptor()
        padded = d.update(r.enciphered) + d.finalize()
        material = padded[:-padded[-1]]
        check(len(material) == 64, "key material deciphered with openssl's wrapping key")
        code = hmac.new(material[32:], e.stored[18:-10], hashlib.sha1).digest()[:10]
        check(code == e.stored[-10:], "authentication code under openssl's wrapping key")
        keystream = Cipher(algorithms.AES(material[:32]), modes.ECB()).encryptor()
        first = keystream.update(struct.pack("<QQ", 1, 0))
        check(bytes(a ^ b for a, b in zip(e.stored[18:34], first)) == read(data)[:16],
              "first block under openssl's wrapping key")
    check(run_cli("open", archive, "e", os.path.join(pki, "nocn.key"), blob + ".x") == 2,
          "stranger through the command line gets 2")


def against_7zz(pki, work):
    """Key material from a password: 7zz checks the AES layer, the tool opens the record."""
    sevenzip = shutil.which("7zz")
    if not sevenzip:
        check(os.environ.get("CI") != "true", "7zz missing under CI")
        return
    certs = [tool.load_certificate(os.path.join(pki, n + ".pem")) for n in ("alice", "bob")]
    plain = b"The quick brown fox jumps over the lazy dog.\n" * 300
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    deflated = compressor.compress(plain) + compressor.flush()
    for mode in (1, 2, 3):
        for version, ae, inner in ((2, 1, 8), (1, 2, 0), (2, 2, 0)):
            what = "7zz mode %d v%d AE-%d method %d" % (mode, version, ae, inner)
            k = tool.key_bytes(mode)
            salt = os.urandom(tool.salt_bytes(mode))
            derived = hashlib.pbkdf2_hmac("sha1", b"secret", salt, 1000, 2 * k + 2)
            header = salt + derived[2 * k:]
            material = derived[:2 * k]
            field = tool.build_record(version, mode, header, certs, tool.AES_IDS[mode], material)
            archive = os.path.join(work, "7z%d%d%d%d.zip" % (mode, version, ae, inner))
            craft(archive, field, header, material, deflated if inner == 8 else plain, mode, ae,
                  inner)
            p = subprocess.run([sevenzip, "t", "-psecret", archive], capture_output=True)
            check(p.returncode == 0, what + ": " + p.stdout.decode(errors="replace")[-300:])
            out = os.path.join(work, "7z.out")
            check(run_tool("open", archive, "e", os.path.join(pki, "alice.key"), out) == 0 and
                  read(out) == plain, what + ": open")


def damaged(pki, work, data):
    alice_key = os.path.join(pki, "alice.key")
    alice = tool.load_certificate(os.path.join(pki, "alice.pem"))
    bob = tool.load_certificate(os.path.join(pki, "bob.pem"))
    plain = read(data)
    mode = 3
    k = tool.key_bytes(mode)
    header = os.urandom(18)
    material = os.urandom(2 * k)
    v2 = tool.build_record(2, mode, header, [alice], tool.AES_IDS[mode], material)
    v1 = tool.build_record(1, mode, header, [alice], tool.AES_IDS[mode], material)
    size2 = struct.unpack("<H", v2[8:10])[0]
    size1 = struct.unpack("<H", v1[8:10])[0]
    tail = v2[10 + size2:]
    # A second entry under alice's hash whose blob is bob's: the first entry opens.
    foreign = alice[0] + tool.export_key(bob[1], tool.AES_IDS[mode], os.urandom(k))
    two = v2[:7] + b"\x02" + struct.pack("<H", len(foreign)) + foreign + v2[8:]
    # Only the foreign blob under alice's hash: a match that does not decipher.
    only_foreign = v2[:8] + struct.pack("<H", len(foreign)) + foreign + tail
    other_mode = tool.build_record(2, 1, header, [alice], tool.AES_IDS[1], os.urandom(32))
    wrong_wrap = tool.build_record(2, mode, header, [alice], tool.AES_IDS[1], material)
    rows = [
        ("version 2 record", v2, 0),
        ("version 1 record", v1, 0),
        ("an entry under the same hash that does not decipher, before the good one", two, 0),
        ("a matching hash whose blob does not decipher", only_foreign, 1),
        ("count 0", v2[:7] + b"\x00" + tail, 2),
        ("8-byte field", v2[:8], 1),
        ("version 3", b"\x03" + v2[1:], 1),
        ("version 0", b"\x00" + v2[1:], 1),
        ("CRC-32 of another header", v2[:3] + bytes([v2[3] ^ 1]) + v2[4:], 1),
        ("mode byte differs from the AES strength", v2[:2] + b"\x02" + v2[3:], 1),
        ("version-2 entry of size 20", v2[:8] + b"\x14\x00" + v2[10:], 1),
        ("version-1 entry of size 21", v1[:8] + b"\x15\x00" + v1[10:], 1),
        ("version-1 entry of odd key size", v1[:8] + struct.pack("<H", size1 - 1) + v1[10:-1], 1),
        ("entry size beyond the field", v2[:8] + b"\xff\xff" + v2[10:], 1),
        ("count beyond the entries", v2[:7] + b"\x02" + v2[8:], 1),
        ("IV length beyond the field", v2[:10 + size2] + b"\xff" + tail[1:], 1),
        ("enciphered length beyond the field", v2[:-len(tail) + 17] + b"\xff" + tail[18:], 1),
        ("field cut inside the key material", v2[:-1], 1),
        ("bytes after the record", v2 + b"\x00", 1),
        ("a changed enciphered byte", v2[:-1] + bytes([v2[-1] ^ 0x80]), 1),
        ("a record made for mode 1", other_mode, 1),
        ("an AES-128 wrapping key in a mode-3 record", wrong_wrap, 1),
    ]
    out = os.path.join(work, "d.out")
    for what, field, expected in rows:
        archive = os.path.join(work, "d.zip")
        craft(archive, field, header, material, plain, mode)
        if os.path.exists(out):
            os.unlink(out)
        code = run_tool("open", archive, "e", alice_key, out)
        check(code == expected, "%s: exit %s, expected %d" % (what, code, expected))
        check(os.path.exists(out) == (expected == 0), what + ": output file only on success")
    # Data and header faults under a good record.
    archive = os.path.join(work, "d.zip")
    craft(archive, v2, header, material, plain, mode, ae=1)
    good = read(archive)
    at = good.index(header) + 18
    rows = [
        ("a changed data byte", at, 1),
        ("a changed authentication code", at + len(plain) + 3, 1),
        ("a changed salt byte (the record's CRC-32 no longer holds)", at - 5, 1),
    ]
    for what, offset, expected in rows:
        z = bytearray(good)
        z[offset] ^= 1
        write(archive, bytes(z))
        check(run_tool("open", archive, "e", alice_key, out + "z") == expected, what)
    craft(archive, v2, header, material, plain, mode, ae=1, crc=zlib.crc32(plain) ^ 1)
    check(run_tool("open", archive, "e", alice_key, out + "c") == 1, "AE-1 with a wrong CRC-32")
    craft(archive, v2, header, material, plain, mode, ae=2, crc=0)
    check(run_tool("open", archive, "e", alice_key, out + "c") == 0, "AE-2 with CRC-32 0")
    check(run_tool("open", archive, "nothing", alice_key, out + "n") == 1, "no such entry")
    check(run_tool("blob", archive, "e", 1, out + "b") == 1, "blob index out of range")
    craft(archive, v1, header, material, plain, mode)
    check(run_tool("blob", archive, "e", 0, out + "b") == 1, "blob of a version-1 record")
    check(run_tool("make", archive, "e", data, "--version", 1, "--mode", 1, "--ae", 1, "--3des",
                   os.path.join(pki, "alice.pem")) == 1, "--3des with version 1")
    check(run_tool("make", archive, "e", data, "--version", 2, "--mode", 4, "--ae", 1,
                   os.path.join(pki, "alice.pem")) == 1, "usage error is exit 1")
    check(run_tool("open", archive, "e", os.path.join(pki, "alice.pem"), out) == 1,
          "a certificate given as the key")


def main(argv):
    work = tempfile.mkdtemp(prefix="aes-recipient-selftest-")
    try:
        pki = argv[1] if len(argv) > 1 else None
        if not pki:
            pki = os.path.join(work, "pki")
            os.mkdir(pki)
            make_pki(pki)
        data = os.path.join(work, "data.bin")
        write(data, os.urandom(3000) + b"tail")
        round_trips(pki, work, data)
        blob_through_openssl(pki, work, data)
        against_7zz(pki, work)
        damaged(pki, work, data)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("aes_recipient_tool self-test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
