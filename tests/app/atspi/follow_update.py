"""Follows a whole update of the window as a screen reader does, through AT-SPI.

Starts the updater's window on the emulated device (--emulate) with Qt's
accessibility bridge switched on, unplugs and plugs in the device with the
window's keys after the first update, listens for the name and value changes
the window announces through the second one, and reads the status text and
the progress bar from the accessibility tree until the status says
"Download complete.". The device's memory is then compared byte for byte
with that of a console update.

    follow_update.py PROGRAM_FOLDER

Exit status 0 when the update was heard to its end, 1 when not, 77 (skipped)
when AT-SPI cannot be started here.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
LIMIT_S = 120
CONNECT = "Connect the Velmar210."
DONE = "Download complete."
SUCCESS = "Upgrade successful !"


def skip(why):
    print(f"follow_update: {why}; skipped", file=sys.stderr)
    sys.exit(SKIPPED)


try:
    import pyatspi
    from gi.repository import GLib
except ImportError as error:
    skip(f"no AT-SPI bindings for Python ({error})")


def find_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > 20:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def read_window(app):
    """The status label's and the progress bar's names and the bar's value."""
    status, bar_name, bar_value = None, None, None
    for node in walk(app):
        role = node.getRole()
        if role == pyatspi.ROLE_PROGRESS_BAR:
            bar_name = node.name
            bar_value = node.queryValue().currentValue
        elif role == pyatspi.ROLE_LABEL and node.name and status is None:
            status = node.name
    return status, bar_name, bar_value


def main():
    folder = sys.argv[1]
    program = os.path.join(folder, "DFUpdate_corvane")
    try:
        pyatspi.Registry.getDesktop(0).childCount
    except Exception as error:  # the accessibility bus did not come up
        skip(f"AT-SPI does not answer ({error})")

    work = tempfile.mkdtemp(prefix="velmar-atspi.")
    window_memory = os.path.join(work, "window.bin")
    first_memory = os.path.join(work, "first.bin")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    window = subprocess.Popen([program, "--emulate=" + window_memory], env=env)

    heard = []  # (event, source role, text) in the order they came
    said = []  # the distinct status texts, in order
    state = {"bar": None, "value": None, "status": None}
    loop = GLib.MainLoop()

    def on_event(event):
        try:
            role = event.source.getRole()
            if role not in (pyatspi.ROLE_LABEL, pyatspi.ROLE_PROGRESS_BAR):
                return
            text = event.source.name
            if event.type.endswith("accessible-value"):
                text = str(event.source.queryValue().currentValue)
            heard.append((event.type, event.source.getRoleName(), text))
        except Exception:
            pass  # a widget that went away meanwhile

    pyatspi.Registry.registerEventListener(
        on_event, "object:property-change:accessible-name",
        "object:property-change:accessible-value")

    start = time.monotonic()
    # The window starts with the device plugged in, before a reader can follow.
    # After that first update the device is unplugged and plugged in again with
    # the window's keys (Ctrl+U, Ctrl+P), and the second update is followed
    # from its request to connect to its end.
    phase = {"now": "first update"}

    def keys(combination):
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--limit", "1",
                        "--pid", str(window.pid), "--name", "Velmar210",
                        "windowactivate", "--sync", "key", combination],
                       check=False, timeout=30)

    def poll():
        if window.poll() is not None or time.monotonic() - start > LIMIT_S:
            loop.quit()
            return False
        app = find_app("DFUpdate_corvane")
        if app is None:
            return True
        try:
            status, bar, value = read_window(app)
        except Exception:
            return True  # the tree changed while it was read
        state.update(status=status, bar=bar, value=value)
        done = status == DONE and bar == SUCCESS and value == 100
        if phase["now"] == "first update" and done:
            phase["now"] = "unplugged"
            # The device as the first update left it (the memory file is kept
            # up to date while the window runs).
            shutil.copyfile(window_memory, first_memory)
            keys("ctrl+u")
        elif phase["now"] == "unplugged" and status == CONNECT:
            phase["now"] = "followed"
            heard.clear()
            said.clear()
            keys("ctrl+p")
        if phase["now"] == "followed":
            if status and (not said or said[-1] != status):
                said.append(status)
            if done:
                # The announcements of the last changes may still be on their way.
                GLib.timeout_add(1000, loop.quit)
                return False
        return True

    GLib.timeout_add(50, poll)
    loop.run()
    pyatspi.Registry.deregisterEventListener(
        on_event, "object:property-change:accessible-name",
        "object:property-change:accessible-value")

    failures = []
    if window.poll() is None:
        window.send_signal(signal.SIGTERM)
    try:
        window.wait(timeout=20)
    except subprocess.TimeoutExpired:
        window.kill()
        failures.append("the window did not close on SIGTERM")

    print("status texts read:", said)
    print("announcements:", len(heard))
    for event in heard:
        print("  ", *event)
    if state["status"] != DONE:
        failures.append(f"the status read '{state['status']}', not '{DONE}'")
    if state["bar"] != SUCCESS or state["value"] != 100:
        failures.append(f"the bar read '{state['bar']}' at {state['value']}")
    if phase["now"] != "followed":
        failures.append(f"the keys did not take the device through its second update "
                        f"(stopped at '{phase['now']}')")
    if not said or said[0] != CONNECT or "Please Wait...." not in said or said[-1] != DONE:
        failures.append("the status was not read from the request to connect to its end")
    if not any(e[0].endswith("accessible-name") and e[1] == "label" and e[2] == DONE for e in heard):
        failures.append(f"'{DONE}' was never announced")
    if not any(e[0].endswith("accessible-value") and e[2] in ("100", "100.0") for e in heard):
        failures.append("the bar's 100 was never announced")

    # The window's first update left the device as a console update does.
    console_memory = os.path.join(work, "console.bin")
    console = subprocess.run(
        [program, "--console", "--once", "--emulate=" + console_memory],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=LIMIT_S, check=False)
    if console.returncode != 0:
        failures.append(f"the console update failed: {console.stdout.decode(errors='replace')}")
    else:
        with open(first_memory, "rb") as a, open(console_memory, "rb") as b:
            window_bytes, console_bytes = a.read(), b.read()
        # A package at 0 and the date at 0x003E0000, byte for byte as the console wrote them.
        if len(window_bytes) != 4 * 1024 * 1024 or window_bytes[0] == 0xFF or \
                window_bytes[0x003E0000] == 0xFF:
            failures.append("the window's update left no package and date in the device")
        if window_bytes != console_bytes:
            failures.append("the window's device memory differs from the console's")

    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    if failures:
        print(f"the device memories are kept in {work}", file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
