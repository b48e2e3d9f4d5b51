#!/usr/bin/env python3
"""Writes the seed corpora (corpus/<target>/) from the cases of the owning folders'
tests. Run it again after changing a case; the files are kept in the repository."""
import glob
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Plan: bits 0-1 the shape, bit 2 read twice, bits 3-7 the reader position.
ONE_DIM, TWO_DIM, RECORD, TWO_THEN_ONE = 0, 1, 2, 3
TWICE = 4


def floats(*values):
    words = []
    for value in values:
        bits = struct.unpack(">I", struct.pack(">f", value))[0]
        words += [bits >> 16, bits & 0xFFFF]
    return words


def table(*points):
    words = [len(points)]
    for x, y in points:
        words += floats(x, y)
    return words


def raw(value):
    return bytes([0]) + struct.pack("<d", value)


def point(index, kind=4):
    return bytes([kind, index]) + bytes(7)


NAN = bytes([1]) + bytes(8)
INF = bytes([2]) + bytes(8)
MINUS_INF = bytes([3]) + bytes(8)


def seed(name, plan, queries, words):
    data = bytes([plan, len(queries)]) + b"".join(queries)
    data += b"".join(struct.pack(">H", w) for w in words)
    write("calibration", name, data)


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


SURFACE = [2, 3] + floats(0, 10) + floats(0, 1, 2) + floats(0, 100, 200) + floats(10, 110, 210)

seed("line", ONE_DIM, [raw(0.5), raw(2), raw(-1), raw(15), NAN], table((0, 0), (1, 10)))
seed("inner-point", ONE_DIM, [raw(1), point(2)], table((0, 0), (1, 10), (2, 100)))
seed("not-ascending", ONE_DIM, [raw(1.5), raw(3), point(1, 5)], table((0, 0), (2, 20), (1, 30)))
seed("descending", ONE_DIM | TWICE, [raw(0.5), point(3, 6), INF, MINUS_INF], table((3, 30), (2, 20), (1, 10)))
seed("one-point", ONE_DIM, [raw(0)], table((0, 0)))
seed("float-cut-short", ONE_DIM, [raw(0)], [2] + floats(0, 0, 1) + [0x41C8])
seed("equal-x", ONE_DIM, [raw(1)], table((0, 0), (1, 5), (1, 7)))
seed("flat-segment", ONE_DIM, [raw(3), raw(4), raw(0.5)], table((0, 3), (1, 3), (2, 5)))
seed("announced-65535", ONE_DIM, [raw(0)], [65535] + floats(0, 0))
seed("record", RECORD | (1 << 3), [raw(0.5), raw(5)],
     [0x1234, (23 << 9) | (3 << 5) | 9] + floats(23.5) + table((0, 0), (1, 2)) + SURFACE)
seed("record-bad-format", RECORD, [raw(0)], [0x4321, 0] + floats(25))
seed("surface", TWO_DIM, [raw(5), raw(1.5), raw(155), raw(0.5), point(4), point(6, 5)], SURFACE)
seed("surface-then-line", TWO_THEN_ONE | TWICE, [raw(5), NAN], SURFACE + table((0, 0), (1, 10)))
seed("surface-one-x", TWO_DIM, [raw(0)], [1, 2] + floats(0) + floats(0, 1) + floats(0, 1))
seed("surface-one-y", TWO_DIM, [raw(0)], [2, 1] + floats(0, 1) + floats(0) + floats(0) + floats(1))
seed("surface-equal-x", TWO_DIM, [raw(0)], [2, 2] + floats(0, 0) + floats(0, 1) + floats(0, 1, 2, 3))
seed("surface-equal-y", TWO_DIM, [raw(0)], [2, 2] + floats(0, 1) + floats(4, 4) + floats(0, 1, 2, 3))
seed("surface-short", TWO_DIM, [raw(0)], [2, 2] + floats(0, 1) + floats(0, 1) + floats(0, 1, 2))
# Threshold blobs as the analyzer inputs carry them (plan bit 3: the blob of channel 1).
THRESHOLD = [(26 << 9) | (3 << 5) | 9] + floats(23.5) + table((-3.64, 0), (3.64, 100)) + table((-7.28, 0), (7.28, 100))
seed("analyzer-input-0", ONE_DIM, [raw(0.5), raw(1), NAN, point(6)], [0x151F] + THRESHOLD)
seed("analyzer-input-1", ONE_DIM | (1 << 3), [raw(-3.5), raw(4)], [0x1520] + THRESHOLD)
seed("surface-flat-row", TWO_DIM, [raw(0), raw(7), raw(1), raw(5)],
     [2, 2] + floats(0, 1) + floats(0, 1) + floats(7, 7) + floats(0, 10))
