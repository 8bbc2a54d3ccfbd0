#!/usr/bin/python3
"""Loopback HTTP server for the client tests: serves one canned response per scenario.

usage: raw_http_server.py PORT_FILE SCENARIO [CERT KEY]
Binds 127.0.0.1 on a free port, writes the port to PORT_FILE, then serves connections until
killed; with CERT and KEY it speaks TLS. Standard library only.
"""
import socket
import struct
import sys
import time

port_file, scenario = sys.argv[1], sys.argv[2]
tls_ctx = None
if len(sys.argv) > 4:
    import ssl
    tls_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls_ctx.load_cert_chain(sys.argv[3], sys.argv[4])


def read_head(c):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    return head + b"\r\n\r\n", rest


def reset(c):
    # SO_LINGER with a zero time-out makes close() send a reset.
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    c.close()


def hold(c):
    # Keep the connection open without sending anything until the client goes away.
    c.settimeout(30)
    try:
        while c.recv(65536):
            pass
    except OSError:
        pass
    c.close()


CANNED = {
    "clplus5": b"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello",
    "clminus1": b"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nhello",
    "clempty": b"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nhello",
    "clhuge": b"HTTP/1.1 200 OK\r\nContent-Length: 268435457\r\n\r\n",
    "clextra": b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef",
    "chunk16": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000000000000001\r\nx\r\n0\r\n\r\n",
    "chunk15": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n000000000000003\r\nabc\r\n0\r\n\r\n",
    "barelf": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\nabc\r\n0\r\n\r\n",
    "barelfext": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;name=v\nabc\r\n0\r\n\r\n",
    "chunkext": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;name=v\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
    "trailers": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n"
                b"4\r\nwiki\r\n5\r\npedia\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\nignored",
    "gzipchunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
    "chunkedgzip": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 4\r\n\r\nabcdEXTRA",
    "interim": b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n"
               b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
    "spacename": b"HTTP/1.1 200 OK\r\nBad : x\r\nContent-Length: 0\r\n\r\n",
    "nocolon": b"HTTP/1.1 200 OK\r\nNoColonHere\r\nContent-Length: 0\r\n\r\n",
    "http2": b"HTTP/2 200 OK\r\nContent-Length: 0\r\n\r\n",
    "status4": b"HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n",
    "versiononly": b"HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
    "notutf8": b"HTTP/1.1 200 OK\r\nX: \xff\xfe\r\nContent-Length: 0\r\n\r\n",
    "status999": b"HTTP/1.1 999 Odd\r\nContent-Length: 0\r\n\r\n",
}


def serve(c):
    if tls_ctx is not None:
        try:
            c = tls_ctx.wrap_socket(c, server_side=True)
        except OSError:
            c.close()
            return
    head, _ = read_head(c)
    if head is None:
        c.close()
        return
    if scenario in CANNED:
        c.sendall(CANNED[scenario])
        hold(c)
    elif scenario == "head70k":
        c.sendall(b"HTTP/1.1 200 OK\r\nX-Pad: " + b"a" * 70000)
        hold(c)
    elif scenario in ("204", "304"):
        c.sendall(b"HTTP/1.1 " + scenario.encode() + b" Nothing\r\nContent-Length: 50\r\n\r\n")
        hold(c)
    elif scenario == "echo":
        body = head
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        hold(c)
    elif scenario == "closebody":
        c.sendall(b"HTTP/1.1 200 OK\r\n\r\nuntil the close")
        c.shutdown(socket.SHUT_WR)
        hold(c)
    elif scenario == "resetclosebody":
        c.sendall(b"HTTP/1.1 200 OK\r\n\r\nbefore the reset")
        time.sleep(0.2)
        reset(c)
    elif scenario == "resetcl":
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b")
        time.sleep(0.2)
        reset(c)
    elif scenario == "resetchunked":
        c.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n01234")
        time.sleep(0.2)
        reset(c)
    elif scenario == "closecl":
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b")
        c.close()
    elif scenario == "closechunked":
        c.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n01234")
        c.close()
    elif scenario == "closehead":
        c.sendall(b"HTTP/1.1 200 OK\r\nX: y\r\n")
        c.close()
    elif scenario == "tlscutcl":
        # Part of a Content-Length body, then the TCP connection ends without a TLS close.
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b")
        time.sleep(0.1)
        c.shutdown(socket.SHUT_RDWR)  # a TCP end without the TLS close_notify
        c.close()
    elif scenario == "tlscutclose":
        c.sendall(b"HTTP/1.1 200 OK\r\n\r\nframed by the close")
        time.sleep(0.1)
        c.shutdown(socket.SHUT_RDWR)  # a TCP end without the TLS close_notify
        c.close()
    elif scenario == "silent":
        hold(c)
    elif scenario == "stale":
        # Answers one request per connection with keep-alive, then closes it: the client's kept
        # connection is stale on its next request. The body names the connection's number.
        serve.count = getattr(serve, "count", 0) + 1
        body = b"conn %d" % serve.count
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        time.sleep(0.1)
        c.close()
    elif scenario == "closehdr":
        serve.count = getattr(serve, "count", 0) + 1
        body = b"conn %d" % serve.count
        c.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        hold(c)
    else:
        c.close()


def main():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % s.getsockname()[1])
    import os
    os.rename(port_file + ".tmp", port_file)
    import threading
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()


main()
