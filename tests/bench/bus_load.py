#!/usr/bin/env python3
"""Plays a hostile bus for one node: speaks the NATS protocol on a plain socket.

Subcommands (all talk to nats://127.0.0.1:4222 on the broadcast subject qor.bus.1.220;
with NATS_USER and NATS_PASSWORD set, they log in as that user):
  watch OWN_ID OUT      records the arrival time of every broadcast of OWN_ID, one
                        line per broadcast in OUT, until SIGTERM
  ids N SECONDS         announces N distinct valid device ids, evenly over SECONDS
  junk RATE SECONDS     RATE messages a second that are no JSON
  big SIZE RATE SECONDS RATE announcements a second of SIZE bytes each
  peer ID               announces ID once a second until SIGTERM
  gaps FILE [FILE ...]  the largest gap between consecutive times in the files
  tally SECONDS         counts every message on the bus (qor.bus.>) for SECONDS and
                        prints, per subject, messages a second and bytes a message
  device-ids N          prints N distinct valid device ids
"""
import base64
import json
import os
import signal
import socket
import sys
import time

SUBJECT = b"qor.bus.1.220"
ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"


def luhn32(chars):
    """Syncthing's check character of a 13-character group."""
    factor, total = 1, 0
    for c in chars:
        product = factor * ALPHABET.index(c)
        total += product // 32 + product % 32
        factor = 2 if factor == 1 else 1
    return ALPHABET[(32 - total % 32) % 32]


def device_id():
    """A fresh id made as Syncthing makes one: base32 of 32 bytes, checked, grouped."""
    raw = base64.b32encode(os.urandom(32)).decode().rstrip("=")
    checked = "".join(raw[i:i + 13] + luhn32(raw[i:i + 13]) for i in range(0, 52, 13))
    return "-".join(checked[i:i + 7] for i in range(0, 56, 7))


def connect():
    sock = socket.create_connection(("127.0.0.1", 4222))
    sock.recv(4096)  # INFO
    login = {"verbose": False, "pedantic": False}
    if os.environ.get("NATS_USER"):
        login.update(user=os.environ["NATS_USER"], **{"pass": os.environ.get("NATS_PASSWORD", "")})
    sock.sendall(b"CONNECT %s\r\n" % json.dumps(login).encode())
    return sock


def pub(payload):
    return b"PUB %s %d\r\n%s\r\n" % (SUBJECT, len(payload), payload)


def announcement(device, pad=b""):
    return b'{"DEVICE_ID":"%s"%s}' % (device.encode(), pad)


def publish_paced(sock, batches, seconds):
    """Sends each batch at its share of SECONDS; returns how late the last one was sent."""
    start = time.monotonic()
    step = seconds / max(len(batches), 1)
    for n, batch in enumerate(batches):
        delay = start + n * step - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        sock.sendall(batch)
    return time.monotonic() - start - seconds


def flush(sock):
    sock.sendall(b"PING\r\n")
    buf = b""
    while b"PONG" not in buf:
        buf += sock.recv(65536)


def report(kind, sent, seconds, late):
    print(f"{kind}: sent {sent} messages in {seconds} s (pacing late by {max(late, 0):.2f} s)",
          flush=True)


def cmd_ids(count, seconds):
    ticks = int(seconds * 100)  # 10 ms batches
    ids = [device_id() for _ in range(count)]
    batches = [b"".join(pub(announcement(d)) for d in ids[t::ticks]) for t in range(ticks)]
    sock = connect()
    late = publish_paced(sock, batches, seconds)
    flush(sock)
    report("ids", count, seconds, late)


def cmd_junk(rate, seconds):
    ticks = int(seconds * 100)
    per_tick = rate // 100
    batch = b"".join(pub(b"junk %05d: not json {{" % i) for i in range(per_tick))
    sock = connect()
    late = publish_paced(sock, [batch] * ticks, seconds)
    flush(sock)
    report("junk", per_tick * ticks, seconds, late)


def cmd_big(size, rate, seconds):
    """Valid-looking announcements of fresh ids, only too large: they must never add a peer."""
    count = int(rate * seconds)
    sock = connect()
    late = 0.0
    start = time.monotonic()
    for n in range(count):
        head = announcement(device_id(), b',"PAD":"')
        payload = head + b"x" * (size - len(head) - 2) + b'"}'
        delay = start + n / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        sock.sendall(pub(payload))
    late = time.monotonic() - start - seconds
    flush(sock)
    report("big", count, seconds, late)