seed("surface-65535x65535", TWO_DIM, [raw(0)], [65535, 65535] + floats(0, 1, 2))
seed("surface-65535x0", TWO_DIM, [raw(0)], [65535, 0] + floats(0, 1, 2))

# A generator output blob whose tables give the uncalibrated formulas (trims at 10 %).
TRIM_SURFACE = [2, 2] + floats(-4, 4) + floats(0, 100) + floats(-4.1, -3.1, 3.9, 4.9)
GENERATOR = ([0x8315, (26 << 9) | (1 << 5) | 15] + floats(25, 30) + table((7.5, -5), (92.5, 5)) +
             table((7.5, -2.5), (92.5, 2.5)) + table((0, 0), (100, 4)) + table((0, 0), (100, 2)) + TRIM_SURFACE * 4 +
             table((-7.8125, 0), (7.8125, 100)) * 2)
seed("generator-output", ONE_DIM, [raw(1.2), raw(0.8), raw(50), raw(6.9), NAN], GENERATOR)
seed("generator-output-1", ONE_DIM | (1 << 3), [raw(-1), raw(1e6), INF], [0x8316] + GENERATOR[1:])

# Request parser: 4 split-seed bytes, the refused item's byte, the stream.
PARSER_CASES = [
    "*IDN?\n", ":Foo:Bar;Baz;Bar:Qux\n", "*IDN?\r\n", "*IDN?\r", " \t \n\r\n",
    "sour2:volt3?\n", "sour:volt\n", "ch1a\n", ":".join(["A"] * 16) + "\n", ":".join(["A"] * 17) + "\n",
    "a99999999999\n", "a2147483647\n", ":\n", "a::b\n", "a:?\n", ":1\n", "a$b\n", "A? 1\n",
    "*RST;:ab1c\n", "A" * 8193 + "\n", "X 1.5, -3000mV ,ABC\n", "X\t1;Y 2\n", "X 1 2\n", "X ,1\n",
    "X 1,;Y\n", "X 1 'a'\n", "X 1 #10\n", "X " + "1" * 8193 + "\n", "X 'it''s'\n",
    "X \"say \"\"hi\"\"\"\n", "X 'a\"b'\n", "X \"a\nb;c,d\r\"\n", "X '',\"\"\n", "X 'a'1\n",
    "X '" + "s" * 20000 + "'\n", "X '" + "s" * 8192 + "'''\n", "X #15abcde\n", "X #800000005abcde,1\n",
    "X #10;\n", "X #18a\n\r;'\"bc\n", "X #0\n", "X #9\n", "X #1x\n", "X #15abcdef\n",
    "X #516385" + "b" * 16385 + "\n", "*OPC?;\n", "*RST;;\n", "5\n*IDN?\n", "*RST;\n*IDN?\n",
    "X '" + "s" * 100, "X #9999",
]
for index, case in enumerate(PARSER_CASES):
    write("request_parser", "case-%02d" % index, bytes([index, 0x5A, 0xA5, index * 7 % 256, index]) + case.encode())

