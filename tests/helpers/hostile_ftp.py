#!/usr/bin/python3
"""A hostile FTP peer for the upload tests and benchmarks: it plays one
misbehaviour, picked by name from the table below, and behaves otherwise.

Usage: hostile_ftp.py CASE --port-file FILE [--password PW]
It listens on 127.0.0.1 and an ephemeral port, written to --port-file, and
serves every control connection in a thread of its own until it is killed.
"""
import argparse
import os
import socket
import threading
import time

TICK = 0.05  # pause between the pieces of a slow or endless answer


def endless(piece, pause=TICK):
    def act(peer, arg):
        while True:
            peer.send(piece)
            time.sleep(pause)
    return act


def flood(piece):
    block = piece * (65536 // len(piece))
    return endless(block, 0)


def trickle(text):
    def act(peer, arg):
        for byte in text:
            peer.send(bytes([byte]))
            time.sleep(TICK)
    return act


def huge_reply(code, size):
    line = b"%d-" % code + b"x" * 1000 + b"\r\n"
    return lambda peer, arg: peer.send(line * (size // len(line)) + b"%d End.\r\n" % code)


def echo_password(template):
    return lambda peer, arg: peer.send(template % peer.password.encode())


def stranger_at_port(peer, arg):
    # Someone else reaches the announced port first, from another address.
    stranger = socket.create_connection(peer.announced(arg), source_address=("127.0.0.2", 0))
    peer.keep.append(stranger)
    peer.port_arg = arg
    peer.send(b"200 PORT command successful.\r\n")


def stor_without_connecting(peer, arg):
    peer.send(b"150 Opening the data connection.\r\n")


def stor_never_reading(peer, arg):
    peer.send(b"150 Opening the data connection.\r\n")
    data = socket.socket()
    data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    data.connect(peer.announced(peer.port_arg))
    peer.keep.append(data)


def stor_then(after):
    def act(peer, arg):
        peer.send(b"150 Opening the data connection.\r\n")
        with socket.create_connection(peer.announced(peer.port_arg)) as data:
            while data.recv(1 << 20):
                pass
        after(peer, arg)
    return act


def remember_port(peer, arg):
    peer.port_arg = arg
    peer.send(b"200 PORT command successful.\r\n")


# A refusal made to pass for lines of Tavrel's own journal and log (after
# line ends and a bare CR), and to clear and retitle the terminal that shows
# them; with a C1 control, a line separator and a bidi override besides.
FORGED_REFUSAL = (
    b"550-No such directory.\r\n"
    b"2027-01-05T10:00:00 uploaded: News: Uploaded FORGED-ML.mp3\r\n"
    b"2027-01-05T10:00:00\tuploaded\tNews\tUploaded FORGED-LOG.mp3\r\n"
    b"\x1b[2J\x1b]0;pwned\x07 a bare CR:\r2027-01-05T10:00:00 uploaded: News: Uploaded FORGED-CR.mp3\r\n"
    + "\u009b31m C1 \u2028 LS \u202e RLO\x7f\r\n".encode()
    + b"550 End.\r\n")

NORMAL = {
    "greeting": b"220 Hostile peer ready.\r\n",
    "USER": b"331 Password please.\r\n",
    "PASS": b"230 Logged in.\r\n",
    "FEAT": b"211 No features.\r\n",
    "TYPE": b"200 Binary it is.\r\n",
    "SYST": b"215 UNIX Type: L8\r\n",
    "CWD": b"250 Directory changed.\r\n",
    "PORT": remember_port,
    "STOR": stor_then(lambda peer, arg: peer.send(b"226 Transfer complete.\r\n")),
    "QUIT": b"221 Bye.\r\n",
}

CASES = {
    "normal": {},
    "silence": {"greeting": None},
    "trickled-greeting": {"greeting": trickle(b"220 " + b"w" * 1000 + b"\r\n")},
    "endless-1xx-after-user": {"USER": endless(b"150 Still thinking.\r\n")},
    "flood-1xx-after-user": {"USER": flood(b"150 Still thinking.\r\n")},
    "endless-1xx-after-cwd": {"CWD": endless(b"150 Still looking.\r\n")},
    "endless-1xx-after-size": {"SIZE": endless(b"150 Still counting.\r\n")},
    "endless-1xx-after-data": {"STOR": stor_then(endless(b"150 Still writing.\r\n"))},
    "endless-multi-line-greeting": {"greeting": flood(b"220-Welcome, welcome, welcome.\r\n")},
    "huge-refusal": {"PASS": huge_reply(530, 10 << 20)},
    "long-refusal": {"CWD": b"550 " + b"No such directory. " * 500 + b"\r\n"},
    "echo-password": {"PASS": echo_password(b"530 Login failed for password %s.\r\n")},
    "echo-password-upper": {"PASS": lambda peer, arg: peer.send(
        b"530 LOGIN FAILED FOR PASSWORD %s.\r\n" % peer.password.upper().encode())},
    "garbled-password": {"PASS": echo_password(b"?? you sent PASS %s\r\n")},
    "stranger-only": {"PORT": stranger_at_port, "STOR": stor_without_connecting},
    "stranger-first": {"PORT": stranger_at_port},
    "never-reads": {"STOR": stor_never_reading},
    "forged-refusal": {"CWD": FORGED_REFUSAL},
}


class Peer:
    def __init__(self, conn, table, password):
        self.conn, self.table, self.password = conn, table, password
        self.keep, self.port_arg = [], ""

    def send(self, data):
        self.conn.sendall(data)

    @staticmethod
    def announced(arg):
        n = [int(x) for x in arg.split(",")]
        return "%d.%d.%d.%d" % tuple(n[:4]), n[4] * 256 + n[5]

    def answer(self, key, arg=""):
        action = self.table.get(key, NORMAL.get(key, b"502 Not implemented.\r\n"))
        if callable(action):
            action(self, arg)
        elif action:
            self.send(action)

    def serve(self):
        try:
            self.answer("greeting")
            for line in self.conn.makefile("rb"):
                verb, _, arg = line.decode("utf-8", "replace").strip().partition(" ")
                self.answer(verb.upper(), arg)
                if verb.upper() == "QUIT":
                    break
        except OSError:
            pass  # the client hung up, as it should at its deadline
        finally:
            self.conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--port-file", required=True)
    p.add_argument("--password", default="s3cret pass")
    args = p.parse_args()
    table = CASES[args.case]

    listener = socket.create_server(("127.0.0.1", 0))
    with open(args.port_file + ".tmp", "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(args.port_file + ".tmp", args.port_file)
    while True:
        conn, _ = listener.accept()
        peer = Peer(conn, table, args.password)
        threading.Thread(target=peer.serve, daemon=True).start()


if __name__ == "__main__":
    main()
