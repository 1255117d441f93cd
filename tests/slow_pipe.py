#!/usr/bin/env python3
"""Runs a command with one of its standard streams the write end of a pipe in non-blocking mode,
as a CI runner may leave a step's streams, and reads that pipe slowly: a write's buffer every
50 ms. What it reads it passes on to the same stream of its own and keeps in a copy, byte for
byte; it exits with the command's status (128 + the signal's number for a command a signal ended).

Usage: slow_pipe.py [--full] FD COPY COMMAND [ARGUMENT ...]

FD is 1 (standard output) or 2 (standard error). The pipe is made in packet mode (O_DIRECT), in
which every write takes a buffer of its own: the pipe is full once each of its buffers holds
something, and then refuses a write of any size with EAGAIN. (Without it, a short line may still
fit in the room left at the end of the last buffer, and whether a full pipe refuses it would turn
on where earlier writes happened to end.) Each read takes one buffer, at most a page, whole. With
--full the pipe is filled before the command starts, with lines "filler N", so that the
command's first write meets a full pipe.

The command runs in a process group of its own, which is ended when the helper is asked to end
(SIGTERM, SIGINT, SIGHUP) or when the command and the processes holding the pipe have not all
finished within the deadline of 120 s; the helper then exits 124."""
import os
import select
import signal
import subprocess
import sys
import time

DEADLINE_S = 120
PAUSE_S = 0.05


def write_all(descriptor, data):
    while data:
        data = data[os.write(descriptor, data):]


def main():
    arguments = sys.argv[1:]
    full = arguments[:1] == ["--full"]
    if full:
        arguments = arguments[1:]
    if len(arguments) < 3 or arguments[0] not in ("1", "2"):
        sys.exit("usage: slow_pipe.py [--full] FD COPY COMMAND [ARGUMENT ...]")
    stream, copy_path, command = int(arguments[0]), arguments[1], arguments[2:]

    read_end, write_end = os.pipe2(os.O_DIRECT | os.O_CLOEXEC)
    os.set_blocking(write_end, False)
    if full:
        count = 0
        while True:
            try:
                os.write(write_end, b"filler %d\n" % count)
            except BlockingIOError:
                break
            count += 1

    redirect = {"stdout" if stream == 1 else "stderr": write_end}
    child = subprocess.Popen(command, process_group=0, **redirect)
    os.close(write_end)

    def end_group(*_):
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def asked_to_end(number, _frame):
        end_group()
        sys.exit(128 + number)

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, asked_to_end)

    deadline = time.monotonic() + DEADLINE_S
    with open(copy_path, "wb") as copy:
        while True:
            time.sleep(PAUSE_S)
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                end_group()
                print(f"slow_pipe.py: {command[0]} still held the pipe after {DEADLINE_S} s",
                      file=sys.stderr)
                sys.exit(124)
            data = os.read(read_end, max(65536, os.sysconf("SC_PAGESIZE")))
            if not data:
                break
            copy.write(data)
            write_all(stream, data)
    status = child.wait()
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
