#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets.

    fuzz/mkseeds.py MKBATCH OUTDIR

MKBATCH is the built tools/mkbatch; OUTDIR receives batch/ and index/ with
one file per seed (existing files of the same names are replaced). The
input layouts are described at the top of batch_fuzz.cpp and index_fuzz.cpp.
The seeds are committed under fuzz/corpus/; this script is how they were
made.
"""
import os
import struct
import subprocess
import sys
import tempfile

# Token numbers of batch_fuzz.cpp's token table.
SP, SS, HIST = 0, 1, 2
NUM = {"0": 5, "1": 6, "2": 7, "3": 8, "4": 9, "5": 10, "6": 11, "-1": 12, "99": 13,
       "65539": 14}
JUNK_X = 19  # "x"

FIELDS = {  # name: (offset, width)
    "seqno": (0, 4), "authtime": (4, 4), "statusflag": (8, 1), "authdate": (9, 6),
    "seqprefix": (15, 1), "orderno": (20, 6), "voidflag": (29, 1), "cardno": (45, 16),
    "tipamt": (61, 8), "grossamt": (69, 8), "trancode": (79, 1), "authcode": (82, 6),
    "server": (90, 4), "expdate": (102, 4), "entrymode": (107, 1), "refno": (117, 4),
}


def record(**values):
    """An accepted charge with every unnamed byte blank, fields set as given."""
    rec = bytearray(b" " * 128)
    base = {"seqno": b"0001", "authtime": b"1230", "statusflag": b"1", "authdate": b"250314",
            "seqprefix": b"0", "orderno": b"000001", "voidflag": b" ",
            "cardno": b"4111111111111111", "tipamt": b"00000.00", "grossamt": b"00012.50",
            "trancode": b"6", "authcode": b"123456", "server": b"0007", "expdate": b"1227",
            "entrymode": b"0", "refno": b"0001"}
    base.update({k: (v.encode("latin-1") if isinstance(v, str) else v)
                 for k, v in values.items()})
    for name, data in base.items():
        off, width = FIELDS[name]
        data = data[:width].ljust(width, b" ")
        rec[off:off + width] = data
    return bytes(rec)


def amount(cents):
    """An amount field nnnnn.nn, or -nnnn.nn for a negative value."""
    m = abs(cents)
    if cents < 0:
        return "-%04d.%02d" % (m // 100, m % 100)
    return "%05d.%02d" % (m // 100, m % 100)


def mkbatch(tool, records, seed):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "b.dat")
        subprocess.run([tool, "--records", str(records), "--seed", str(seed), path], check=True)
        with open(path, "rb") as f:
            return f.read()


# Bits of the side-file byte: --summary, --charges, --chart; earlier files of
# their names and of the output's; the side files in sub/; the variants of
# the first side file asked for.
SUMMARY, CHARGES, CHART, EARLIER, SUBDIR = 1, 2, 4, 8, 0x80
SIDE_DEVFULL, SIDE_TRANS = 6 << 4, 7 << 4

# The injected faults: the calls selected, and what happens to them.
ANY_WRITER, WRITE, FSYNC, RENAME, DIRSYNC, IXWRITE, IXREAD, ANY_INDEX = range(8)
ENOSPC_ONCE, EIO_ONCE, ENOSPC_ON, EIO_ON, SHORT_ONCE, SHORT_ON = range(6)


def inject(select, mode, n):
    """The fault byte and the two bytes of n of an injected fault."""
    return 128 + select + 8 * mode, [n >> 8, n & 255]


def batchseed(tokens, data, trans=0, out=0, fault=0, sides=0, extra=()):
    return bytes([trans, out, sides, fault] + list(extra) + [len(tokens)] + tokens) + data


def main():
    tool, outdir = sys.argv[1], sys.argv[2]
    bdir = os.path.join(outdir, "batch")
    idir = os.path.join(outdir, "index")
    os.makedirs(bdir, exist_ok=True)
    os.makedirs(idir, exist_ok=True)

    def put(d, name, data):
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)

    header = record()
    example = header + b"".join([
        record(refno="0007", orderno="004512", authdate="030524", authtime="1432",
               grossamt=amount(4550), tipamt=amount(500), cardno="4000001111111111",
               expdate="0926", authcode="000123", server="0042", entrymode="0"),
        record(refno="0008", orderno="004513", authdate="030524", authtime="1440",
               grossamt=amount(3000), tipamt=amount(0), cardno="5100002222222222",
               expdate="1127", authcode="000124", server="0042", entrymode="1"),
        record(refno="0009", orderno="004514", authdate="030524", authtime="1502",
               grossamt=amount(5000), tipamt=amount(1000), cardno="3400003333333333",
               expdate="0825", authcode="000125", server="0042", entrymode="0"),
    ])
    n = NUM
    put(bdir, "worked-example", batchseed([SP, n["3"]], example, trans=1))
    put(bdir, "worked-example-hist", batchseed([HIST, JUNK_X], example, trans=1))

    b20 = mkbatch(tool, 20, 1)
    b60 = mkbatch(tool, 60, 2)
    b130 = mkbatch(tool, 130, 3)
    b300 = mkbatch(tool, 300, 4)
    put(bdir, "default-sort", batchseed([JUNK_X, JUNK_X], b20))
    put(bdir, "server-then-datetime", batchseed([SP, n["3"], SS, n["2"], JUNK_X], b60))
    put(bdir, "cardtype-then-card", batchseed([SP, n["5"], SS, n["4"], JUNK_X], b60, trans=2))
    put(bdir, "card-twice", batchseed([SP, n["4"], SS, n["4"], JUNK_X], b60))
    put(bdir, "datetime", batchseed([SP, n["2"], JUNK_X], b20, trans=3))
    put(bdir, "seqno-out-of-range", batchseed([SP, n["99"], SS, n["-1"], JUNK_X], b20))
    put(bdir, "sixteen-bit-value", batchseed([SP, n["65539"], JUNK_X], b20))
    put(bdir, "sp-takes-hist", batchseed([SP, HIST, n["1"]], b20))
    put(bdir, "pages", batchseed([SP, n["1"], JUNK_X], b130))
    put(bdir, "pages-server", batchseed([SP, n["3"], JUNK_X], b130))
    put(bdir, "hist-300", batchseed([HIST, JUNK_X], b300))
    put(bdir, "report-300", batchseed([SP, n["5"], SS, n["2"], JUNK_X], b300))
    for cut in (0, 100, 128, 129, 200, 255, 1000, 1407):
        put(bdir, "truncated-%d" % cut, batchseed([SP, n["3"], JUNK_X], b20[:cut]))
    put(bdir, "syntax", batchseed([SP], b20))
    for i, name in enumerate(["missing", "directory", "index-as-trans", "fifo"]):
        put(bdir, "trans-" + name, batchseed([JUNK_X, JUNK_X], b20, trans=224 + i))
    for i, name in enumerate(["full", "nodir", "index", "alias"]):
        put(bdir, "out-" + name, batchseed([JUNK_X, JUNK_X], b20, out=(112 + i) << 1))
    put(bdir, "index-is-directory", batchseed([SP, n["3"], JUNK_X], b20, fault=192))
    put(bdir, "index-is-directory-hist", batchseed([HIST, JUNK_X], b20, fault=192))
    for f in (224, 226, 232, 245, 255):
        put(bdir, "file-size-limit-%d" % (256 * (1 + 4 * (f - 224))),
            batchseed([SP, n["5"], JUNK_X], b130, fault=f))
    for name, seconds in (("epoch-zero", 0), ("epoch-year-10000", 253402300800),
                          ("epoch-late", 1999999999999)):
        put(bdir, name, batchseed([SP, n["3"], JUNK_X], b20, fault=176,
                                  extra=struct.pack(">Q", seconds)))
    put(bdir, "out-index-missing", batchseed([JUNK_X, JUNK_X], b20, out=((112 + 2) << 1) | 1))

    # Sums beyond the fields of 80 columns: the 132-column layout.
    big = header + b"".join(
        record(refno="%04d" % i, grossamt="99999.99", tipamt="09999.99", server="%04d" % (i % 3),
               entrymode="1") for i in range(1, 130))
    put(bdir, "wide", batchseed([SP, n["3"], JUNK_X], big))
    neg = header + b"".join(
        record(refno="%04d" % i, grossamt="-9999.99", tipamt="-999.99", cardno="5500000000000004")
        for i in range(1, 130))
    put(bdir, "negative-wide", batchseed([SP, n["5"], JUNK_X], neg))
    # Odd bytes inside the printed fields and times outside the day.
    odd = header + b"".join([
        record(refno="0\n01", server="00\x0042", authtime="2400", grossamt="0001\x00.00"),
        record(refno="0002", server="0\r\n2", authtime="-001", cardno="\x00" * 16),
        record(refno="0003", authtime="  12", grossamt="+0001.00", tipamt=" -001.00"),
        record(refno="0004", authtime="9999", grossamt="00000.00", tipamt="00001.00"),
        record(refno="0005", authtime="0059", authdate="010101", grossamt="0000x.99"),
    ])
    put(bdir, "odd-bytes", batchseed([SP, n["3"], JUNK_X], odd))
    put(bdir, "odd-bytes-hist", batchseed([HIST, JUNK_X], odd))

    # Side files: the summary and the charges of a report, the summary and
    # the chart of a histogram; earlier files in their place, in sub/;
    # refused combinations; a side file on /dev/full or named as the
    # transaction file.
    report = [SP, n["3"], SS, n["5"], JUNK_X]
    put(bdir, "side-report", batchseed(report, b60, sides=SUMMARY | CHARGES))
    put(bdir, "side-report-earlier", batchseed(report, b60, sides=SUMMARY | CHARGES | EARLIER))
    put(bdir, "side-report-sub", batchseed([SP, n["5"], JUNK_X], b130, trans=2,
                                           sides=SUMMARY | CHARGES | EARLIER | SUBDIR))
    put(bdir, "side-hist", batchseed([HIST, JUNK_X], b300, sides=SUMMARY | CHART))
    put(bdir, "side-hist-earlier", batchseed([HIST, JUNK_X], b60,
                                             sides=SUMMARY | CHART | EARLIER | SUBDIR))
    put(bdir, "side-odd-bytes", batchseed([SP, n["3"], JUNK_X], odd, sides=SUMMARY | CHARGES))
    put(bdir, "side-odd-bytes-hist", batchseed([HIST, JUNK_X], odd, sides=SUMMARY | CHART))
    put(bdir, "side-wide", batchseed([SP, n["3"], JUNK_X], big, sides=SUMMARY | CHARGES))
    put(bdir, "side-negative-wide", batchseed([SP, n["5"], JUNK_X], neg, sides=CHARGES))
    put(bdir, "side-charges-with-hist", batchseed([HIST, JUNK_X], b20, sides=CHARGES))
    put(bdir, "side-chart-without-hist", batchseed([SP, n["3"], JUNK_X], b20, sides=CHART))
    put(bdir, "side-devfull", batchseed(report, b20, sides=SUMMARY | CHARGES | EARLIER
                                        | SIDE_DEVFULL))
    put(bdir, "side-is-trans", batchseed(report, b20, sides=CHARGES | SIDE_TRANS))
    put(bdir, "side-empty-hist", batchseed([HIST, JUNK_X], header, sides=SUMMARY | CHART))
    # Text fields that a spreadsheet would run as formulas, quotes, commas,
    # line ends, valid and invalid UTF-8.
    cells = header + b"".join([
        record(refno="=1+2", orderno="+SUM(1", server="-1", authcode="@cmd", expdate="\t122",
               cardno="=HYPERLINK(\"x\")"),
        record(refno="\r=1", orderno="a,b\"c", server="\xc3\xa9\xe9", authcode="\xe2\x82\xac\xff",
               authdate="-10301", authtime="=123", cardno="4111\xed\xa0\x80111111111"),
        record(refno="\x00=12", orderno="\r\n\r\n", server="\"\"\"\"", authcode="\xf0\x9f\x98\x80",
               cardno="\xf4\x90\x80\x80" + "1" * 12, entrymode="1"),
    ])
    put(bdir, "side-formula-cells", batchseed([SP, n["1"], JUNK_X], cells, sides=CHARGES | SUMMARY))
    # A histogram of 40 days, each from 0000 to 2345: more label lines than
    # a chart draws bars, so that its chart adds the days.
    days = header + b"".join(
        record(refno="%04d" % (2 * d + k), authdate="25%02d%02d" % (1 + d // 28, 1 + d % 28),
               authtime=t)
        for d in range(40) for k, t in enumerate(("0000", "2345")))
    put(bdir, "side-hist-folds", batchseed([HIST, JUNK_X], days, sides=SUMMARY | CHART))

    # Faults injected into the writer's and the index's calls.
    for name, select, mode, nth, data, tokens, sides in (
            ("write", WRITE, ENOSPC_ONCE, 0, b130, report, SUMMARY | CHARGES | EARLIER),
            ("write-side", WRITE, EIO_ONCE, 2, b130, report, SUMMARY | CHARGES | EARLIER),
            ("write-short", WRITE, SHORT_ON, 0, b300, report, SUMMARY | CHARGES | EARLIER),
            ("fsync", FSYNC, EIO_ONCE, 1, b60, report, SUMMARY | CHARGES | EARLIER),
            ("rename-first", RENAME, EIO_ONCE, 0, b60, report, SUMMARY | CHARGES | EARLIER),
            ("rename-second", RENAME, ENOSPC_ONCE, 1, b60, report, SUMMARY | CHARGES | EARLIER),
            ("rename-third-hist", RENAME, EIO_ONCE, 2, b60, [HIST, JUNK_X],
             SUMMARY | CHART | EARLIER),
            ("dirsync", DIRSYNC, EIO_ONCE, 0, b60, report, SUMMARY | CHARGES | EARLIER),
            ("dirsync-sub", DIRSYNC, EIO_ONCE, 1, b60, report,
             SUMMARY | CHARGES | EARLIER | SUBDIR),
            ("any-writer", ANY_WRITER, ENOSPC_ON, 5, b60, [HIST, JUNK_X],
             SUMMARY | CHART | EARLIER),
            ("index-write", IXWRITE, ENOSPC_ONCE, 40, b300, report, SUMMARY | CHARGES | EARLIER),
            ("index-write-short", IXWRITE, SHORT_ONCE, 3, b300, [HIST, JUNK_X], SUMMARY | CHART),
            ("index-read", IXREAD, EIO_ONCE, 20, b300, report, SUMMARY | EARLIER),
            ("index-any", ANY_INDEX, EIO_ON, 100, b300, [HIST, JUNK_X], CHART | EARLIER)):
        fault, nbytes = inject(select, mode, nth)
        put(bdir, "inject-" + name, batchseed(tokens, data, fault=fault, sides=sides,
                                              extra=nbytes))

    # Index seeds: key length selector, size hint, operations.
    def iseed(keylen_byte, hint, ops):
        return bytes([keylen_byte]) + struct.pack("<H", hint) + bytes(ops)

    walk = [10, 13, 255, 13 | (1 << 4), 255, 9, 7]
    put(idir, "ascending-32", iseed(31, 4000, [3 | (1 << 4), 200, 0, 1] + walk))
    put(idir, "descending-32", iseed(31, 4000, [3 | (3 << 4), 200, 0, 200] + walk))
    put(idir, "strided-8", iseed(7, 4000, [3 | (1 << 4), 120, 3, 9, 3 | (3 << 4), 90, 2, 200]
                                        + walk))
    put(idir, "bytes-1", iseed(0, 0, [0 | (1 << 4), 5, 1, 0, 0 | (1 << 4), 0, 2, 0,
                                     3 | (1 << 4), 255, 0, 9] + walk))
    raw = []
    for i in range(40):
        raw += [0] + [(i * 37 + j * 11) & 255 for j in range(16)] + [i, 0]
    put(idir, "raw-16", iseed(15, 100, raw + walk + [12] + walk))
    tags = [0 | (3 << 6) | (1 << 4), 50, 1, 0,      # key 50.. with the deleted tag
            0 | (2 << 6) | (1 << 4), 60, 7, 2, 0,   # key 60.. with tag 7
            0 | (1 << 4), 50, 3, 0,                 # revive key 50..
            4 | (1 << 4), 50, 5 | (1 << 4), 60, 6 | (1 << 4), 55, 15 | (1 << 4), 61]
    put(idir, "tags-4", iseed(3, 10, tags + walk))
    up = 3 | (5 << 4)    # one-byte base, up, 16 times
    down = 3 | (7 << 4)  # one-byte base, down, 16 times
    put(idir, "exhaust-32", iseed(31, 0, [up, 255, 0, 1, up, 255, 0, 2, up, 255, 0, 3,
                                         0 | (1 << 4), 4, 1, 0] + walk))
    put(idir, "exhaust-descending", iseed(31, 0, [down, 255, 0, 200, down, 255, 0, 150,
                                                 down, 255, 0, 100] + walk))
    put(idir, "bad-keylen", iseed(249, 4000, []))
    put(idir, "bad-hint", iseed(31, 0xFFFF, []))
    put(idir, "bad-modes", iseed(31, 4000, [3 | (1 << 4), 20, 0, 1, 11, 0, 0, 11, 5, 0,
                                           11, 255, 255] + walk))
    put(idir, "reopen", iseed(31, 4000, [3 | (1 << 4), 100, 0, 1, 12, 3 | (3 << 4), 100, 1, 99,
                                        12] + walk))
    # Faults through the I/O seam: a failing block read or write, every write,
    # short transfers, a failed allocation at a reopen.
    many = [3 | (1 << 4), 200, 0, 1]
    put(idir, "fault-write-node", iseed(31, 4000, many + [14, 1, 4, 2] + many + walk + [12]))
    put(idir, "fault-read-node", iseed(31, 4000, many + [12, 14, 0, 5, 0] + walk + many))
    put(idir, "fault-all-writes", iseed(31, 4000, many + [14, 2, 0, 0] + many + [12] + walk))
    put(idir, "fault-short", iseed(31, 4000, many + [14, 3, 0, 0, 14, 1, 0, 0] + many + [12]))
    put(idir, "fault-header", iseed(31, 4000, [14, 1, 0, 0] + many + [12] + many))
    put(idir, "fault-alloc", iseed(31, 4000, many + [14, 4, 0, 5] + walk + many))
    # Damaged files: bytes of the closed file overwritten, then reopened.
    def damage(offset, data):
        return [12 | (8 << 4)] + list(struct.pack("<H", offset)) + [len(data) - 1] + data
    put(idir, "damage-keylen", iseed(31, 4000, many + damage(2, [0]) + many + walk))
    put(idir, "damage-maxkeys", iseed(31, 4000, many + damage(4, [250]) + many + walk))
    put(idir, "damage-root", iseed(31, 4000, many + damage(0, [9, 0]) + many + walk))
    put(idir, "damage-count", iseed(31, 4000, many + damage(256 * 4 + 5, [255]) + many + walk))
    put(idir, "damage-next", iseed(31, 4000, many + damage(256 * 4 + 1, [9, 0]) + walk + many))
    # The same by node field: (field, slot, other slot), field 0 next, 1 prev,
    # 2 + 4c count c, 3 leaf mark (7 for 0xFF).
    def nodefield(field, slot, other):
        return [12 | (12 << 4), field, slot, other]
    put(idir, "damage-leaf-cycle", iseed(31, 4000, many + nodefield(0, 4, 4) + nodefield(2, 4, 0)
                                         + [12] + walk))
    put(idir, "damage-leaf-mark", iseed(31, 4000, many + nodefield(3, 3, 0) + many + walk))
    finds = []
    for k in range(0, 150, 7):
        finds += [4 | (2 << 4), k, 6 | (3 << 4), k, 9]
    put(idir, "finds-existing", iseed(11, 2000, [3 | (1 << 4), 150, 2, 7] + finds + walk))
    # The same with the file's image kept in memory (bit 5 of the first byte).
    image = 31 | 0x20
    put(idir, "image-ascending-32", iseed(image, 4000, [3 | (1 << 4), 200, 0, 1] + walk))
    put(idir, "image-reopen", iseed(image, 4000, [3 | (1 << 4), 100, 0, 1, 12,
                                                 3 | (3 << 4), 100, 1, 99, 12] + walk))
    put(idir, "image-fault-write-node", iseed(image, 4000, many + [14, 1, 4, 2] + many + walk
                                              + [12]))
    put(idir, "image-fault-short", iseed(image, 4000, many + [14, 3, 0, 0, 14, 1, 0, 0] + many
                                         + [12]))
    put(idir, "image-damage-root", iseed(image, 4000, many + damage(0, [9, 0]) + many + walk))
    put(idir, "image-exhaust-32", iseed(image, 0, [up, 255, 0, 1, up, 255, 0, 2, up, 255, 0, 3,
                                                  0 | (1 << 4), 4, 1, 0] + walk))


if __name__ == "__main__":
    main()
