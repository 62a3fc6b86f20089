#!/usr/bin/env python3
"""Writes the fuzz target's seed inputs into tests/fuzz/corpus/.

Each seed walks one road of an attempt in the input format of fuzz_device.h, so the
fuzzer starts from whole attempts (a full flash, a stall, a refused chunk, two
drives and two STARTs, more drives than the list holds) rather than from nothing.
"""
import os
import struct
import sys

LETTERS = [chr(c) for c in range(ord("A"), ord("Z") + 1)]

GOOD, CC_RAW, CC_KNOWN, ANY_STATUS, LOST, FAIL = 2, 4, 5, 6, 7, 0
BUSY, RESERVATION_CONFLICT, TASK_SET_FULL = 0x08, 0x18, 0x28
READY_TO_FLASH, FLASH_IN_PROGRESS, DRIVE_RESET, BECOMING_READY = 0, 1, 2, 6
IMAGE_SIZE = 2097152


class Seed:
    def __init__(self, selection=0, image=4, second_start=False):
        self.b = bytearray([selection, image, 1 if second_start else 0])

    def optical(self, letters):
        """Answers for the enumeration of A..Z; stops after the ninth optical letter."""
        found = 0
        for letter in LETTERS:
            is_optical = letter in letters
            self.b.append(1 if is_optical else 0)
            found += is_optical
            if found > 8:
                break
        return self

    def open_ok(self):
        self.b.append(1)
        return self

    def is_optical(self, yes=True):
        self.b.append(1 if yes else 0)
        return self

    def data(self, data):
        """The data phase of a data-in command: None for commands without one,
        "plausible", a dict {position: byte} of changes to the plausible answer, or
        raw bytes."""
        if data == "plausible":
            self.b.append(1)
        elif isinstance(data, dict):
            self.b += bytes([3, len(data)])
            for where, what in data.items():
                self.b += struct.pack(">H", where) + bytes([what])
        elif data is not None:
            self.b.append(0)
            self.b += struct.pack(">H", len(data)) + data
        return self

    def good(self, data=None, ms=1):
        self.b += bytes([GOOD, ms])
        return self.data(data)

    def known(self, condition, information=0, ms=1, data=None):
        self.b += bytes([CC_KNOWN, ms, condition]) + struct.pack(">I", information)
        return self.data(data)

    def raw_sense(self, sense, ms=1, data=None):
        self.b += bytes([CC_RAW, ms, len(sense)]) + sense
        return self.data(data)

    def status(self, status, sense=b"", ms=1, data=None):
        """Any status byte, with the given sense bytes (none by default)."""
        self.b += bytes([ANY_STATUS, ms, status, len(sense)]) + sense
        return self.data(data)

    def lost(self, error=121, ms=1):
        """The drive carries the command out, then its answer is lost (a time-out)."""
        self.b += bytes([LOST, ms]) + struct.pack(">H", error)
        return self

    def fail(self, error):
        self.b += bytes([FAIL]) + struct.pack(">H", error)
        return self

    def mcn_ok(self):
        self.b.append(1)
        return self

    def name(self, data="plausible"):
        """Naming a drive the program has no handle on: type check, open, inquiry."""
        return self.is_optical().open_ok().good(data)


def flash(seed, reports, reset=True, notification_open=False, first_polls=(), commit=None):
    """From the qualification inquiry of the drive already open to the follow loop;
    commit answers the commit (GOOD by default); first_polls answer the first polls
    after the commit, before the reports."""
    seed.good("plausible").good("plausible")  # inquiry, identification block
    if not notification_open:
        seed.open_ok()
    seed.mcn_ok()  # notification off
    seed.good()  # tray open
    seed.known(READY_TO_FLASH)  # first tray try
    seed.good()  # prepare
    for _ in range(128):
        seed.good()
    if commit is None:
        seed.good()
    else:
        commit(seed)
    for answer in first_polls:
        answer(seed)
    for written in reports:
        seed.known(FLASH_IN_PROGRESS, written)
    if reset:
        seed.known(DRIVE_RESET).good().good()  # the reset, two polls after it
        seed.good()  # tray close
        confirm(seed)
        seed.mcn_ok()  # notification on
    return seed


def confirm(seed, not_ready=0, family="5"):
    """The drive says which firmware it runs after its reset: at once by its revision,
    or, when it answers INQUIRY from its boot code, by its identification block after
    `not_ready` NOT READY answers."""
    if not_ready == 0 and family == "5":
        return seed.good("plausible")  # revision "E201"
    seed.good({32: ord("B")})  # revision "B..."
    for _ in range(not_ready):
        seed.known(BECOMING_READY, data=b"")
    return seed.good({72: ord(family)})


