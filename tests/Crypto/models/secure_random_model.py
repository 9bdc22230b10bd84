#!/usr/bin/env python3
"""Independent model of the digest random generator over SHA-256.

Prints the known answers that tests/Crypto/SecureRandom_test.cpp checks
(DigestGeneratorKnownAnswers): the hex output of each draw and the state and
seed counters after it. Nothing here shares code with the program: the digest
is Python's hashlib.

The generator, H being SHA-256 and the bytes of a 64-bit counter its eight
two's-complement bytes, least significant first:
- state and seed are 32 zero bytes; the state counter and the seed counter
  start at 1;
- seeding with bytes b:         seed := H(b || seed);
- seeding with a 64-bit v:      seed := H(bytes(v) || seed);
- a state step:                 state := H(bytes(state counter) || state || seed),
  the state counter grows by one, and when it becomes a multiple of 10 the
  seed is cycled: seed := H(seed || bytes(seed counter)), the seed counter
  grows by one;
- a draw of n bytes takes one state step at its start, then hands out the
  state's bytes in order, taking a new step whenever all 32 are used; what is
  left of the state at the end of the draw is dropped.

Run from anywhere: python3 tests/Crypto/models/secure_random_model.py
"""

import hashlib
import struct


def counter_bytes(value):
    return struct.pack("<q", value)


def sha256(data):
    return hashlib.sha256(data).digest()


class DigestRandomGenerator:
    def __init__(self):
        self.state = bytes(32)
        self.seed = bytes(32)
        self.state_counter = 1
        self.seed_counter = 1

    def add_seed_bytes(self, material):
        self.seed = sha256(material + self.seed)

    def add_seed_int64(self, value):
        self.seed = sha256(counter_bytes(value) + self.seed)

    def _cycle_seed(self):
        self.seed = sha256(self.seed + counter_bytes(self.seed_counter))
        self.seed_counter += 1

    def _generate_state(self):
        self.state = sha256(counter_bytes(self.state_counter) + self.state + self.seed)
        self.state_counter += 1
        if self.state_counter % 10 == 0:
            self._cycle_seed()

    def next_bytes(self, count):
        self._generate_state()
        out = bytearray()
        used = 0
        for _ in range(count):
            if used == len(self.state):
                self._generate_state()
                used = 0
            out.append(self.state[used])
            used += 1
        return bytes(out)


def main():
    generator = DigestRandomGenerator()
    generator.add_seed_int64(0x0123456789ABCDEF)
    generator.add_seed_bytes(bytes(range(32)))
    print("seeded with 0x0123456789ABCDEF, then the bytes 00..1f")
    for count in (40, 0, 100, 200):
        out = generator.next_bytes(count)
        print(f"draw {count:3}: {out.hex()!r}")
        print(f"          state counter {generator.state_counter}, "
              f"seed counter {generator.seed_counter}")

    negative = DigestRandomGenerator()
    negative.add_seed_int64(-5)
    print("seeded with -5")
    for count in (8, 4):
        print(f"draw {count:3}: {negative.next_bytes(count).hex()!r}")


if __name__ == "__main__":
    main()
