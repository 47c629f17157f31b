#!/usr/bin/env python3
"""Writes the demo game: the server tree (game/, with update_filelist.xml and packed .aup
files) and the same game as installed on a player's machine (installed/).

The output is committed; run this again only after changing the files below.
Packed files are LZSS bit streams: 4-byte header, then tokens read most significant bit
first (1 + 8 bits: a literal byte; 0 + 14-bit window position + 4-bit length - 3: a match
of 3 to 18 bytes; 0 + 14 zero bits: the end), over a 16384-byte window whose write
position starts at 1.
"""
import hashlib
import os
import stat
import struct
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOW = 16384


def pack(plain: bytes) -> bytes:
    bits = []

    def put(value, count):
        for shift in range(count - 1, -1, -1):
            bits.append((value >> shift) & 1)

    last_seen = {}
    i = 0
    while i < len(plain):
        best_length, best_start = 0, 0
        key = plain[i:i + 3]
        for j in last_seen.get(key, [])[-32:]:
            position = (1 + j) % WINDOW
            if position == 0 or i - j >= WINDOW - 18:
                continue
            length = 0
            while length < 18 and i + length < len(plain) and plain[j + length] == plain[i + length]:
                length += 1
            if length > best_length:
                best_length, best_start = length, j
        if best_length >= 3:
            put(0, 1)
            put((1 + best_start) % WINDOW, 14)
            put(best_length - 3, 4)
            step = best_length
        else:
            put(1, 1)
            put(plain[i], 8)
            step = 1
        for k in range(i, i + step):
            last_seen.setdefault(plain[k:k + 3], []).append(k)
        i += step
    put(0, 1)
    put(0, 14)
    while len(bits) % 8:
        bits.append(0)
    stream = bytes(int("".join(map(str, bits[n:n + 8])), 2) for n in range(0, len(bits), 8))
    return struct.pack("<I", len(plain)) + stream


def game_files():
    lines = "".join(f"[map {n:03d}] spawn=({n * 7 % 640},{n * 13 % 480}) music=theme{n % 4}.ogg\n"
                    for n in range(400))
    sounds = bytes((n * n + n // 7) % 251 for n in range(6000)) * 3
    return {
        # name on the server: (installed bytes, packed?)
        "kestoval-game": (("#!/bin/sh\n# The demo game: notes its start beside the launcher's log.\n"
                           "echo \"demo game started with:$*\" >> log/game.log\n").encode(), False),
        "config/client.ini": (("[client]\nserver=127.0.0.1\nlanguage=zh_CN\nwindowed=1\n"
                               "resolution=1024x768\n").encode(), False),
        "data/maps.pak.aup": (lines.encode(), True),
        "data/sounds.pak.aup": (sounds, True),
        "readme.txt": ("Kestoval demo game files.\n示例游戏文件。\n".encode(), False),
    }


def write(path, data, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def main():
    entries = []
    for name, (plain, packed) in sorted(game_files().items()):
        travelling = pack(plain) if packed else plain
        installed_name = name[:name.index(".aup")] if packed else name
        write(os.path.join(HERE, "game", name), travelling)
        write(os.path.join(HERE, "installed", installed_name), plain,
              executable=name == "kestoval-game")
        entries.append('  <file name=%s pack="%d" length="%d" md5="%s" />\n' % (
            quoteattr(name), 0 if packed else 1, len(travelling), hashlib.md5(plain).hexdigest()))
    document = '<?xml version="1.0" encoding="UTF-8"?>\n<root>\n' + "".join(entries) + "</root>\n"
    write(os.path.join(HERE, "game", "update_filelist.xml"), document.encode())


if __name__ == "__main__":
    main()
