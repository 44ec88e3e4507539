#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal of its own, 80 columns wide, and makes
the terminal narrower while the program runs; prints what the terminal got.

    resize_panel.py COLUMNS PROGRAM [ARGS...]

The output is left unread until the terminal has changed its size, so that
the program is still at work then (a panel's writes wait for the reader).
Exits with the program's status, or 77 when it was done before the resize."""
import fcntl
import os
import pty
import struct
import sys
import termios
import time


def set_size(fd, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', 24, columns, 0, 0))


def main():
    columns, cmd = int(sys.argv[1]), sys.argv[2:]
    pid, master = pty.fork()
    if pid == 0:
        os.environ['TERM'] = 'xterm'
        os.execv(cmd[0], cmd)
    set_size(master, 80)
    time.sleep(0.3)
    if os.waitpid(pid, os.WNOHANG)[0] == pid:
        return 77  # done before the resize: nothing to see
    set_size(master, columns)  # the kernel tells the program by SIGWINCH
    out = b''
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the program has ended and closed the terminal
            break
        if not chunk:
            break
        out += chunk
    _, status = os.waitpid(pid, 0)
    sys.stdout.buffer.write(out)
    return os.waitstatus_to_exitcode(status)


if __name__ == '__main__':
    sys.exit(main())