# Dispatcher: one program message each, as the conformance scenarios send them, and
# the fuzz handlers' own commands.
DISPATCHER_CASES = [
    "*iDn?", ":syst:help:head?", ":Foo:Baz", ":Foo:Baz?", "InVaLiD", ":SYSTEM:HELP:HEADERS?;:SYSTem:ERRor?",
    "syst:help:head?", ":Foo:Bar;Baz;Bar:Qux", ":Foo:Bar:Qux;Baz", ":arg:int 42", ":arg:int", ":arg:int 'hello'",
    ":arg:flo 7.2", ":arg:flo 2.0V", ":arg:flo 123k", ":arg:flo -3000mV", ":arg:flo 13.6faz", ":arg:flo 'hello'",
    ":arg:str 'Hello World'", ":arg:str '" + "abcdefghijklmnopqrstuvwxyz" * 1261 + "'", ":arg:str 3.141",
    ":arg:bloc #15abcde", ":arg:bloc #42600" + "".join(c * 100 for c in "abcdefghijklmnopqrstuvwxyz"),
    ":arg:bloc 42", ":arg:keyw whatever", ":arg:keyw \"not a keyword\"", ":arg:bool 1", ":arg:bool \"not a bool\"",
    ":sub:ite2:ite3", ":sub7:ite5:ite7", ":sub:ite5:ite", ":syst:help:head? 100",
    ":fuzz:echo? #15abcde,'it''s',ON,-12,1.5e3,100MHZ,INTernal,'" + "s" * 9000 + "'",
    ":fuzz:fetc1? -1;fetc2? 'a long string here';fetc3? KEY;fetc4? 2mV;fetc5? \"x\"",
    ":fuzz:thr 0;:fuzz:thr 1;:fuzz:thr 2;:fuzz:thr 3;:fuzz:err:coun?;:fuzz:err?;:fuzz:err:next?",
    ":fuzz:head? 1;:fuzz:hidd?;:fuzz:suff2:suff2147483647?", "*RST;;", "5", ":fuzz:echo? #9", ":fuzz:echo? '",
]
# The firmware's common commands (byte 0 odd), and the fuzz handlers beside them.
COMMON_CASES = [
    "*IDN?", "*RST", "*OPC", "*OPC?", "*STB?", "*CLS", "*TST?", "SYST:ERR?", "SYSTem:ERRor:COUNt?",
    "SYST:HELP:HEAD?", "syst:self?", "CONF?", "*IDN? 1", "*RST;*OPC?;SYST:ERR?;:fuzz:thr 3;SYST:ERR?",
    "*CLS;:fuzz:echo? 1,'a';*STB?", "SYST:ERR:COUN?;:FUZZ:HEAD? ON",
]
for index, case in enumerate(DISPATCHER_CASES):
    write("dispatcher", "case-%02d" % index, b"\x00" + (case + "\n").encode())
for index, case in enumerate(COMMON_CASES):
    write("dispatcher", "common-%02d" % index, b"\x01" + (case + "\n").encode())


# The whole tree: every message the firmware's handler tests send (byte 0 odd), but
# those that reach the debug commands the target keeps out, and those that reset,
# self-test or change the clock, which recalibrate the generators' delays for seconds
# (the common cases above hold one reset and one self-test; the dictionary has them).
SLOW = re.compile(r"RST|TST|CLOC[A-Z]*:(FREQ|SOUR|PLL:BYP|MULT|DIV|STAR)", re.IGNORECASE)


def firmware_test_messages():
    messages = set()
    for path in sorted(glob.glob(os.path.join(HERE, "..", "firmware", "tests", "*Test.cpp"))):
        with open(path, encoding="utf-8") as f:
            for literal in re.findall(r'Transact(?:Streamed)?\("((?:[^"\\]|\\.)*)"\)', f.read()):
                message = literal.encode().decode("unicode_escape")
                upper = message.upper()
                if not any(word in upper for word in ("SEGF", "FIRM", "SLE")) and not SLOW.search(message):
                    messages.add(message)
    return sorted(messages)


