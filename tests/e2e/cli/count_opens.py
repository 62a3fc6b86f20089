"""Counts the opens of one file until SIGTERM: count_opens.py FILE OUT.

Writes "watching" to OUT once the watch is in place, then "opened N times" when
stopped. inotify reports an open of the file itself (IN_OPEN), whatever the name it
was opened by, and not a lookup with O_PATH, which opens nothing.
"""
import ctypes
import os
import select
import signal
import sys

IN_OPEN = 0x20
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(os.O_CLOEXEC)
if fd < 0 or libc.inotify_add_watch(fd, sys.argv[1].encode(), IN_OPEN) < 0:
    sys.exit("count_opens: no inotify watch: " + os.strerror(ctypes.get_errno()))
stopped = False


def stop(*_):
    global stopped
    stopped = True


signal.signal(signal.SIGTERM, stop)
with open(sys.argv[2], "w") as out:
    out.write("watching\n")
opens = 0
while not stopped:
    try:
        ready, _, _ = select.select([fd], [], [], 0.2)
    except InterruptedError:
        continue
    if ready:
        # Each event is 16 bytes: no name for a watch on the file itself.
        opens += len(os.read(fd, 65536)) // 16
# Events read last, after the program's last run.
ready, _, _ = select.select([fd], [], [], 0)
if ready:
    opens += len(os.read(fd, 65536)) // 16
with open(sys.argv[2], "a") as out:
    out.write("opened %d times\n" % opens)
