"""What Orca says while the updater's window works: a table of scenarios and
the lines Orca must speak for each, the device's serial among them.

Orca runs with its speech output going to its debug log (no speech server, no
sound card); each SPEECH OUTPUT line of that log is what a listener would
hear. Each scenario starts the window on its own emulated device(s), waits
until every expected line was spoken (or a time limit), and ends the window.

    what_orca_says.py PROGRAM_FOLDER

Run it through scripts/orca-speech (a private X display, a session bus).
Exit status 0 when every line was heard, 1 when not, 77 (skipped) when the
accessibility bus or Orca does not come up here.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
ORCA_START_S = 30
SCENARIO_S = 40

# Orca's own start, with its debug log written line by line, so that the lines
# can be read while it runs (it ends by a signal, without closing the log).
ORCA_LAUNCHER = r"""
import builtins, runpy, sys
log = sys.argv[1]
real_open = builtins.open
def line_buffered(file, mode="r", *args, **kwargs):
    if file == log and "w" in mode:
        return real_open(file, mode, buffering=1, encoding="utf-8", errors="replace")
    return real_open(file, mode, *args, **kwargs)
builtins.open = line_buffered
sys.argv = ["orca", "--replace", "-u", sys.argv[2], "-d", "speech", "--debug-file", log]
runpy.run_path("/usr/bin/orca", run_name="__main__")
"""

# "SPEECH OUTPUT: 'text'" and the voice after it, as Orca 43 logs it; the text
# may run over several lines (a message box's).
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: voice=\w+)? ?(?:\{[^{}]*\}|None)?\n", re.DOTALL)
PROGRESS = re.compile(r"^notification (Erasing|Programming|Verifying) (25|50|75|100)%")


def scenarios(folder, work):
    """(name, command, lines that must be spoken in this order, keys to press
    when a spoken line contains a text)."""
    program = os.path.join(folder, "DFUpdate_corvane")
    emu_run = os.path.join(folder, "velmar-emu-run")
    damaged = os.path.join(work, "damaged_E.txt")
    with open(os.path.join(folder, "Velmar210DB_E.txt"), "rb") as source:
        data = bytearray(source.read())
    data[len(data) // 2] ^= 0xFF  # a flipped byte in the middle of the cipher text
    with open(damaged, "wb") as target:
        target.write(data)
    return [
        ("one update", [program, "--emulate=" + os.path.join(work, "one.bin")],
         ["notification Velmar210 12345678: Download complete."], {}),
        # The devices come in the bus's order; each result names its device.
        ("three devices",
         [emu_run, "--count", "3", "--memory", os.path.join(work, "three.bin"), "--", program],
         {"notification Velmar210 12345678: Download complete.",
          "notification Velmar210 12345679: Download complete.",
          "notification Velmar210 12345680: Download complete.",
          "notification 3 of 3 Velmar210s updated."}, {}),
        ("damaged database",
         [program, "--database", damaged, "--emulate=" + os.path.join(work, "damaged.bin")],
         ["notification The camera database cannot be used. " + damaged], {}),
        ("failed update",
         [emu_run, "--write-error-at", "0x00010000", "--memory",
          os.path.join(work, "failed.bin"), "--", program],
         ["alert Velmar210 12345678: writing the database package at 0x00000000",
          "Unplug the Velmar210 and plug it in again to update it again. Target: 01 "
          "Error Code: DFU error",
          "notification Velmar210 12345678: Update Failed. The Velmar210 now holds an incomplete "
          "database and must be updated again."],
         {"Error Code: DFU error": "Return"}),
    ]


def spoken_lines(log):
    """What Orca said, one entry a message, its lines joined by blanks."""
    try:
        with open(log, encoding="utf-8", errors="replace") as text:
            said = SPOKEN.findall(text.read())
    except FileNotFoundError:
        return []
    return [" ".join(part.strip() for part in s.split("\n") if part.strip()) for s in said]


def heard_in_order(spoken, expected):
    """The expected texts each within a spoken message, in this order (several
    may be within one message); a set of texts may come in any order."""
    said = "\n".join(spoken)
    if isinstance(expected, set):
        return all(want in said for want in expected)
    at = 0
    for want in expected:
        found = said.find(want, at)
        if found < 0:
            return False
        at = found + len(want)
    return True


def end(process, wait_s=20):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=wait_s)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main():
    folder = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="velmar-orca.")
    log = os.path.join(work, "orca.log")
    prefs = os.path.join(work, "orca-prefs")
    os.mkdir(prefs)
    orca = subprocess.Popen([sys.executable, "-c", ORCA_LAUNCHER, log, prefs],
                            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    failures = []
    try:
        start = time.monotonic()
        while not any("ORCA: Starting registry" in line for line in open_lines(log)):
            if orca.poll() is not None or time.monotonic() - start > ORCA_START_S:
                print("what_orca_says: Orca did not start here; skipped", file=sys.stderr)
                return SKIPPED
            time.sleep(0.1)
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        for name, command, expected, keys in scenarios(folder, work):
            began = len(spoken_lines(log))
            started = time.monotonic()
            window = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE)
            pressed = set()
            while True:
                spoken = spoken_lines(log)[began:]
                if heard_in_order(spoken, expected):
                    break
                for text, key in keys.items():
                    if text not in pressed and any(text in line for line in spoken):
                        pressed.add(text)
                        subprocess.run(["xdotool", "key", "--clearmodifiers", key],
                                       check=False, timeout=10)
                if window.poll() is not None or time.monotonic() - started > SCENARIO_S:
                    break
                time.sleep(0.1)
            end(window)
            # What the last messages brought is in the log once the window ended.
            spoken = spoken_lines(log)[began:]
            took = time.monotonic() - started
            print(f"{name} ({took:.1f} s):")
            for line in spoken:
                print("   ", line)
            if not heard_in_order(spoken, expected):
                missing = [want for want in expected if not any(want in s for s in spoken)]
                failures.append(f"{name}: not heard in order {expected} (never heard: {missing})")
                errors = window.stderr.read().decode(errors="replace").strip()
                if errors:
                    print("    the window's errors:", errors, file=sys.stderr)
            odd = [s for s in spoken if s.startswith("notification ") and
                   any(p in s for p in ("Erasing", "Programming", "Verifying")) and
                   not PROGRESS.match(s)]
            if odd:
                failures.append(f"{name}: progress not told at a quarter of a phase: {odd}")
    finally:
        end(orca, wait_s=3)  # Orca's own end may hang; its log is written already
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    if failures:
        print(f"Orca's log is kept in {log}", file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


def open_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            return text.readlines()
    except FileNotFoundError:
        return []


if __name__ == "__main__":
    sys.exit(main())
