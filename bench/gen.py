#!/usr/bin/env python3
"""Writes a deterministic action source of N well-formed actions.

    gen.py [--distinct] ACTIONS PATH

The file is a configuration block followed by ACTIONS action groups, every line
ending in CR LF, about 110 bytes per action. Types are NOR and TAL, verbs 1 to
10 characters, and each text is N/A, empty, short or long (up to 160
characters), so that the reader, the N/A rule and the empty-text path all see
work. A block of distinct actions is built once from a fixed-seed generator and
written over and over, which keeps 110 MB to a second or so. Prints the action
count, the source size and the text pool size that the compiled file must have.

With --distinct, each repeat of the block gets verbs of its own (the block's
verb, cut to five characters, with a repeat number in five letters behind
it), so that no two actions share a verb: a clean source, on which `vkctool
check` finds nothing.
"""

import sys

BLOCK = 4093  # distinct actions, repeated; prime so nothing lines up with it

CONFIG = b"Benchmark list\r\nMINSEC\r\nMAXSEC\r\nMINPUB\r\nMAXCHA\r\n"

WORDS = (
    b"the lamp is lit and the door stands open to the north while a cold wind "
    b"blows through the hall you see nothing special about it here someone "
    b"waves back at you with a grin and a nod"
).split()


class Lcg:
    """64-bit linear congruential generator: the same numbers on every Python."""

    def __init__(self, seed):
        self.state = seed

    def below(self, n):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & (2**64 - 1)
        return (self.state >> 33) % n


def text(rng, length):
    out = bytearray()
    while len(out) < length:
        if out:
            out += b" "
        out += WORDS[rng.below(len(WORDS))]
    return bytes(out[:length]).rstrip() or b"x"


def text_line(rng):
    """Returns the line (without CR LF) and the length it gives in the pool."""
    kind = rng.below(100)
    if kind < 15:
        return (b"N/A", b"n/a", b"N/a")[rng.below(3)], 0
    if kind < 25:
        return b"", 0
    if kind < 80:
        t = text(rng, 5 + rng.below(23))  # 5 to 27 characters
    else:
        t = text(rng, 60 + rng.below(101))  # 60 to 160 characters
    return t, len(t)


def action(rng, tag=b""):
    kind = b"NOR" if rng.below(3) else b"TAL"
    verb = bytes(b"abcdefghijklmnopqrstuvwxyz"[rng.below(26)] for _ in range(1 + rng.below(10)))
    if tag:
        verb = verb[:5] + tag
    lines = [kind, verb]
    pool = 0
    for _ in range(3):
        line, length = text_line(rng)
        lines.append(line)
        pool += length
    return b"".join(line + b"\r\n" for line in lines), pool


def letters(n, width=5):
    """n as `width` letters, A for 0 (upper case: the block's verbs are lower)."""
    out = bytearray()
    for _ in range(width):
        n, d = divmod(n, 26)
        out.append(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ"[d])
    return bytes(out)


def distinct(count, path):
    """The --distinct source: each action's verb unique (the block's own verbs
    repeat within it, so the verb's first five characters are followed by
    the action's index in five letters)."""
    rng = Lcg(20240601)
    pool = 0
    with open(path, "wb") as f:
        f.write(CONFIG)
        for i in range(count):
            a, p = action(rng, letters(i))
            f.write(a)
            pool += p
        size = f.tell()
    print(count, size, pool)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--distinct" and sys.argv[2].isdigit():
        return distinct(int(sys.argv[2]), sys.argv[3])
    if len(sys.argv) != 3 or not sys.argv[1].isdigit():
        sys.exit("usage: gen.py [--distinct] ACTIONS PATH")
    count = int(sys.argv[1])
    rng = Lcg(20240601)
    block = [action(rng) for _ in range(min(count, BLOCK))]
    whole = b"".join(a for a, _ in block)
    whole_pool = sum(p for _, p in block)

    full, rest = divmod(count, BLOCK) if count >= BLOCK else (0, count)
    with open(sys.argv[2], "wb") as f:
        f.write(CONFIG)
        for _ in range(full):
            f.write(whole)
        f.write(b"".join(a for a, _ in block[:rest]))
        size = f.tell()
    pool = full * whole_pool + sum(p for _, p in block[:rest])
    print(count, size, pool)


if __name__ == "__main__":
    main()