for index, case in enumerate(firmware_test_messages()):
    write("dispatcher", "firmware-%03d" % index, b"\x01" + (case + "\n").encode())

# Assembler: byte 0 even, the program texts of the assembler's tests (accepted and
# refused); byte 0 odd, lines of four bytes each (kind and label, two values, number
# forms), among them a program that fills sequence memory and one a step beyond it.
def assembler_test_texts():
    with open(os.path.join(HERE, "..", "ksm7100lib", "tests", "SequenceAssemblerTest.cpp"), encoding="utf-8") as f:
        source = f.read()
    texts = []
    for literal in re.findall(r'^\s*\{"((?:[^"\\]|\\.)*)",\s*[{"]', source, re.MULTILINE):
        text = literal.encode().decode("unicode_escape")
        if text not in texts:
            texts.append(text)
    return texts


for index, text in enumerate(assembler_test_texts()):
    write("assembler", "case-%02d" % index, b"\x00" + text.encode("latin-1"))
write("assembler", "full-memory", b"\x00" + b"".join(b"s%d: PLAY p, 16\n" % i for i in range(511)) + b"GOTO s0\n")
write("assembler", "beyond-memory", b"\x00" + b"PLAY p, 16\n" * 513)
# Kind byte: bits 0-2 the mnemonic (PLAY, LOOP, BRAN, GOTO, CLTR, PLAY, comment),
# bit 3 a label, bits 4-5 the line end.
write("assembler", "lines", bytes([1, 8, 40, 3, 0, 9, 1, 2, 1, 2, 0, 5, 3, 4, 1, 0, 1, 5, 7, 2, 0, 28, 1, 3, 6]))
write("assembler", "lines-labelled", bytes([1]) + b"".join(
    bytes([8 | (k % 6), k, k * 7 % 256, k * 11 % 256]) for k in range(40)))

# Text parsers: scripts of steps, a step byte (bits 0-3 what, bits 4-7 a number) and
# its text, with the names, patterns and identifiers of the event and source tests.
DEFINE, DELETE, PATTERN_SOURCE, LEVEL_SOURCE, PATTERN, LEVELS, MASK, CONDITION, RECORDER_SOURCE, RECORDER_EVENTS, \
    OUTPUT_EVENTS, ERROR_SOURCE, MATCH, PATTERN_TEXT, STROBE = range(15)


def script(*steps):
    return b"".join(bytes([kind]) + text.encode() + b"\n" for kind, text in steps)


TEXT_CASES = {
    "pattern-event": script((PATTERN, "01-1"), (PATTERN_SOURCE, "ANALYZER0"), (PATTERN_SOURCE, "ANALYZER007"),
                            (PATTERN, "1" * 768), (PATTERN, "1" * 769), (PATTERN, "01x"), (STROBE, "p")),
    "level-event": script((LEVEL_SOURCE, "TRIGGER1"), (LEVELS | 0x50, ""), (LEVEL_SOURCE, "ANALYZER2"),
                          (LEVEL_SOURCE, "UNDEFINED"), (LEVELS | 0xF0, ""), (STROBE, "l")),
    "events": script((DEFINE | 0x30, "pat"), (DEFINE | 0x20, "lev"), (DEFINE, "man"), (DEFINE | 0x10, "imm"),
                     (DEFINE, "a\"b"), (DEFINE, "x\ry"), (MASK, "man,imm,pat"), (MASK, "nobody"), (DELETE, "man"),
                     (DELETE, "man"), (DELETE, "immediate"), (DEFINE | 0x30, "pat")),
    "sources": script((CONDITION, "ANALYZER0"), (CONDITION, "TRIGGER0"), (CONDITION, "SEQUENCER"),
                      (RECORDER_SOURCE | 0x10, "ANALYZER03"), (RECORDER_SOURCE, "SEQUENCER"),
                      (RECORDER_SOURCE | 0x30, "TRIGGER9"), (ERROR_SOURCE, "ANALYZER1"),
                      (CONDITION, "ANALYZER4294967296"), (RECORDER_EVENTS, "p,l"), (RECORDER_EVENTS | 0x20, ""),
                      (OUTPUT_EVENTS | 0x10, "l,immediate"), (OUTPUT_EVENTS, "p,nobody")),
    "identifiers": script(*[(MATCH, text) for text in (
        "ANALYZER007", "analyzer0", "ANALYZER", " ANALYZER1", "ANALYZER1 ", "ANALYZER-1", "TRIGGER1",
        "ANALYZER4294967296", "TRIGGER2147483647", "TRIGGER2147483648", "ANALYZER\u0661")]),
    "pattern-texts": script(*[(PATTERN_TEXT, text) for text in ("", "1", "01" * 16, "0" * 33, "0101x", "1" * 1000)]),
}
for name, data in TEXT_CASES.items():
    write("text_parser", name, data)

