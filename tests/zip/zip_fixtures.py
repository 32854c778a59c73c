#!/usr/bin/env python3
"""Writes the crafted ZIP archives of the ZIP reader tests into the folder given.

Peers make the well-formed fixtures at test time; these are the archives no peer writes on
purpose: hostile names, lying sizes, overlapping entries, bytes in front of the directory, a
version needed to extract that is too high, wrapped archives, and streamed entries with every form
of data descriptor. Each is one small file named after what it shows. Usage:

    zip_fixtures.py FOLDER
"""

import os
import struct
import sys
import zlib

DOS_TIME = (12 << 11) | (30 << 5)       # 12:30:00
DOS_DATE = ((2020 - 1980) << 9) | (6 << 5) | 15  # 2020-06-15
UNIX_FILE = 0o100644 << 16
UNIX_DIR = (0o040755 << 16) | 0x10
UNIX_LINK = 0o120777 << 16


def infozip_unix(central):
    """The extended timestamp and Unix owner fields Info-ZIP writes (zip -y marks links by them)."""
    mtime = 1592224200
    ut = struct.pack("<HHBI", 0x5455, 5, 1, mtime) if central else \
        struct.pack("<HHBII", 0x5455, 9, 3, mtime, mtime)
    ux = struct.pack("<HHBBIBI", 0x7875, 11, 1, 4, 1000, 4, 1000)
    return ut + ux


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


class Entry:
    def __init__(self, name, data=b"", method=0, flags=0, attributes=UNIX_FILE, **over):
        self.name = name.encode() if isinstance(name, str) else name
        self.data = data
        self.method = method
        self.flags = flags
        self.attributes = attributes
        self.payload = deflate(data) if method == 8 else data
        self.crc = zlib.crc32(data) & 0xFFFFFFFF
        # Overrides of what the headers say: local_size, local_csize, central_size, ...
        self.over = over
        self.local_extra = over.get("local_extra", b"")
        self.central_extra = over.get("central_extra", b"")
        if over.get("unix", False):
            self.local_extra += infozip_unix(False)
            self.central_extra += infozip_unix(True)

    def get(self, key, default):
        return self.over.get(key, default)


def local_header(e):
    flags = e.flags
    crc, csize, size = e.crc, len(e.payload), len(e.data)
    if flags & 0x08 and not e.get("sizes_in_local", False):
        crc = csize = size = 0
    return struct.pack(
        "<IHHHHHIIIHH", 0x04034B50, 20, flags, e.get("local_method", e.method), DOS_TIME,
        DOS_DATE, e.get("local_crc", crc), e.get("local_csize", csize), e.get("local_size", size),
        len(e.get("local_name", e.name)), len(e.local_extra)) + e.get("local_name", e.name) + \
        e.local_extra


def descriptor(e):
    form = e.get("descriptor", "signed")
    csize, size = len(e.payload), len(e.data)
    if form == "signed":
        return struct.pack("<IIII", 0x08074B50, e.crc, csize, size)
    if form == "plain":
        return struct.pack("<III", e.crc, csize, size)
    if form == "signed64":
        return struct.pack("<IIQQ", 0x08074B50, e.crc, csize, size)
    if form == "plain64":
        return struct.pack("<IQQ", e.crc, csize, size)
    raise ValueError(form)


def central_header(e, offset):
    extra = e.central_extra
    csize = e.get("central_csize", len(e.payload))
    size = e.get("central_size", len(e.data))
    fields = [csize, size]
    zip64 = b""
    if size >= 0xFFFFFFFF or csize >= 0xFFFFFFFF:
        zip64 = struct.pack("<HHQQ", 1, 16, size, csize)
        csize = size = 0xFFFFFFFF
    extra = zip64 + extra
    return struct.pack(
        "<IHHHHHHIIIHHHHHII", 0x02014B50, e.get("made_by", 0x031E), 20, e.flags,
        e.get("central_method", e.method), DOS_TIME, DOS_DATE, e.get("central_crc", e.crc),
        csize, size, len(e.name), len(extra), 0, 0, 0, e.attributes,
        e.get("offset", offset)) + e.name + extra


def end_record(count, size, offset, comment=b""):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset,
                       len(comment)) + comment


