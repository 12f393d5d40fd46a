#!/usr/bin/python3
"""A real FTP server (pyftpdlib) for the upload tests, with faults on request.

Every command line it receives goes to --log, one per line, exactly as sent
(PASS included: this is a test server with a throw-away password). The port it
listens on goes to --port-file once it accepts connections.

Each session runs in a thread of its own. With every session on one event
loop, pyftpdlib 1.5.7 now and then stops reading an active-mode data
connection while several uploads are under way (seven at once fail a few
times in a hundred): the upload stalls until the client gives up, which no
client can do anything about.
"""
import argparse
import ctypes
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import ActiveDTP, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import ThreadedFTPServer


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True, help="home folder of the test user")
    p.add_argument("--user", default="tavrel")
    p.add_argument("--password", default="secret")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", required=True, help="command log, one received line per line")
    p.add_argument("--reply", action="append", default=[], metavar="CMD=REPLY",
                   help='answer CMD with REPLY instead of carrying it out, e.g. "PASS=530 No."')
    p.add_argument("--reply-once", action="append", default=[], metavar="CMD=REPLY",
                   help="as --reply, for the first CMD of the server's life only")
    p.add_argument("--silent", action="append", default=[], metavar="CMD",
                   help="never answer CMD")
    p.add_argument("--login-on-user", action="store_true",
                   help="answer USER with 230 and log the user in without PASS")
    p.add_argument("--cut-data-after", type=int, default=0, metavar="N",
                   help="close an upload's data connection after N bytes")
    p.add_argument("--data-source", default="",
                   help="make the active data connection from this local address")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (::1 for IPv6)")
    p.add_argument("--tls", default="", metavar="PEM",
                   help="speak TLS with this certificate and key, and demand it for the login "
                        "and the data, as hosts that refuse plain logins do")
    p.add_argument("--passive-ports", default="", metavar="LOW-HIGH",
                   help="the ports passive mode may use")
    p.add_argument("--no-rename-over", action="store_true",
                   help="refuse RNTO onto a file that exists, as servers on Windows do")
    p.add_argument("--read-limit", type=int, default=0, metavar="BYTES",
                   help="take an upload's data at no more than BYTES per second")
    p.add_argument("--hold-store-reply", action="store_true",
                   help="write an upload's file whole but never send the final reply to "
                        "its STOR, as a server that goes away just after the data does")
    return p.parse_args()


def end_with_parent():
    # A test killed on its timeout (SIGKILL) runs no clean-up: the server
    # ends with the process that started it instead of living on.
    PR_SET_PDEATHSIG = 1
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, 15)
    except (OSError, AttributeError):
        pass


def main():
    end_with_parent()
    args = parse_args()
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    replies = {}
    for item in args.reply:
        cmd, _, text = item.partition("=")
        replies[cmd.upper()] = text
    silent = {c.upper() for c in args.silent}
    replies_once = {}
    for item in args.reply_once:
        cmd, _, text = item.partition("=")
        replies_once[cmd.upper()] = text
    log = open(args.log, "a", buffering=1, encoding="utf-8")
    log_lock = threading.Lock()  # sessions run in threads; a line is written whole

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    class ForeignActiveDTP(ActiveDTP):
        def connect_af_unspecified(self, addr, source_address=None):
            return super().connect_af_unspecified(addr, (args.data_source, 0))

    base = FTPHandler
    if args.tls:
        from pyftpdlib.handlers import TLS_FTPHandler
        base = TLS_FTPHandler
        base.certfile = args.tls
        base.tls_control_required = True
        base.tls_data_required = True

    # Built on the handler's own data connection, so that the cut comes under
    # TLS too; the event loop calls handle_read_event, which under TLS first
    # gets through the handshake.
    class CuttingDTP(base.dtp_handler):
        def handle_read_event(self):
            super().handle_read_event()
            if not self._closed and self.tot_bytes_received >= args.cut_data_after:
                self._resp = ("426 Data connection cut by the test server.", logging.info)
                self.close()

    class Handler(base):
        def pre_process_command(self, line, cmd, arg):
            with log_lock:
                log.write(line + "\n")
            if cmd in silent:
                return
            if cmd in replies:
                self.respond(replies[cmd])
                return
            with log_lock:
                once = replies_once.pop(cmd, None)
            if once is not None:
                self.respond(once)
                return
            if cmd == "RNTO" and args.no_rename_over and self.authenticated:
                if os.path.exists(self.fs.ftp2fs(self.fs.ftpnorm(arg))):
                    self.respond("550 Cannot create a file when that file already exists.")
                    return
            if cmd == "USER" and args.login_on_user:
                self.username = arg
                self.handle_auth_success(args.root, "", "Logged in without a password.")
                return
            super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = False
    if args.cut_data_after > 0:
        Handler.dtp_handler = CuttingDTP
    if args.data_source:
        Handler.active_dtp = ForeignActiveDTP
    if args.passive_ports:
        low, _, high = args.passive_ports.partition("-")
        Handler.passive_ports = range(int(low), int(high) + 1)
    if args.read_limit > 0:
        class SlowDTP(ThrottledDTPHandler):
            read_limit = args.read_limit
        Handler.dtp_handler = SlowDTP
    if args.hold_store_reply:
        class HoldingDTP(Handler.dtp_handler):
            def close(self):
                # The file is closed, and so whole on the disk, before the
                # reply would go: only the reply is left out.
                if not self._closed and self.receive and self.transfer_finished:
                    self._resp = ()
                super().close()
        Handler.dtp_handler = HoldingDTP

    server = ThreadedFTPServer((args.host, args.port), Handler)
    port = server.address[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
