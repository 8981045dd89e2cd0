#!/usr/bin/env python3
"""Accepts TCP connections and reads nothing from them, so a CUPS socket queue pointed at this
listener keeps its job "printing" until the listener ends (SIGTERM or SIGINT).

    tcp-sink.py ADDRESS [PORT]
Prints "listening ADDRESS:PORT" once it accepts connections.
"""
import signal
import socket
import sys


def main():
    address = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 9100
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # A small receive buffer fills at once and keeps the sender blocked.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind((address, port))
    listener.listen(16)
    print("listening %s:%d" % (address, port), flush=True)
    peers = []
    try:
        while True:
            conn, _ = listener.accept()
            peers.append(conn)
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        for conn in peers:
            conn.close()
        listener.close()


if __name__ == "__main__":
    main()