# VXI-11 argument records, XDR-encoded as the clients of the connection tests send
# them: the first byte picks the record (the order of Records() in the target).
def xdr_int(value):
    return struct.pack(">i", value)


def xdr_uint(value):
    return struct.pack(">I", value)


def xdr_opaque(data):
    return xdr_uint(len(data)) + data + bytes((4 - len(data) % 4) % 4)


CREATE_LINK, WRITE, READ, GENERIC, LOCK, LINK, ENABLE_SRQ, DOCMD, REMOTE_FUNC = range(9)
XDR_CASES = {
    "create-link": (CREATE_LINK, xdr_int(0) + xdr_int(0) + xdr_uint(0) + xdr_opaque(b"inst0")),
    "create-link-locked": (CREATE_LINK, xdr_int(7) + xdr_int(1) + xdr_uint(1000) + xdr_opaque(b"inst00")),
    "create-link-long-name": (CREATE_LINK, xdr_int(0) + xdr_int(0) + xdr_uint(0) + xdr_opaque(b"i" * 257)),
    "write": (WRITE, xdr_int(1) + xdr_uint(2000) + xdr_uint(0) + xdr_int(8) + xdr_opaque(b"*IDN?\n")),
    "write-long": (WRITE, xdr_int(1) + xdr_uint(2000) + xdr_uint(0) + xdr_int(0) + xdr_opaque(b"e" * 20000)),
    "write-announces-too-much": (WRITE, xdr_int(1) + xdr_uint(2000) + xdr_uint(0) + xdr_int(0) + xdr_uint(0xFFFFFFFF)),
    "read": (READ, xdr_int(1) + xdr_uint(1024) + xdr_uint(2000) + xdr_uint(0) + xdr_int(0x80) + xdr_int(10)),
    "generic": (GENERIC, xdr_int(1) + xdr_int(0) + xdr_uint(0) + xdr_uint(2000)),
    "lock": (LOCK, xdr_int(1) + xdr_int(1) + xdr_uint(5000)),
    "link": (LINK, xdr_int(1)),
    "enable-srq": (ENABLE_SRQ, xdr_int(1) + xdr_int(1) + xdr_opaque(b"handle-0123")),
    "docmd": (DOCMD, xdr_int(1) + xdr_int(0) + xdr_uint(2000) + xdr_uint(0) + xdr_int(0x20000) + xdr_int(1)
              + xdr_int(4) + xdr_opaque(b"\x00\x00\x00\x01")),
    "remote-func": (REMOTE_FUNC, xdr_uint(0x7F000001) + xdr_uint(1024) + xdr_uint(0x0607B1) + xdr_uint(1) + xdr_int(0)),
}
for name, (record, data) in XDR_CASES.items():
    write("vxi11_xdr", name, bytes([record]) + data)
