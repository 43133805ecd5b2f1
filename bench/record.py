#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The reference for the CPU that recording costs: a short Python logger doing
the same durable work as Travik. Every 50 ms it polls the same input file
("MASK ANALOG1 ANALOG2", looked at with one stat, read again when it changed)
and writes the same records into a log database with Python's sqlite3 at the
same durability: write-ahead log, synchronous=FULL, one commit per record.
Digital: the lowest active input, at most one record a second; analog: both
channels once a second.

    bench/record.py INPUT-FILE DATABASE SECONDS
"""
import os
import sqlite3
import sys
import time


def main():
    inputs, path, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    db = sqlite3.connect(path, isolation_level=None)  # each INSERT its own transaction
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=FULL")
    names = [r[0] for r in db.execute("SELECT Namen FROM tab_Namen ORDER BY PS_Namen")]
    dig_series = (db.execute("SELECT max(Messreihe) FROM tab_Digital").fetchone()[0] or 0) + 1
    ana_series = (db.execute("SELECT max(Messreihe) FROM tab_Analog").fetchone()[0] or 0) + 1

    seen = None
    mask = a1 = a2 = 0
    digital_free_at = analog_free_at = 0.0
    poll = time.monotonic()
    end = poll + seconds
    while poll < end:
        try:
            st = os.stat(inputs)
            key = (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
            if key != seen:
                seen = key
                with open(inputs, "rb") as f:
                    mask, a1, a2 = (int(v) for v in f.read().split())
        except (OSError, ValueError):
            mask = a1 = a2 = 0
        now = time.monotonic()
        if mask & 31 and now >= digital_free_at:
            digital_free_at = now + 1.0
            k = (mask & -mask).bit_length() - 1  # the lowest active input
            zeit = time.strftime("%Y-%m-%d %H:%M:%S")
            db.execute("INSERT INTO tab_Digital (Ereignis, Zeit, Messreihe) VALUES (?, ?, ?)",
                       (names[2 + k], zeit, dig_series))
        if now >= analog_free_at:
            analog_free_at = now + 1.0
            zeit = time.strftime("%Y-%m-%d %H:%M:%S")
            for name, value in ((names[0], a1), (names[1], a2)):
                db.execute("INSERT INTO tab_Analog (Ereignis, Wert, Zeit, Messreihe) "
                           "VALUES (?, ?, ?, ?)", (name, value, zeit, ana_series))
        poll += 0.05
        time.sleep(max(0.0, poll - time.monotonic()))
    db.close()


if __name__ == "__main__":
    main()