def seeds():
    yield "no-drives", Seed().optical(set())

    s = Seed().optical({"D"}).name()
    yield "flash", flash(s, [0, IMAGE_SIZE // 4, IMAGE_SIZE // 2, IMAGE_SIZE])

    s = Seed().optical({"D"}).name()
    yield "flash-stalls", flash(s, [0, 65536, 65536], reset=False)

    s = Seed().optical({"D"}).name()
    s.good("plausible").good("plausible").open_ok().mcn_ok().good().known(READY_TO_FLASH).good()
    for _ in range(16):
        s.good()
    s.raw_sense(bytes([0x70, 0, 0x04, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x44, 0x00]))
    yield "chunk17-refused", s.mcn_ok()

    # An ordinary drive at D, the target at E; the first START finds the block read
    # refused, the second flashes.
    s = Seed(selection=1, second_start=True).optical({"D", "E"})
    s.name(b"\x05\x80\x05\x02\x1f\x00\x00\x00ASTRAL  DVD-RW DR8S     1.02")
    s.name()
    s.good("plausible").raw_sense(bytes([0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24]), data=b"")
    s.open_ok().mcn_ok()  # notification on after the stop
    yield "two-drives-two-starts", flash(s, [IMAGE_SIZE // 2], notification_open=True)

    s = Seed(selection=7).optical(set(LETTERS))
    for i in range(8):
        if i % 3 == 0:
            s.is_optical().open_ok().fail(31)
        else:
            s.name()
    yield "many-drives", s

    s = Seed().optical({"D"}).name()
    s.good("plausible").good("plausible").open_ok().mcn_ok().good()
    for _ in range(5):
        s.good(ms=100)  # the tray is never reported open
    yield "tray-silent-then-gone", s

    # Polls after the commit that reach the drive but report nothing it follows: BUSY,
    # TASK SET FULL, RESERVATION CONFLICT, CHECK CONDITION without sense data and with
    # descriptor-format sense. None of them means the drive is gone.
    s = Seed().optical({"D"}).name()
    busy = [lambda s: s.status(BUSY)] * 3
    yield "busy-after-commit", flash(s, [0, IMAGE_SIZE // 2, IMAGE_SIZE], first_polls=busy)
    s = Seed().optical({"D"}).name()
    # The commit is carried out but its answer lost: the check that follows sees the
    # write, and the drive is followed to its reset.
    yield "commit-answer-lost", flash(s, [0, IMAGE_SIZE // 2, IMAGE_SIZE], commit=lambda s: s.lost())
    s = Seed().optical({"D"}).name()
    answers = [
        lambda s: s.status(BUSY),
        lambda s: s.status(TASK_SET_FULL),
        lambda s: s.status(RESERVATION_CONFLICT),
        lambda s: s.raw_sense(b""),
        lambda s: s.raw_sense(bytes([0x72, 0x02, 0x04, 0x08, 0, 0, 0, 0])),
    ]
    yield "statuses-after-commit", flash(s, [0, IMAGE_SIZE], first_polls=answers)
    # The drive reports the whole image, resets, and its one reset report is lost: it
    # then answers GOOD (tray open, nothing to report) until the program, ten seconds
    # on, closes the tray and asks which firmware it runs.
    s = flash(Seed().optical({"D"}).name(), [0, IMAGE_SIZE // 2, IMAGE_SIZE], reset=False)
    s.lost()
    for _ in range(3):
        s.good()  # asked again at once
    for _ in range(93):
        s.good(ms=2)  # then after a pause each, until ten seconds after the last report
    s.good()  # tray close
    yield "reset-report-lost", confirm(s).mcn_ok()

    # Refusals: revision "E", family RT5, another family; no entry selected.
    s = Seed().optical({"D"}).name().good({32: ord("E")})
    yield "up-to-date-revision", s.open_ok().mcn_ok()
    for name, family in (("up-to-date-family", "5"), ("other-family", "4")):
        s = Seed().optical({"D"}).name().good("plausible").good({72: ord(family)})
        yield name, s.open_ok().mcn_ok()
    yield "no-selection", Seed(selection=8).optical({"D"}).name().open_ok().mcn_ok()

    # The embedded image is missing, a byte short or damaged: nothing reaches the drive
    # after qualification.
    for name, image in (("image-not-found", 0), ("image-short", 2), ("image-damaged", 5)):
        s = Seed(image=image).optical({"D"}).name().good("plausible").good("plausible")
        yield name, s.open_ok().mcn_ok()

    # Notification cannot be switched off; the flash goes on without it.
    s = Seed().optical({"D"}).name().good("plausible").good("plausible")
    s.open_ok().b += bytes([0]) + struct.pack(">H", 50)  # the switch-off call fails
    s.good().known(READY_TO_FLASH).good()
    for _ in range(128):
        s.good()
    s.good().known(DRIVE_RESET).good().good().good()
    yield "notification-refused", confirm(s).mcn_ok()

    # After the reset the drive starts slowly, or comes back on its old firmware.
    for name, not_ready, family in (("confirm-slow-start", 3, "5"), ("confirm-old-firmware", 0, "6")):
        s = flash(Seed().optical({"D"}).name(), [IMAGE_SIZE], reset=False)
        s.known(DRIVE_RESET).good().good().good()
        yield name, confirm(s, not_ready, family).mcn_ok()

    # A program with the test image, and one on a low battery: qualification, then
    # nothing but the notification switch-on.
    for name, options in (("test-image", 2), ("low-battery", 8)):
        s = Seed().optical({"D"}).name()
        s.b[2] = options
        s.good("plausible").good("plausible")
        yield name, s.open_ok().mcn_ok()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, seed in seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed.b)


if __name__ == "__main__":
    main()
