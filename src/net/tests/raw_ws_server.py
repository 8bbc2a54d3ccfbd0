#!/usr/bin/python3
"""Raw WebSocket server for protocol-violation and handshake tests (standard library only).

usage: raw_ws_server.py PORT_FILE RESULT_FILE SCENARIO
Answers one upgrade per connection as SCENARIO says, then reads the client's frames until the
connection ends and writes what it received (close frames, pongs) to RESULT_FILE.
"""
import base64
import hashlib
import os
import socket
import struct
import sys
import threading
import time

port_file, result_file, scenario = sys.argv[1], sys.argv[2], sys.argv[3]
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def result(text):
    with open(result_file + ".tmp", "w") as f:
        f.write(text + "\n")
    os.rename(result_file + ".tmp", result_file)


def frame(payload, opcode=1, fin=True, rsv=0, mask=None, length=None):
    b0 = (0x80 if fin else 0) | rsv | opcode
    n = len(payload) if length is None else length
    mbit = 0x80 if mask else 0
    if n <= 125:
        h = bytes([b0, mbit | n])
    elif n <= 65535:
        h = bytes([b0, mbit | 126]) + struct.pack(">H", n)
    else:
        h = bytes([b0, mbit | 127]) + struct.pack(">Q", n)
    if mask:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        return h + mask + payload
    return h + payload


VIOLATIONS = {
    "rsv1": frame(b"a", rsv=0x40),
    "op3": frame(b"", opcode=3),
    "masked": frame(b"abc", mask=b"\x01\x02\x03\x04"),
    "ctl126": bytes([0x89, 126]) + struct.pack(">H", 126) + b"p" * 126,
    "pingnofin": frame(b"", opcode=9, fin=False),
    "toolarge": frame(b"x" * 1001),
    "cont": frame(b"a", opcode=0),
    "newdata": frame(b"a", opcode=1, fin=False) + frame(b"b", opcode=1),
    "close1": frame(b"\x03", opcode=8),
    "len64high": bytes([0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 1]),
    "msgtoolarge": frame(b"y" * 600, opcode=1, fin=False) + frame(b"z" * 600, opcode=0),
}


def read_frames(c):
    """Reads client frames until EOF; returns a list of (opcode, payload)."""
    c.settimeout(20)
    buf = b""
    out = []
    try:
        while True:
            chunk = c.recv(65536)
            if not chunk:
                break
            buf += chunk
            while len(buf) >= 2:
                n = buf[1] & 0x7F
                masked = buf[1] & 0x80
                hl = 2
                if n == 126:
                    if len(buf) < 4:
                        break
                    n = struct.unpack(">H", buf[2:4])[0]
                    hl = 4
                elif n == 127:
                    if len(buf) < 10:
                        break
                    n = struct.unpack(">Q", buf[2:10])[0]
                    hl = 10
                if masked:
                    hl += 4
                if len(buf) < hl + n:
                    break
                key = buf[hl - 4:hl] if masked else b"\0\0\0\0"
                payload = bytes(b ^ key[i % 4] for i, b in enumerate(buf[hl:hl + n]))
                out.append((buf[0] & 0x0F, payload, bool(masked)))
                buf = buf[hl + n:]
    except OSError:
        pass
    return out


def summary(frames):
    closes = [p for op, p, _ in frames if op == 8]
    codes = ",".join(str(struct.unpack(">H", p[:2])[0]) if len(p) >= 2 else "empty" for p in closes)
    pongs = ",".join(p.decode("latin-1") for op, p, _ in frames if op == 10)
    texts = ",".join(p.decode("latin-1") for op, p, _ in frames if op == 1)
    unmasked = sum(1 for _, _, m in frames if not m)
    return "closes=%d codes=%s pongs=%s texts=%s unmasked=%d" % (len(closes), codes, pongs, texts, unmasked)


def serve(c):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(65536)
        if not chunk:
            return
        data += chunk
    head = data.split(b"\r\n\r\n")[0].decode()
    key = ""
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "sec-websocket-key":
            key = value.strip()
    accept = base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()
    extra = ""
    if scenario == "status200":
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
        read_frames(c)
        return
    if scenario == "closehs":
        c.close()
        return
    if scenario == "hugehead":
        c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nX-Pad: " + b"a" * 20000)
        read_frames(c)
        return
    if scenario == "noupgrade":
        c.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websockets\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
        read_frames(c)
        return
    if scenario == "noconnection":
        c.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n"
                   "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
        read_frames(c)
        return
    if scenario == "badaccept":
        accept = accept.swapcase()
    if scenario == "ext":
        extra = "Sec-WebSocket-Extensions: permessage-deflate\r\n"
    resp = ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
            "Sec-WebSocket-Accept: %s\r\n%s\r\n" % (accept, extra)).encode()
    if scenario == "pending":
        c.sendall(resp + frame(b"first") + frame(b"second", opcode=2))
    elif scenario == "split":
        c.sendall(resp)
        time.sleep(0.2)
        f = frame(b"s" * 300)
        c.sendall(f[:1])
        time.sleep(0.3)
        c.sendall(f[1:3])
        time.sleep(0.3)
        c.sendall(f[3:])
    elif scenario == "fragping":
        c.sendall(resp + frame(b"Hel", opcode=1, fin=False) + frame(b"p1", opcode=9) +
                  frame(b"lo", opcode=0, fin=False) + frame(b"", opcode=10) + frame(b" world", opcode=0))
    elif scenario == "close1001":
        c.sendall(resp + frame(b"\x03\xe9going away", opcode=8))
    elif scenario == "closeempty":
        c.sendall(resp + frame(b"", opcode=8))
    elif scenario == "eof":
        c.sendall(resp)
        time.sleep(0.2)
        c.shutdown(socket.SHUT_WR)
    elif scenario in VIOLATIONS:
        c.sendall(resp)
        time.sleep(0.1)
        c.sendall(VIOLATIONS[scenario])
    else:
        c.sendall(resp)
    frames = read_frames(c)
    result(summary(frames))
    c.close()


def main():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % s.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()


main()