def build(entries, prefix=b"", adjust=True, central_only=(), zip64_end=None):
    """An archive of `entries` after `prefix`; with `adjust` the offsets count the prefix."""
    out = bytearray(prefix)
    base = 0 if adjust else len(prefix)
    offsets = []
    for e in entries:
        if e in central_only:
            offsets.append(None)
            continue
        offsets.append(len(out) - base)
        out += local_header(e) + e.payload
        if e.flags & 0x08:
            out += descriptor(e)
    directory = len(out) - base
    for e, offset in zip(entries, offsets):
        out += central_header(e, offset if offset is not None else 0)
    size = len(out) - base - directory
    if zip64_end is not None:
        record = len(out) - base
        body = struct.pack("<HHIIQQQQ", 0x032D, zip64_end, 0, 0, len(entries), len(entries),
                           size, directory)
        if zip64_end & 0xFF >= 62:
            # The version-2 fields: no compression, encryption or hash of the directory.
            body += struct.pack("<HQQHHHHH", 0, 0, 0, 0, 0, 0, 0, 0)
        out += struct.pack("<IQ", 0x06064B50, len(body)) + body
        out += struct.pack("<IIQI", 0x07064B50, 0, record, 1)
    out += end_record(len(entries), size, directory)
    return bytes(out)


def masked(entries, method, compress, normal_override=None, csize_extra=0):
    """An archive whose central directory is compressed (`method`, `compress`), described by a
    version-2 Zip64 end record (version needed 6.2)."""
    out = bytearray()
    offsets = []
    for e in entries:
        offsets.append(len(out))
        out += local_header(e) + e.payload
    directory = len(out)
    plain = b"".join(central_header(e, o) for e, o in zip(entries, offsets))
    packed = compress(plain)
    out += packed
    normal = len(plain) if normal_override is None else normal_override
    record = len(out)
    body = struct.pack("<HHIIQQQQ", 0x032D, 62, 0, 0, len(entries), len(entries), len(packed),
                       directory)
    body += struct.pack("<HQQHHHHH", method, len(packed) + csize_extra, normal, 0, 0, 0, 0, 0)
    out += struct.pack("<IQ", 0x06064B50, len(body)) + body
    out += struct.pack("<IIQI", 0x07064B50, 0, record, 1)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0xFFFF, len(packed), directory, 0)
    return bytes(out)


def streamed(entries):
    """Local headers with data descriptors and no directory at all: a cut-off stream."""
    out = bytearray()
    for e in entries:
        out += local_header(e) + e.payload
        if e.flags & 0x08:
            out += descriptor(e)
    return bytes(out)


def wrapped(inner, depth):
    """`inner` wrapped `depth` times as the stored item "data" marked by extra field 0x0020."""
    archive = inner
    for _ in range(depth):
        mark = struct.pack("<HH", 0x0020, 4) + b"\0\0\0\0"
        archive = build([Entry("data", archive, central_extra=mark)])
    return archive


