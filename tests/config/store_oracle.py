# Independent builder and reader of the register's configuration store
# images, written from the store layout with struct, for the image tests.
import struct

HDR_FMT = '<33s17s17sIIII33s33s33s33s33s33sI11sI4s33s173s'
DESCR_FMT = '<IIIIIIII4xIII7xH9x'


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def text(s, size):
    b = s.encode('cp1251') if isinstance(s, str) else s
    return b[:size - 1]


def header(ver, count, bad_crc=False):
    body = struct.pack(HDR_FMT,
                       text('cfg.Travon.Velmar', 33), text('207', 17), text('Configuration', 17),
                       ver, 7, 0, 0,
                       text('Вельмар-207К', 33), text('207ZV500', 33), b'',
                       text('VelmConfig2', 33), text('207ZV500', 33), b'',
                       count, b'', 512, b'', text('Windows-1251', 33), b'')
    assert len(body) == 510
    crc = crc16(body) ^ (0x5555 if bad_crc else 0)
    return body + struct.pack('<H', crc)


def descr(code, size, bad_crc=False):
    body = struct.pack('<IIIIIII4xIII7xH9x', code, 0, 1, 0, 0, 0, 0, 0, size, 0, 0)
    assert len(body) == 62
    crc = crc16(body) ^ (0x5555 if bad_crc else 0)
    return body + struct.pack('<H', crc)


def block(code, payload, bad_crc=False, size=None):
    size = len(payload) if size is None else size
    crc = crc16(payload) ^ (0x5555 if bad_crc else 0)
    return descr(code, size, bad_crc) + payload + struct.pack('<H', crc)


def image(ver, blocks, count=None, bad_crc=False):
    count = len(blocks) if count is None else count
    return header(ver, count, bad_crc) + b''.join(blocks)


def walk(img):
    """Yields (code, payload, header_crc_ok, descr_crc_ok, data_crc_ok) of each block."""
    assert len(img) >= 512
    fields = struct.unpack(HDR_FMT, img[:510])
    count = fields[13]
    pos = 512
    out = []
    for _ in range(count):
        d = img[pos:pos + 64]
        code = struct.unpack_from('<I', d, 0)[0]
        size = struct.unpack_from('<I', d, 36)[0]
        dcrc = struct.unpack_from('<H', d, 62)[0]
        payload = img[pos + 64:pos + 64 + size]
        pcrc = struct.unpack_from('<H', img, pos + 64 + size)[0]
        out.append((code, payload, dcrc == crc16(d[:62]), pcrc == crc16(payload)))
        pos += 66 + size
    assert pos == len(img), (pos, len(img))
    return fields, out
