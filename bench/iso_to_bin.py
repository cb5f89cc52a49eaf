#!/usr/bin/env python3
# ISO.iso BIN.bin: the same data as one Mode 1 track of raw 2352-byte sectors
# (sync, header, user data, zeros where EDC/ECC would be; readers take the
# user data), for the benchmarks that read a BIN/CUE against its ISO.
import sys

src, dst = open(sys.argv[1], 'rb'), open(sys.argv[2], 'wb')
bcd = lambda v: (v // 10) * 16 + v % 10
lba = 0
while True:
    user = src.read(2048 * 512)
    if not user:
        break
    out = bytearray()
    for i in range(0, len(user), 2048):
        f = lba + 150
        out += b'\0' + b'\xff' * 10 + b'\0' + bytes([bcd(f // 4500), bcd(f // 75 % 60), bcd(f % 75), 1])
        out += user[i:i + 2048] + bytes(288)
        lba += 1
    dst.write(out)
