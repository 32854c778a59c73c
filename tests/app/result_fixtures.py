#!/usr/bin/env python3
"""Makes the archives whose unzip results the desktop tests read, in the folder given:

  bad.zip      bad/f1.bin .. bad/f5.bin stored, f2 and f4 with a changed byte in their data
  dup.zip      d/a.txt three times, d/b.txt twice, a file d/c and a folder d/c/
  nocd.zip     d/a.txt twice, a file d/c and a folder d/c/, without a central directory (read by
               its local headers)
  climbing.zip a.txt, ../up.txt and b/../../c.txt
  links.zip    t/in.txt, a link t/up to ../../outside and a link t/ok to in.txt
  locked.zip   s/a.txt and s/b.txt under a passphrase ("zip -P")
  dup.tar      d/a.txt twice (and dup.tgz, the same compressed)
  set/p.zip    a split set of 64 KiB segments (zip -s 64k, deflated: p.z01, p.z02 ... p.zip) of
               tree/big1.bin (1 MiB of text), tree/sub/f1.txt .. f30.txt and tree/big2.bin

Everything is made from fixed seeds, so a segment holds the same entries every time.
"""

import base64
import io
import os
import random
import struct
import subprocess
import sys
import tarfile
import warnings
import zipfile


def text_of(size, seed):
    """`size` bytes of base64 text from a seeded generator: compressible, never repeating."""
    rng = random.Random(seed)
    raw = rng.randbytes(size * 3 // 4 + 3)
    return base64.encodebytes(raw)[:size]


def damaged(path, names):
    """Changes one byte in the data of each of `names` (stored entries)."""
    archive = zipfile.ZipFile(path)
    data = bytearray(open(path, "rb").read())
    for name in names:
        header = archive.getinfo(name).header_offset
        name_length, extra_length = struct.unpack("<HH", data[header + 26 : header + 30])
        data[header + 30 + name_length + extra_length + 100] ^= 0xFF
    open(path, "wb").write(bytes(data))


def main(out):
    os.makedirs(out, exist_ok=True)
    warnings.simplefilter("ignore")  # zipfile warns of the names it writes twice

    with zipfile.ZipFile(os.path.join(out, "bad.zip"), "w", zipfile.ZIP_STORED) as z:
        for i in range(1, 6):
            z.writestr("bad/f%d.bin" % i, text_of(3000, i))
    damaged(os.path.join(out, "bad.zip"), ["bad/f2.bin", "bad/f4.bin"])

    with zipfile.ZipFile(os.path.join(out, "dup.zip"), "w") as z:
        for i in range(3):
            z.writestr("d/a.txt", "a%d\n" % i)
        for i in range(2):
            z.writestr("d/b.txt", "b%d\n" % i)
        z.writestr("d/c", "the file c\n")
        z.writestr("d/c/", "")

    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for i in range(2):
            z.writestr("d/a.txt", "a%d\n" % i)
        z.writestr("d/c", "the file c\n")
        z.writestr("d/c/", "")
    whole = buffer.getvalue()
    end = whole.rfind(b"PK\x05\x06")
    (directory,) = struct.unpack("<I", whole[end + 16 : end + 20])
    open(os.path.join(out, "nocd.zip"), "wb").write(whole[:directory])

    with zipfile.ZipFile(os.path.join(out, "climbing.zip"), "w") as z:
        z.writestr("a.txt", "a\n")
        z.writestr("../up.txt", "up\n")
        z.writestr("b/../../c.txt", "c\n")

    with zipfile.ZipFile(os.path.join(out, "links.zip"), "w") as z:
        z.writestr("t/in.txt", "inside\n")
        for name, target in (("t/up", "../../outside"), ("t/ok", "in.txt")):
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = 0o120777 << 16
            z.writestr(info, target)

    plain = os.path.join(out, "plain")
    os.makedirs(os.path.join(plain, "s"), exist_ok=True)
    for name in ("a", "b"):
        with open(os.path.join(plain, "s", name + ".txt"), "w") as f:
            f.write("secret %s\n" % name)
    subprocess.run(["zip", "-q", "-r", "-P", "PW-right", os.path.join(out, "locked.zip"), "s"],
                   cwd=plain, check=True)

    for name, mode in (("dup.tar", "w"), ("dup.tgz", "w:gz")):
        with tarfile.open(os.path.join(out, name), mode, format=tarfile.GNU_FORMAT) as t:
            for i in range(2):
                data = ("a%d\n" % i).encode()
                info = tarfile.TarInfo("d/a.txt")
                info.size = len(data)
                info.mtime = 981173106
                t.addfile(info, io.BytesIO(data))

    tree = os.path.join(out, "src", "tree")
    os.makedirs(os.path.join(tree, "sub"), exist_ok=True)
    open(os.path.join(tree, "big1.bin"), "wb").write(text_of(1 << 20, 101))
    for i in range(1, 31):
        with open(os.path.join(tree, "sub", "f%d.txt" % i), "w") as f:
            f.write("file %d\n" % i)
    open(os.path.join(tree, "big2.bin"), "wb").write(text_of(300000, 102))
    os.makedirs(os.path.join(out, "set"), exist_ok=True)
    # Named one by one, so the entries keep this order whatever order the folder lists them in.
    entries = ["tree/", "tree/big1.bin", "tree/sub/"]
    entries += ["tree/sub/f%d.txt" % i for i in range(1, 31)] + ["tree/big2.bin"]
    subprocess.run(["zip", "-q", "-s", "64k", os.path.join(out, "set", "p.zip")] + entries,
                   cwd=os.path.join(out, "src"), check=True)


if __name__ == "__main__":
    main(sys.argv[1])
