#!/usr/bin/env python3
"""Writes sdr_fixture.bin: a raw SDR repository dump (records back to back)."""
import sys

IANA = int(sys.argv[1]) if len(sys.argv) > 1 else 32473


def idstr(text):
    b = text.encode()
    return bytes([0xC0 | len(b)]) + b


def record(rid, rtype, body, version=0x51):
    return bytes([rid & 0xFF, rid >> 8, version, rtype, len(body)]) + body


def s10(v):
    return v & 0x3FF


def full(rid, num, entity, inst, stype, unit, m, b, bexp, rexp, lin, thresholds, text,
         ertype=0x01, units1=0x00, readable=0x3F3F, modunit=0):
    M, B = s10(m), s10(b)
    body = bytes([0x20, 0x00, num, entity, inst, 0x7F, 0x68, stype, ertype])
    body += (0x7A95).to_bytes(2, 'little') + (0x7A95).to_bytes(2, 'little') + readable.to_bytes(2, 'little')
    body += bytes([units1, unit, modunit, lin, M & 0xFF, (M >> 8) << 6 | 0x02, B & 0xFF, (B >> 8) << 6 | 0x05,
                   0x00, ((rexp & 0xF) << 4) | (bexp & 0xF), 0x07])
    body += bytes([0x40, 0x60, 0x20, 0xFF, 0x00])          # nominal, normal max/min, sensor max/min
    body += bytes(thresholds)                               # UNR UC UNC LNR LC LNC
    body += bytes([0x02, 0x02, 0x00, 0x00, 0x00]) + idstr(text)
    return record(rid, 0x01, body[:])


def compact(rid, num, entity, inst, stype, share, text):
    body = bytes([0x20, 0x00, num, entity, inst, 0x63, 0x40, stype, 0x6F])
    body += (0x0003).to_bytes(2, 'little') + (0x0003).to_bytes(2, 'little') + (0x0003).to_bytes(2, 'little')
    body += bytes([0x00, 0x00, 0x00, share & 0x0F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00]) + idstr(text)
    return record(rid, 0x02, body)


def event_only(rid, num, entity, inst, stype, text):
    body = bytes([0x20, 0x00, num, entity, inst, stype, 0x6F, 0x00, 0x00, 0x00, 0x00]) + idstr(text)
    return record(rid, 0x03, body)


def generic(rid, addr, slave, bus, dtype, mod, entity, inst, text):
    body = bytes([addr, slave, bus, 0x00, 0x00, dtype, mod, entity, inst, 0x00]) + idstr(text)
    return record(rid, 0x10, body)


def fru(rid, addr, dev, logical, channel, dtype, mod, entity, inst, text):
    body = bytes([addr, dev, 0x80 if logical else 0x00, channel, 0x00, dtype, mod, entity, inst, 0x00]) + idstr(text)
    return record(rid, 0x11, body)


def mc(rid, addr, caps, entity, inst, text):
    body = bytes([addr, 0x00, 0x00, caps, 0x00, 0x00, 0x00, entity, inst, 0x00]) + idstr(text)
    return record(rid, 0x12, body)


def oem(rid, data):
    return record(rid, 0xC0, IANA.to_bytes(3, 'little') + bytes(data))


records = [
    full(1, 0x01, 0x03, 0x01, 0x01, 1, 1, 0, 0, 0, 0, [0x5A, 0x55, 0x50, 0x00, 0x05, 0x0A], "CPU1 Temp"),
    full(2, 0x02, 0x07, 0x01, 0x02, 4, -3, -100, 1, -2, 0, [0x10, 0x14, 0x18, 0xF0, 0xE8, 0xE0], "P12V Rail"),
    full(3, 0x03, 0x1D, 0x01, 0x04, 18, 40, 0, 0, 2, 7, [0xFF, 0xF8, 0xF0, 0x02, 0x04, 0x06], "FAN1 Inv"),
    full(4, 0x04, 0x0A, 0x01, 0x03, 5, 7, 3, -1, -2, 0, [0xC8, 0xBE, 0xB4, 0x00, 0x00, 0x00], "PSU1 Curr",
         readable=0x3838),
    compact(5, 0x10, 0x20, 0x01, 0x0C, 4, "DIMM"),
    event_only(6, 0x20, 0x17, 0x01, 0x05, "Intrusion"),
    generic(7, 0x20, 0xA0, 0x02, 0x09, 0x00, 0x0A, 0x01, "PSU1 PROM"),
    fru(8, 0x20, 0x01, True, 0x00, 0x10, 0x00, 0x07, 0x01, "Mainboard"),
    fru(9, 0x20, 0xF0, True, 0x00, 0xC0, 0x00, 0x2A, 0x01, "PNI"),
    mc(10, 0x20, 0x0F, 0x2E, 0x01, "BMC"),
    oem(11, [0x03, 0x01, 0x02, 0x03, 0x04]),
]

with open(sys.argv[2] if len(sys.argv) > 2 else 'sdr_fixture.bin', 'wb') as f:
    for r in records:
        f.write(r)
