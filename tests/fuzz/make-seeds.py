#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz entries (tests/fuzz/corpus/<name>/) from the worked
examples. Run it again after changing the examples; the files are kept in the repository."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, label, data):
    d = os.path.join(HERE, "corpus", name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, label), "wb") as f:
        f.write(data)


def be16(v):
    return struct.pack(">H", v)


# Standard status record
worked = bytes.fromhex(
    "00000000000000" "01" "0000" "0000" "0003414243" "00025031" "00025339" "0000" "10"
    "03312E30" "00" "011203" "00" "00" "0000" "0000" "01" "1000021388")
assert len(worked) == 48


def std(vendor=b"V", product=b"P", serial=b"S", status=0, fw=b"1", fifth=b"",
        errors=(), warnings=(), supplies=()):
    b = bytes(7) + b"\x01" + bytes(4)
    for t in (vendor, product, serial):
        b += be16(len(t)) + t
    b += bytes(2) + bytes([status, len(fw)]) + fw + bytes([len(fifth)]) + fifth
    for lst in (errors, warnings):
        b += bytes([len(lst)]) + b"".join(be16(c) for c in lst)
    b += bytes(5) + bytes([len(supplies)])
    for i, v in supplies:
        b += be16(i) + bytes([len(v)]) + v
    return b


write("standard", "worked-48", worked)
write("standard", "worked-cut-47", worked[:47])
write("standard", "all-supplies", std(
    errors=(0x1203, 0x110E), warnings=(0x110D,), status=3, fifth=b"x",
    supplies=[(0x0000, b"CARTRIDGE-0001"), (0x0001, b"\x00\x00\x00\x01"),
              (0x1000, b"\x13\x88"), (0x1001, b"\x00\x10"), (0x1002, b"\x01\x00"),
              (0x1003, b"\x00\x00\x01\x00"), (0x1004, b"\x00\x00\x02\x00"),
              (0x1100, b"\x00\x05"), (0x1101, b"\x00\x01\x00\x00"),
              (0x1102, b"\x00\x02\x00\x00"), (0x2000, b"\xff\xff")]))
write("standard", "long-texts", std(vendor=b"A" * 300, product="été".encode(),
                                    supplies=[(0x0000, b"c" * 70)]))

# ZR item list: 7 leading bytes, 29-byte frame header, count, items
def zr(count, items):
    return bytes(7) + b"VMTX" + bytes([0x11] * 24) + b"\x00" + bytes([count]) + items


worked_zr = zr(4, bytes.fromhex("00060101" "00070102" "000902110D" "000C020000"))
assert len(worked_zr) == 55
toner = zr(5, bytes.fromhex("00060102" "00070102" "000902110D" "000C020000" "001D03000037"))
skip = zr(2, bytes.fromhex("00050400060103"))
for name in ("zr_service", "zr_tool"):
    write(name, "worked-55", worked_zr)
    write(name, "toner", toner)
    write(name, "unhandled-type", skip)
    write(name, "cut-value", zr(1, bytes.fromhex("000905110D")))

# DUD reply frames; the first byte steers the harness (bit 0: sign with the request's serial).
def frame(n, ret=0):
    b = bytearray(n)
    b[0:4] = b"VMTX"
    b[16:18] = be16(n - 18)
    b[18] = 0x50
    b[28] = ret
    for i in range(29, n):
        b[i] = i & 0xFF
    b[4:8] = struct.pack(">I", zlib.crc32(bytes(b[8:min(n, 255)])))
    return bytes(b)


write("dud", "reply-29-signed", b"\x01" + frame(29))
write("dud", "reply-300-signed", b"\x01" + frame(300))
zr_frame = bytearray(frame(29) + bytes.fromhex("04" "00060101" "00070102" "000902110D" "000C020000"))
zr_frame[16:18] = be16(len(zr_frame) - 18)
write("dud", "reply-zr-items-signed", b"\x01" + bytes(zr_frame))
write("dud", "reply-28", b"\x00" + frame(29)[:28])
write("dud", "reply-ret-1", b"\x01" + frame(40, ret=1))
write("dud", "received-beyond", b"\x05" + frame(40))