def cmd_peer(device):
    sock = connect()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    payload = pub(announcement(device))
    while True:
        sock.sendall(payload)
        time.sleep(1)


class Reader:
    """Parses MSG frames from a NATS connection, skipping every other frame."""

    def __init__(self, sock):
        self.sock, self.buf = sock, bytearray()

    def fill(self):
        data = self.sock.recv(1 << 20)
        if not data:
            raise EOFError
        self.buf += data

    def frames(self):
        """A frame leaves the buffer only once whole, so a timeout in fill() loses none."""
        while True:
            end = self.buf.find(b"\r\n")
            while end < 0:
                self.fill()
                end = self.buf.find(b"\r\n")
            line = bytes(self.buf[:end])
            if line.startswith(b"PING"):
                self.sock.sendall(b"PONG\r\n")
            if not line.startswith(b"MSG "):
                del self.buf[:end + 2]
                continue
            size = int(line.split()[-1])
            while len(self.buf) < end + 2 + size + 2:
                self.fill()
            self.subject, self.size = line.split()[1].decode(), size
            payload = bytes(self.buf[end + 2:end + 2 + min(size, 200)])
            del self.buf[:end + 2 + size + 2]
            yield payload


def subscribe():
    sock = connect()
    sock.sendall(b"SUB %s 1\r\n" % SUBJECT)
    flush(sock)
    return sock


def cmd_watch(own, out_path):
    """A watcher the server drops as a slow consumer notes it and subscribes again; its
    gap then counts against the node, which keeps the figure an upper bound."""
    marker = b'{"DEVICE_ID":"%s"' % own.encode()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(out_path, "w") as out:
        print("ready", file=out, flush=True)
        while True:
            sock = subscribe()  # no server: the watch ends
            try:
                for payload in Reader(sock).frames():
                    if payload.startswith(marker):
                        print(f"{time.monotonic():.3f}", file=out, flush=True)
            except (EOFError, ConnectionResetError):
                print("resubscribed", file=out, flush=True)


def cmd_tally(seconds):
    sock = connect()
    sock.sendall(b"SUB qor.bus.> 1\r\n")
    flush(sock)
    sock.settimeout(1)
    reader, counts, sizes = Reader(sock), {}, {}
    end = time.monotonic() + seconds
    frames = reader.frames()
    while time.monotonic() < end:
        try:
            next(frames)
        except socket.timeout:
            frames = reader.frames()
            continue
        counts[reader.subject] = counts.get(reader.subject, 0) + 1
        sizes[reader.subject] = sizes.get(reader.subject, 0) + reader.size
    for subject in sorted(counts):
        print(f"{subject} {counts[subject] / seconds:.2f} msg/s "
              f"{sizes[subject] // counts[subject]} bytes/msg")
    print(f"all {sum(counts.values()) / seconds:.2f} msg/s")


def cmd_gaps(paths):
    worst = 0.0
    count = 0
    for path in paths:
        times = [float(x) for x in open(path) if x[0].isdigit()]
        count += len(times)
        worst = max([worst] + [b - a for a, b in zip(times, times[1:])])
    print(f"{worst:.3f} {count}")


def main(argv):
    commands = {
        "watch": lambda a: cmd_watch(a[0], a[1]),
        "ids": lambda a: cmd_ids(int(a[0]), float(a[1])),
        "junk": lambda a: cmd_junk(int(a[0]), float(a[1])),
        "big": lambda a: cmd_big(int(a[0]), float(a[1]), float(a[2])),
        "peer": lambda a: cmd_peer(a[0]),
        "gaps": lambda a: cmd_gaps(a),
        "tally": lambda a: cmd_tally(float(a[0])),
        "device-ids": lambda a: print("\n".join(device_id() for _ in range(int(a[0])))),
    }
    if len(argv) < 2 or argv[1] not in commands:
        sys.exit(__doc__)
    commands[argv[1]](argv[2:])


if __name__ == "__main__":
    main(sys.argv)