def fixtures():
    f = {}
    text = b"The quick brown fox jumps over the lazy dog.\n" * 40
    plain = [Entry("a.txt", text, 8), Entry("dir/", attributes=UNIX_DIR),
             Entry("dir/b.bin", bytes(range(256)) * 16, 0)]
    normal = build(plain)
    f["plain.zip"] = normal
    # An archive concatenated after other bytes without fixing its offsets.
    f["garbage_before_directory.zip"] = build(plain, prefix=b"#!stub\n" + b"\xAA" * 993,
                                              adjust=False)
    # A self-extractor stub with the offsets fixed (what zip -A does).
    f["stub_adjusted.zip"] = build(plain, prefix=b"MZ" + b"\x90" * 1022)
    # More than 1 MiB between where the directory should be and where it is.
    # An empty archive behind a stub, and one whose first entry follows a split set's marker.
    f["empty_stub.zip"] = build([], prefix=b"MZ" + b"\x90" * 598)
    f["split_marker.zip"] = build(plain, prefix=b"PK\x07\x08")
    f["garbage_1mib.zip"] = build(plain, prefix=b"\x55" * (0x100000 + 64), adjust=False)
    f["version66.zip"] = build(plain, zip64_end=0x0042)
    # The end record counts one entry; the directory holds three.
    counted = bytearray(normal)
    end = counted.rfind(b"PK\x05\x06")
    counted[end + 8:end + 12] = struct.pack("<HH", 1, 1)
    f["count_too_small.zip"] = bytes(counted)
    f["version45.zip"] = build(plain, zip64_end=0x002D)
    f["item_version66.zip"] = build([Entry("new.bin", b"data", 0), Entry("old.txt", b"ok", 0)])
    # Patched below: the first entry's version needed becomes 6.6.
    inner = build([Entry("inner/one.txt", b"one\n", 8), Entry("inner/two.txt", b"two\n", 0)])
    for depth in (1, 8, 9):
        f["wrapped%d.zip" % depth] = wrapped(inner, depth)

    # The hostile suite: names that leave the target.
    hostile = [
        Entry("../escape.txt", b"dotdot\n"),
        Entry("../../outside/secret", b"overwritten\n"),
        Entry("/abs.txt", b"absolute\n"),
        Entry("a/../../climb.txt", b"climb\n"),
        Entry("back\\..\\..\\slash.txt", b"backslash\n"),
        Entry("./dot/./x.txt", b"dots\n"),
        Entry("fine.txt", b"fine\n"),
    ]
    f["hostile_names.zip"] = build(hostile)
    # Symbolic links whose targets leave the target, an entry through one, and a good one.
    links = [
        Entry("up", b"../outside", attributes=UNIX_LINK, unix=True),
        Entry("up/owned.txt", b"through the link\n"),
        Entry("etc", b"/etc", attributes=UNIX_LINK, unix=True),
        Entry("inside", b"fine.txt", attributes=UNIX_LINK, unix=True),
        Entry("fine.txt", b"fine\n"),
    ]
    f["hostile_links.zip"] = build(links)
    # The rest of the extraction suite's kinds: a chain of links that leads out only together, a
    # link replaced by a folder of its name, kinds never made from archive data, set-id bits, and
    # a name with a NUL byte in it.
    UNIX_CHAR = 0o020666 << 16
    UNIX_SOCKET = 0o140666 << 16
    kinds = [
        Entry("d/up", b"..", attributes=UNIX_LINK, unix=True),
        Entry("chain", b"d/up/d/up/../outside", attributes=UNIX_LINK, unix=True),
        Entry("sw", b"../outside", attributes=UNIX_LINK, unix=True),
        Entry("sw/", attributes=UNIX_DIR, unix=True),
        Entry("sw/file", b"in the folder\n"),
        Entry("dev", b"", attributes=UNIX_CHAR, unix=True),
        Entry("sock", b"", attributes=UNIX_SOCKET, unix=True),
        Entry("suid", b"set-id\n", attributes=0o106755 << 16, unix=True),
        Entry("sticky", b"sticky\n", attributes=0o101777 << 16, unix=True),
        Entry(b"nul\0/../../x", b"nul\n"),
    ]
    f["hostile_kinds.zip"] = build(kinds)
    # Three wrong answers: an entry without a name between good ones, a local header that names
    # its entry differently from the central header, and names flagged UTF-8 that are not (each
    # bad byte is a different one, so the two names must stay two).
    f["empty_name.zip"] = build([Entry("a.txt", b"a\n"), Entry("", b"nameless\n"),
                                 Entry("b.txt", b"b\n")])
    f["name_mismatch.zip"] = build([Entry("central.txt", b"mismatch\n",
                                          local_name=b"local.txt"),
                                    Entry("same.txt", b"same\n")])
    f["bad_utf8.zip"] = build([Entry(b"bad\xff.txt", b"ff\n", flags=0x0800),
                               Entry(b"bad\xfe.txt", b"fe\n", flags=0x0800),
                               Entry("ok\u00e4.txt".encode(), b"ok\n", flags=0x0800)])
    # Two names for one local header, and an entry whose data runs over the next entry's header
    # (the overlapping kind of bomb).
    shared = Entry("first.txt", text, 8)
    second = Entry("second.txt", text, 8)
    # second.txt points at first.txt's header.
    f["overlap_shared.zip"] = build([shared, second], central_only=(second,))
    # third.bin claims a compressed size that covers fourth.txt's header and data.
    third = Entry("third.bin", b"T" * 100, 0)
    fourth = Entry("fourth.txt", b"F" * 100, 0)
    third.over["central_csize"] = len(third.payload) + 30 + len(fourth.name) + 100
    for key in ("central_size", "local_csize", "local_size"):
        third.over[key] = third.over["central_csize"]
    f["overlap_runover.zip"] = build([third, fourth])
    # Local and central headers that disagree about the sizes (a bomb that lists small).
    big = b"\0" * (1 << 20)
    bomb = Entry("bomb.bin", big, 8)
    bomb.over["central_size"] = 1024
    f["size_mismatch.zip"] = build([bomb, Entry("ok.txt", b"ok\n")])
    # An entry that claims 4 GiB from about 1 KiB of data, with a CRC of its real content.
    claim = Entry("claim.bin", b"\0" * (1 << 20), 8)
    claim.over["central_size"] = 1 << 32
    claim.over["local_size"] = 0xFFFFFFFF
    claim.local_extra = struct.pack("<HHQQ", 1, 16, 1 << 32, len(claim.payload))
    f["claims_4gib.zip"] = build([claim, Entry("ok.txt", b"ok\n")])
    # A stored entry with a wrong CRC-32.
    f["bad_crc.zip"] = build([Entry("bad.txt", b"hello\n", central_crc=0x12345678,
                                    local_crc=0x12345678)])
    # An unknown method.
    f["method_unknown.zip"] = build([Entry("m.bin", b"xx", 0, central_method=77,
                                           local_method=77)])

    # Streamed entries (general flag 0x0008) with each descriptor form.
    zeros = b"\0" * 5000  # eight zero bytes at the start already look like a descriptor
    looks = bytearray(b"L" * 64)
    looks[36:40] = struct.pack("<I", 32)  # a plain descriptor for 32 bytes, at offset 32
    for form in ("signed", "plain", "signed64", "plain64"):
        entries = [Entry("stored.bin", bytes(range(256)) * 8, 0, 0x08, descriptor=form),
                   Entry("deflated.txt", text, 8, 0x08, descriptor=form),
                   Entry("zeros.bin", zeros, 0, 0x08, descriptor=form),
                   Entry("empty.txt", b"", 0, 0x08, descriptor=form)]
        if form.endswith("64"):
            for e in entries:
                e.local_extra = struct.pack("<HHQQ", 1, 16, 0, 0)
                e.over["local_csize"] = e.over["local_size"] = 0xFFFFFFFF
        f["descriptor_%s.zip" % form] = build(entries)
    f["descriptor_lookalike.zip"] = build([Entry("looks.bin", bytes(looks), 0, 0x08),
                                           Entry("after.txt", b"after\n", 0)])
    f["streamed_no_directory.zip"] = streamed([Entry("s1.txt", text, 8, 0x08),
                                               Entry("s2.bin", bytes(range(200)), 0, 0x08)])
    # Garbage between entries and a signature right after "PKP".
    g = bytearray(build([Entry("g1.txt", b"one\n")]))
    cut = g.find(b"PK\x01\x02")
    tail = build([Entry("g2.txt", b"two\n")])
    f["garbage_between.zip"] = bytes(g[:cut]) + b"junkPKP" + tail
    # For the reader by local headers: stored data holding a whole archive (its local header
    # parses), stored data holding a signature whose header cannot be read, and two entries of
    # one name.
    embedded = build([Entry("inner.txt", b"inner\n")])
    f["local_embedded.zip"] = build([Entry("outer.zip", embedded, 0), Entry("last.txt", b"last\n")])
    broken = b"xxPK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0, 0, 0, 0, 0, 60000, 0)
    f["local_broken.zip"] = build([Entry("first.txt", b"first\n"), Entry("holds.bin", broken, 0),
                                   Entry("after.txt", b"after\n")])
    f["local_duplicates.zip"] = build([Entry("dup.txt", b"one\n"), Entry("dup.txt", b"two\n")])
    # Alternate streams (general flag 0x4000): a named stream and a resource fork of host.txt,
    # and a stream whose entry is missing.
    f["alt_streams.zip"] = build([
        Entry("host.txt", b"host\n", flags=0x4000),
        Entry("host.txt@@NTFS@STREAM@info", b"stream data\n", flags=0x4000),
        Entry("host.txt@@MAC@RESOURCE-FORK@rsrc", b"fork\n", flags=0x4000),
        Entry("ghost@@NTFS@STREAM@x", b"no entry\n", flags=0x4000),
    ])
    # Compressed central directories: Deflate (decoded into memory), BZip2 (read as a stream),
    # stored, and ones whose sizes lie or whose method is unknown.
    import bz2
    f["cd_deflated.zip"] = masked(plain, 8, deflate)
    f["cd_bzip2.zip"] = masked(plain, 12, bz2.compress)
    f["cd_stored.zip"] = masked(plain, 0x0000, lambda b: b)
    f["cd_short.zip"] = masked(plain, 8, deflate, normal_override=10000)
    f["cd_beyond.zip"] = masked(plain, 8, deflate, csize_extra=1 << 30)
    f["cd_method77.zip"] = masked(plain, 77, deflate)
    return f


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in fixtures().items():
        if name == "item_version66.zip":
            data = bytearray(data)
            cd = data.find(b"PK\x01\x02")
            data[cd + 6] = 66     # version needed, low byte
            data[4] = 66          # the local header's too
            data = bytes(data)
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
