#!/usr/bin/env python3
"""Writes the display-image fixtures of the plug-in tests into a folder:
<name>.raw (the pixels) and <name>.z (zlib, level 9) for
  small   600 bytes of a pattern (three image pieces),
  colour  800x480 RGB565 noise (768000 bytes, the largest image),
and bomb.z, zeros that inflate to more than 768000 bytes."""
import os
import random
import sys
import zlib

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)


def write(name, data):
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


small = bytes((i * 7 + 3) % 256 for i in range(600))
colour = random.Random(540).randbytes(800 * 480 * 2)
for name, raw in (("small", small), ("colour", colour)):
    write(name + ".raw", raw)
    write(name + ".z", zlib.compress(raw, 9))
write("bomb.z", zlib.compress(bytes(768001), 9))
