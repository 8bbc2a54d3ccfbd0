#!/usr/bin/python3
"""WebSocket peer for the client tests, built on Debian's python3-websockets.

usage: ws_server.py PORT_FILE RESULT_FILE SCENARIO [CERT KEY]
Writes its port to PORT_FILE once listening, and what it saw of the client to RESULT_FILE
when the connection ends. With CERT and KEY it serves wss.
"""
import asyncio
import os
import ssl
import struct
import sys

import websockets

port_file, result_file, scenario = sys.argv[1], sys.argv[2], sys.argv[3]
cert = sys.argv[4] if len(sys.argv) > 5 else None
key = sys.argv[5] if len(sys.argv) > 5 else None
COUNT = int(os.environ.get("QX_WS_COUNT", "1000000"))


def result(text):
    with open(result_file + ".tmp", "w") as f:
        f.write(text + "\n")
    os.rename(result_file + ".tmp", result_file)


def frame(payload, opcode=1):
    n = len(payload)
    if n <= 125:
        return bytes([0x80 | opcode, n]) + payload
    if n <= 65535:
        return bytes([0x80 | opcode, 126]) + struct.pack(">H", n) + payload
    return bytes([0x80 | opcode, 127]) + struct.pack(">Q", n) + payload


async def handler(ws, path=None):
    try:
        if scenario == "many":
            # The first messages go through the library's own send; the bulk is framed here and
            # written in large batches so the peer is not the bottleneck.
            first = min(COUNT, 1000)
            for i in range(first):
                await ws.send("m%d" % i)
            i = first
            while i < COUNT:
                end = min(COUNT, i + 20000)
                ws.transport.write(b"".join(frame(b"m%d" % j) for j in range(i, end)))
                await ws.drain()
                i = end
            await ws.send("done")
            msg = await ws.recv()
            result("client said " + msg)
            await ws.close(1000)
        elif scenario == "big":
            data = bytes((i * 7 + 3) & 0xFF for i in range(3 * 1024 * 1024))
            await ws.send(data)
            msg = await ws.recv()
            result("client said " + msg)
        elif scenario == "fragments":
            await ws.send(["Hel", "lo ", "frag", "ments"])
            await ws.send([b"\x00\x01", b"\x02"])
            msg = await ws.recv()
            result("client said " + msg)
        elif scenario.startswith("close"):
            # The server closes with a code; the client must echo it.
            code = int(scenario[5:])
            await ws.send("bye soon")
            await ws.close(code, "going away")
            result("echoed %s" % ws.close_code)
        elif scenario == "echo":
            async for msg in ws:
                await ws.send(msg)
            result("client closed %s" % ws.close_code)
    except websockets.ConnectionClosed as e:
        result("closed %s" % e.code)


async def main():
    ctx = None
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=ctx, max_size=None, compression=None,
                                ping_interval=None) as server:
        port = server.sockets[0].getsockname()[1]
        with open(port_file + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.rename(port_file + ".tmp", port_file)
        await asyncio.Future()


asyncio.run(main())
