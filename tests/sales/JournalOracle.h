/*
 * Keeps the Python half of the sales-journal tests. The prelude holds small functions that pack
 * values, build records, cut a record stream into blocks and sign blocks and records with a CRC;
 * pyJournal puts it in front of a test's own script and gets the finished bytes back through
 * pyBytes. Data flows from field packers to rec, from rec to a joined stream, then through data
 * and blk to 256-byte blocks. Since Python computes the layout and checksums, the parser is
 * compared with an independent construction and not with its own arithmetic.
 */
#pragma once
// Sales-journal images for the tests, assembled by Python's struct and
// binascii.crc_hqx (CRC-16/CCITT-FALSE) straight from the journal's
// published layout: header blocks, data blocks cutting a record stream into
// payloads, and one builder per record type.

#include <string>

#include "tests/sales/ImageOracle.h"

namespace salestest {

// Blocks are 256 bytes with a little-endian CRC of the first 254 at offset 254, so a data payload
// starting at offset 8 holds at most 246 bytes. The txt helper cuts to the field width and pads
// with zeros, so a text that fills its field has no terminator. A record's CRC normally takes its
// last two bytes; AC passes crc_at=34 in 37 bytes, which leaves byte 36 outside the checksum. A1
// grows from 104 to 105 bytes at version 0x400, and B6 from 54 to 58 at 0x301, so ver must match
// the header's.
inline const char* kJournalPrelude = R"PY(
def crc(b): return binascii.crc_hqx(bytes(b), 0xFFFF)
def blk(body):
    b = bytearray(256); b[:len(body)] = body
    struct.pack_into('<H', b, 254, crc(b[:254])); return bytes(b)
def txt(s, n, enc='cp1251'):
    b = s if isinstance(s, bytes) else s.encode(enc)
    return b[:n].ljust(n, b'\0')
def u8(v): return bytes([v])
def u16(v): return struct.pack('<H', v)
def u32(v): return struct.pack('<I', v)
def date(d, m, y): return struct.pack('<BBH', d, m, y)
def tm(h, mi, s): return bytes([h, mi, s])
def hdr(shift=5, ver=0x301, ffd=4, reg='0000000001012345', serial='00106700001234', inn='7700000000',
        fn='9999078900001234', progdate='15.03.2024', close_doc=0, close=(0, 0, 0, 0, 0), sign=0,
        cashier='', cinn='', v33=0):
    b = bytearray(254)
    struct.pack_into('<I', b, 0, 0x55AA4422); b[4] = ffd; b[5:21] = txt(progdate, 16)
    struct.pack_into('<I', b, 21, ver); struct.pack_into('<HH', b, 33, v33, shift)
    b[37:54] = txt(fn, 17); b[54:67] = txt(inn, 13); b[67:88] = txt(reg, 21); b[88:109] = txt(serial, 21)
    y, mo, d, h, mi = close
    struct.pack_into('<IBBBBBI', b, 109, close_doc, y - 2000 if y else 0, mo, d, h, mi, sign)
    b[122:187] = txt(cashier, 65); b[187:200] = txt(cinn, 13)
    return blk(b)
def magic_blk(m): return blk(struct.pack('<I', m))
def rec(type, size, fields, crc_at=None):
    r = bytearray(size); r[0] = type
    for off, val in fields: r[off:off + len(val)] = val
    c = size - 2 if crc_at is None else crc_at
    struct.pack_into('<H', r, c, crc(r[:c])); return bytes(r)
def data(stream, chunk=246):
    out = b''
    for i in range(0, len(stream), chunk):
        p = stream[i:i + chunk]; b = bytearray(254)
        struct.pack_into('<I', b, 0, 0xA5AA4A55); b[6] = len(p); b[8:8 + len(p)] = p; out += blk(b)
    return out
def A0(doc, cashier, cinn, d, t): return rec(0xA0, 95, [(4, u32(doc)), (8, txt(cashier, 65)), (73, txt(cinn, 13)), (86, d), (90, t)])
def A1(attr='', cashier='', cinn='', ver=0x301):
    return rec(0xA1, 105 if ver >= 0x400 else 104, [(7, txt(attr, 17)), (24, txt(cashier, 65)), (89, txt(cinn, 13))])
def A2(code, kind, measure, price, qty, num, den, payform, rate, section, taxsum, sum):
    return rec(0xA2, 50, [(2, u32(code)), (6, u8(kind)), (7, u8(measure)), (9, u32(price)), (13, u32(qty)),
                          (17, u16(num)), (19, u16(den)), (21, u8(payform)), (30, u8(rate)), (31, u8(section)),
                          (32, struct.pack('<QQ', taxsum, sum))])
def A2_105(code, kind, price, qty, payform, rate, section):
    return rec(0xA2, 50, [(2, u32(code)), (10, u8(kind)), (13, u32(price)), (17, u32(qty)), (21, u8(payform)),
                          (30, u8(rate)), (31, u8(section))])
def A4(type, num, d, t): return rec(0xA4, 45, [(2, u8(type)), (3, txt(num, 33)), (36, d), (40, t)])
def A5(name): return rec(0xA5, 60, [(2, txt(name, 56))])
def B2(name): return rec(0xB2, 132, [(2, txt(name, 128))])
def A6(kind, text, enc='cp1251'): return rec(0xA6, 70, [(2, u8(kind)), (3, txt(text, 65, enc))])
def A9(kind, amount): return rec(0xA9, 31, [(2, u8(kind)), (3, u32(amount))])
def AC(doctype, total, taxsys, num, d, t, sign, doc):
    return rec(0xAC, 37, [(2, u8(doctype)), (3, u32(total)), (11, u8(taxsys)), (12, u16(num)), (17, d), (21, t),
                          (24, u32(sign)), (30, u32(doc))], crc_at=34)
def AF2(name): return rec(0xAF, 325, [(2, u8(2)), (3, txt(name, 320))])
def AF4(foiv, dd, num, val): return rec(0xAF, 325, [(2, u8(4)), (3, txt(foiv, 4)), (7, txt(dd, 11)), (18, txt(num, 33)), (51, txt(val, 272))])
def B0(excise, customs, country): return rec(0xB0, 45, [(2, struct.pack('<i', excise)), (6, txt(customs, 33)), (39, txt(country, 4))])
def B3(result, mctype, code, text):
    return rec(0xB3, 227, [(5, u8(result)), (8, u8(mctype << 4)), (25, txt(code, 38, 'latin1')), (64, txt(text, 161, 'latin1'))])
def B4(result, mctype, code, text):
    return rec(0xB4, 334, [(5, u8(result)), (8, u8(mctype << 4)), (37, txt(code, 38, 'latin1')), (76, txt(text, 256, 'latin1'))])
def B6(b1, b2, v3, v7, text, d, ver=0x301):
    return rec(0xB6, 58 if ver >= 0x301 else 54, [(1, u8(b1)), (2, u8(b2)), (3, u32(v3)), (7, u16(v7)), (9, txt(text, 39)), (48, d)])
def B7(foiv, dd, num, val): return rec(0xB7, 89, [(2, txt(foiv, 4)), (6, txt(dd, 11)), (17, txt(num, 5)), (22, txt(val, 65))])
def B9(foiv, dd, num, val): return rec(0xB9, 181, [(2, txt(foiv, 4)), (6, txt(dd, 11)), (17, txt(num, 5)), (22, txt(val, 157))])
def B8(uin): return rec(0xB8, 20, [(2, txt(uin, 16))])
def plain(type, size): return rec(type, size, [])
D = date(14, 3, 2024); T = tm(10, 20, 30)
)PY";

// The scripts passed in leave their image in the variable out. They may use the prelude's helpers
// and its ready-made D and T, which stand for 14.03.2024 and 10:20:30, the values that the
// expected date texts repeat.
inline std::string pyJournal(const std::string& body) { return pyBytes(kJournalPrelude, body); }

}  // namespace salestest
