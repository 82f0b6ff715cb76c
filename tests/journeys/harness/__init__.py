"""Journeys: the real program driven as a person drives it.

A journey is a short script:

    from harness import Journey

    with Journey("first_start") as j:
        j.start_server()
        j.start_program()
        j.click(j.find("text", "Email"))
        j.type("ana@example.com")
        j.key("Return")
        j.wait_for_text("Welcome")

The journey runs in a private world (its own HOME, XDG folders, TMPDIR, Videos folder, file secret store, X
display and D-Bus session with the accessibility bus), finds controls through the accessibility tree by role
and name, acts with real input events (XTest through xdotool, at the control's extents), and checks what the
tree says, what reached disk and what the stand-in server received. On a failure it saves a screenshot and the
program's and server's logs under the journey's folder and prints their paths.

The programs come from the environment: KESTRUNE_PROGRAM (kestrune) and KESTRUNE_SERVER_PROGRAM
(kestrune-server); KESTRUNE_LSAN_SUPPRESSIONS names the LeakSanitizer suppressions of the sanitizer build.
KESTRUNE_JOURNEY_OUT is the folder of the journey's world and failure files (by default ./journey-<name>).
KESTRUNE_JOURNEY_SLOW multiplies every time limit (a loaded machine).
"""

import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

_BUS_MARK = "KESTRUNE_JOURNEY_BUS"

# How much longer everything takes here: the sanitizer build is several times slower than the release one.
SLOW = float(os.environ.get("KESTRUNE_JOURNEY_SLOW", "1"))

# The exit status of a program that a sanitizer ended (its report is then read from the output).
_SANITIZER_STATUS = 86

# Reports of the sanitizers in a program's error output.
_SANITIZER_REPORT = re.compile(
    r"ERROR: (AddressSanitizer|LeakSanitizer|ThreadSanitizer)|runtime error: |SUMMARY: UndefinedBehaviorSanitizer")


class JourneyFailure(AssertionError):
    pass


# A frame of the program's own code, as the symbolizer names it.
_OWN_FRAME = re.compile(r" in kestrune::|[ /]Kestrune(Core)?/[^ ]*\.(cpp|h):\d+")


# A frame in code that was unloaded: no module, or an address of the program's own libraries that has no
# name (their code always has one, so the range was the unloaded library's before).
_UNLOADED_FRAME = re.compile(r"^0x[0-9a-f]+ +\((<unknown module>|\S*/libkestrune_\w+\.so\+0x[0-9a-f]+)\)$")
# A frame with no name in any library: where a stack ends at one such frame right after the allocator, it
# is the unloaded code again, in the range of whichever library was loaded there since (the sanitizers'
# own runtimes among them, whose functions always have names).
_NAMELESS_FRAME = re.compile(r"^0x[0-9a-f]+ +\(\S+\.so[.0-9]*\+0x[0-9a-f]+\)$")


def _from_unloaded_code(frames):
    """True when a leaked block's stack shows it was allocated by code that is no longer loaded."""
    if any(n == "1" and _UNLOADED_FRAME.search(f) for n, f in frames):
        return True
    return [n for n, _ in frames] == ["0", "1"] and _NAMELESS_FRAME.search(frames[1][1]) is not None


# A lost FFmpeg option dictionary: its 16-byte head, allocated by av_malloc, whose stack ends there.
_DICTIONARY_HEAD = re.compile(r"^Direct leak of (\d+) byte\(s\) in (\d+) object\(s\)")
_DICTIONARY_FRAME = re.compile(r"^0x[0-9a-f]+ in av_malloc \(\S*/libavutil\.so[.0-9]*\+0x[0-9a-f]+\)$")


def _lost_player_options(block, frames):
    """True for the option dictionaries that Qt 6.4's FFmpeg player loses: it opens each stream's decoder
    with "refcounted_frames", an option FFmpeg 5 no longer knows, so avcodec_open2 hands the dictionary
    back unused and the player never frees it (one per stream the player opens). libavutil has no frame
    pointers, so the stack stops at av_malloc and no suppression can name the player's frame; the shape is
    what tells it: only dictionary heads (16 bytes each) allocated straight from av_malloc. The program's own
    FFmpeg code runs in the unit tests too, whose leak checks have no such exception."""
    m = _DICTIONARY_HEAD.match(block)
    if not m or int(m.group(1)) != 16 * int(m.group(2)):
        return False
    return [n for n, _ in frames] == ["0", "1"] and _DICTIONARY_FRAME.search(frames[1][1]) is not None


def sanitizer_problem(log):
    """What is wrong in a program's error output, or None: any AddressSanitizer or undefined-behaviour
    report, and any leak but one kind. At exit the graphics driver (Mesa) has already been unloaded, and the
    few blocks it keeps for the process are reported as allocated from an "<unknown module>"; their stacks
    cannot be symbolized (their addresses may even fall in the ranges of libraries loaded since), so no
    suppression can name them. A leak report is passed over only when every
    direct leak was allocated from such unloaded code and no stack of any leaked block runs through the
    program's own code (which stays loaded to the end, so its frames always have names)."""
    m = _SANITIZER_REPORT.search(log)
    if not m:
        return None
    if m.group(0) != "ERROR: LeakSanitizer" or re.search(r"ERROR: AddressSanitizer: (?!.*leak)|runtime error: ",
                                                         log):
        return "a sanitizer report in kestrune's output: %r" % m.group(0)
    for report in log.split("ERROR: LeakSanitizer")[1:]:
        end = report.find("SUMMARY: AddressSanitizer")
        if end < 0:
            continue  # still being written, by another program that shares the log; read when that one ends
        blocks = re.split(r"\n(?=(?:Direct|Indirect) leak of )", report[:end])
        for block in blocks[1:]:
            frames = re.findall(r"^\s+#(\d+) (.*)$", block, re.M)
            if any(_OWN_FRAME.search(frame) for _, frame in frames):
                return "a leak in kestrune's own code:\n" + block.strip()
            if block.startswith("Direct") and not _from_unloaded_code(frames) \
                    and not _lost_player_options(block, frames):
                return "a leak in kestrune's output:\n" + block.strip()
    return None


_prctl = ctypes.CDLL(None, use_errno=True).prctl


def _die_with_parent():
    """Has the calling process killed when its parent ends, however it ends: a journey stopped by a time limit
    leaves no program, display or server behind (they run in sessions of their own)."""
    _prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def _own_bus():
    """Runs this script again inside a D-Bus session of its own, unless it already is."""
    if os.environ.get(_BUS_MARK) == str(os.getppid()) or os.environ.get(_BUS_MARK) == "inside":
        _die_with_parent()  # with the session's launcher, which the test runner ends
        return
    env = dict(os.environ)
    env[_BUS_MARK] = "inside"
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.pop("AT_SPI_BUS_ADDRESS", None)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv, env)


class _Adopted:
    """A program that another program of the journey started and let go (a detached start, as the share
    program starts the app): the journey is the subreaper of its programs, so the orphan becomes its child
    and is waited for by its process id, like the programs the journey starts itself."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        if self.returncode is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.returncode = os.waitstatus_to_exitcode(status)
        return self.returncode

    def wait(self, timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.poll() is None:
            if deadline is not None and time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(str(self.pid), timeout)
            time.sleep(0.05)
        return self.returncode

    def _signal(self, number):
        if self.poll() is None:
            os.kill(self.pid, number)

    def terminate(self):
        self._signal(signal.SIGTERM)

    def kill(self):
        self._signal(signal.SIGKILL)


class Control:
    """One accessible object of the program: its role, name, text, states and where it is on screen."""

    def __init__(self, accessible):
        self.accessible = accessible

    @property
    def role(self):
        return self.accessible.getRoleName()

    @property
    def name(self):
        return self.accessible.name or ""

    @property
    def description(self):
        return self.accessible.description or ""

    @property
    def text(self):
        """The control's text (a field's content, a label's words), else its name."""
        try:
            t = self.accessible.queryText()
            return t.getText(0, t.characterCount)
        except NotImplementedError:
            return self.name

    @property
    def value(self):
        try:
            return self.accessible.queryValue().currentValue
        except NotImplementedError:
            return None

    def has(self, state):
        """True when the control is in the state ("enabled", "checked", "focused", "showing", ...)."""
        import pyatspi
        wanted = getattr(pyatspi, "STATE_" + state.upper())
        return self.accessible.getState().contains(wanted)

    @property
    def states(self):
        import pyatspi
        return sorted(pyatspi.stateToString(s) for s in self.accessible.getState().getStates())

    def extents(self):
        import pyatspi
        e = self.accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def center(self):
        x, y, w, h = self.extents()
        return x + w // 2, y + h // 2

    def __repr__(self):
        return "<%s %r>" % (self.role, self.name)


def _matches(pattern, value):
    if pattern is None:
        return True
    if isinstance(pattern, re.Pattern):
        return pattern.search(value or "") is not None
    return value == pattern


class Journey:
    """The private world of one journey, its programs and the helpers that drive them. Use it in a `with`:
    leaving the block ends the program cleanly (its window closed), checks its error output for sanitizer
    reports, and on any failure saves the screenshot and logs."""

    def __init__(self, name, width=1280, height=800):
        _own_bus()
        _prctl(36, 1)  # PR_SET_CHILD_SUBREAPER: what a program starts detached stays the journey's (adopt_program)
        self.name = name
        self.out = os.path.abspath(os.environ.get("KESTRUNE_JOURNEY_OUT") or ("journey-" + name))
        if os.path.exists(self.out):
            shutil.rmtree(self.out)
        os.makedirs(self.out)
        self.world = os.path.join(self.out, "world")
        self.home = os.path.join(self.world, "home")
        self.config = os.path.join(self.home, ".config")
        self.data = os.path.join(self.home, ".local", "share")
        self.cache = os.path.join(self.home, ".cache")
        # The runtime folder holds the sockets (the accessibility bus's among them), whose paths must fit in a
        # socket address (108 bytes): a deep output folder would have the bus launcher fall back to one in the
        # system's temporary folder. So it is a short folder of the journey's own, linked from the world.
        self.runtime = tempfile.mkdtemp(prefix="kestrune-journey-", dir="/tmp")
        self.tmp = os.path.join(self.world, "tmp")
        self.videos = os.path.join(self.home, "Videos")
        for folder in (self.config, self.data, self.cache, self.tmp, self.videos):
            os.makedirs(folder)
        os.chmod(self.runtime, 0o700)
        os.symlink(self.runtime, os.path.join(self.world, "run"))
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_VIDEOS_DIR="$HOME/Videos"\n')
        self.projects = os.path.join(self.videos, "Kestrune")
        self.program_log = os.path.join(self.out, "kestrune.log")
        self.server_log = os.path.join(self.out, "kestrune-server.log")
        self.server_requests = os.path.join(self.out, "server-requests.jsonl")
        self._processes = []
        self.adopted = []  # the programs that other programs started (adopt_program)
        self.restarted = False  # adopt_program started the adopted program again
        self.program = None
        self.server = None
        self.server_url = None
        self._started = time.monotonic()
        self._xvfb(width, height)
        try:
            self._accessibility_bus()
        except BaseException:
            # No `with` block runs to end what has started: ended here.
            for p in reversed(self._processes):
                p.kill()
            self.xvfb.kill()
            raise

    # The world --------------------------------------------------------------------------------------------

    def env(self):
        """The environment of the programs: the private world and nothing of the person's own."""
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.tmp,
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "KESTRUNE_SECRET_STORE": "file",
            "LANG": "C.UTF-8",
        }
        suppressions = os.environ.get("KESTRUNE_LSAN_SUPPRESSIONS")
        # A sanitizer's report ends the program with a status of its own, told apart from the program's.
        # new_delete_type_mismatch=0 as for the web engine's tests: Chromium inside libQt6WebEngineCore frees
        # objects through base classes whose sized delete differs, in its own destructors (a web view that
        # closes, such as the timeline editor's).
        env["ASAN_OPTIONS"] = ("halt_on_error=1:detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0:"
                               "new_delete_type_mismatch=0:exitcode=%d" % _SANITIZER_STATUS)
        env["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1"
        if suppressions:
            env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % suppressions
        # Further options for a look at a report by hand, e.g. fast_unwind_on_malloc=0 for whole stacks.
        extra = os.environ.get("KESTRUNE_JOURNEY_LSAN_OPTIONS")
        if extra:
            env["LSAN_OPTIONS"] = env.get("LSAN_OPTIONS", "") + ":" + extra
        # Variables of the caller's own passed on, for a look by hand (KESTRUNE_JOURNEY_PASS=LD_DEBUG,...).
        for name in filter(None, os.environ.get("KESTRUNE_JOURNEY_PASS", "").split(",")):
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    def _spawn(self, argv, log, env=None):
        with open(log, "ab") as out:
            p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                 env=env or self.env(), cwd=self.home, start_new_session=True,
                                 preexec_fn=_die_with_parent)
        self._processes.append(p)
        return p

    def _xvfb(self, width, height):
        read, write = os.pipe()
        log = open(os.path.join(self.out, "xvfb.log"), "wb")
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp",
             "-noreset"], pass_fds=(write,), stdout=log, stderr=log, start_new_session=True,
            preexec_fn=_die_with_parent)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            raise JourneyFailure("Xvfb did not start (see %s)" % os.path.join(self.out, "xvfb.log"))
        self.display = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.display

    def _accessibility_bus(self):
        log = os.path.join(self.out, "at-spi.log")
        # Its socket goes under the world's own folders, never the person's.
        world = dict(HOME=self.home, XDG_CACHE_HOME=self.cache, XDG_RUNTIME_DIR=self.runtime,
                     XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data, TMPDIR=self.tmp, DISPLAY=self.display)
        # Whatever the session bus starts on demand (a second bus launcher, asked for before this one has taken
        # its name) starts in the world too: with the person's environment it would put its socket in the
        # person's cache folder, where every journey running beside this one would put theirs.
        subprocess.run(["dbus-update-activation-environment"] + ["%s=%s" % kv for kv in world.items()],
                       check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, **world)
        self._atspi = self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], log, env=env)

        # The launcher's name is waited for without starting anything: asking the launcher itself for the
        # address before it has taken its name would have the session bus start another one.
        def launcher_named():
            out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                  "string:org.a11y.Bus"], capture_output=True, text=True)
            if self._atspi.poll() is not None:
                raise JourneyFailure("the accessibility bus launcher ended (see %s)" % log)
            return out.returncode == 0 and "boolean true" in out.stdout
        self.wait_for(launcher_named, "the accessibility bus launcher", timeout=60)

        # The bus launcher answers on the session bus once it runs, with the address of the accessibility bus;
        # that bus's own daemon may take longer to take connections, and whoever connects before it does (this
        # harness or the program) stays off the bus for good.
        def address():
            out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                  "org.a11y.Bus.GetAddress"], capture_output=True, text=True)
            found = re.search(r'string "([^"]+)"', out.stdout) if out.returncode == 0 else None
            return found.group(1) if found else None
        bus = self.wait_for(address, "the accessibility bus", timeout=60)
        if "path=" in bus and ("path=" + self.runtime + "/") not in bus:
            raise JourneyFailure("the accessibility bus is outside the journey's world: %s" % bus)
        self.wait_for(lambda: subprocess.run(
            ["dbus-send", "--bus=" + bus, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.ListNames"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0,
            "the accessibility bus to take connections", timeout=60)
        # The registry that programs join once, when they start: a program that asks before it answers may
        # wait past its call's time limit and stay out of the tree, so it is started and answering first.
        self.wait_for(lambda: subprocess.run(
            ["dbus-send", "--bus=" + bus, "--print-reply", "--dest=org.a11y.atspi.Registry",
             "/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Peer.Ping"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0,
            "the accessibility registry to answer", timeout=60)
        import pyatspi  # noqa: F401 (connects to the bus now that there is one)
        # A call into the program waits 0.8 s for its answer by default, and the sanitizer build's window thread,
        # on a loaded machine, can be busy longer than that (laying out a long page, loading a web view): the
        # call then fails though nothing is wrong. Calls wait as long as the journey's own waits allow.
        from gi.repository import Atspi
        Atspi.set_timeout(int(20000 * SLOW), int(60000 * SLOW))

    # Programs ---------------------------------------------------------------------------------------------

    def start_server(self, *args, model_script=None):
        """Starts the stand-in server on a free port; returns its address. `model_script` is the path of a
        script of the model service's turns that the relay replays."""
        argv = [os.environ["KESTRUNE_SERVER_PROGRAM"], "--port", "0", "--requests", self.server_requests]
        if model_script:
            argv += ["--model-script", model_script]
        self.server = self._spawn(argv + list(args), self.server_log)

        def address():
            with open(self.server_log, errors="replace") as f:
                m = re.search(r"^kestrune-server on (http://\S+)", f.read(), re.M)
            if self.server.poll() is not None:
                raise JourneyFailure("the stand-in server ended (see %s)" % self.server_log)
            return m.group(1) if m else None

        self.server_url = self.wait_for(address, "the stand-in server's address", timeout=60)
        return self.server_url

    def start_program(self, *args, server=True):
        """Starts kestrune (pointed at the stand-in server when one runs) and waits for its window in the
        accessibility tree."""
        argv = [os.environ["KESTRUNE_PROGRAM"]]
        if server and self.server_url:
            argv += ["-server", self.server_url]
        self.program = self._spawn(argv + list(args), self.program_log)
        try:
            self.window = self.wait_for(self._window, "the Kestro window in the accessibility tree", timeout=60)
        except JourneyFailure:
            # A program joins the accessibility registry once, as it starts; on a loaded machine that call can
            # time out and leave a working program out of the tree for good. It is started once more.
            self._check_program()
            print("journey: the program stayed out of the accessibility tree; starting it again", flush=True)
            self.program.terminate()
            try:
                self.program.wait(30)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
            self.program = self._spawn(argv + list(args), self.program_log)
            self.window = self.wait_for(self._window, "the Kestro window in the accessibility tree", timeout=90)
        self.focus_window()
        return self.window

    def adopt_program(self, log, timeout=90):
        """Takes as the journey's program the kestrune that another program started (the share program starts
        it when none runs), whose output went to `log`, and waits for its window. Of several such starts the one
        with a window is taken (the others hand over to it and end: `adopted` holds them all)."""
        program = os.path.realpath(os.environ["KESTRUNE_PROGRAM"])

        def look():
            own = {p.pid for p in self._processes}
            for entry in os.listdir("/proc"):
                if not entry.isdigit() or int(entry) in own:
                    continue
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        parent = int(f.read().rsplit(")", 1)[1].split()[1])
                    if parent == os.getpid() and os.path.realpath("/proc/%s/exe" % entry) == program:
                        adopted = _Adopted(int(entry))
                        self.adopted.append(adopted)
                        self._processes.append(adopted)
                except (OSError, IndexError, ValueError):
                    continue
            for adopted in self.adopted:
                if adopted.poll() is None:
                    self.program = adopted
                    try:
                        window = self._window()
                    except JourneyFailure:
                        window = None  # it ended meanwhile, as a start that hands over does
                    finally:
                        self.program = None
                    if window:
                        self.program = adopted
                        return window
            return None
        self.program_log = log
        try:
            self.window = self.wait_for(look, "the Kestro window of a kestrune started by another program",
                                        timeout=timeout * 2 / 3)
        except JourneyFailure:
            # As with a program the journey starts itself (start_program): the one that holds the instance may
            # have stayed out of the accessibility tree for good, its registration having timed out on a loaded
            # machine. It is ended and started once more with the arguments it was given.
            running = [a for a in self.adopted if a.poll() is None]
            print("journey: adopted kestrune processes %s; applications in the tree: %s" % (
                [(a.pid, a.returncode) for a in self.adopted], self._applications()), flush=True)
            if len(running) != 1:
                raise
            stray = running[0]
            try:
                with open("/proc/%d/cmdline" % stray.pid, "rb") as f:
                    argv = [a.decode() for a in f.read().split(b"\0") if a]
            except OSError:
                raise JourneyFailure("the kestrune started by another program ended (see %s)" % log)
            print("journey: the adopted program stayed out of the accessibility tree; starting it again",
                  flush=True)
            stray.terminate()
            try:
                stray.wait(30)
            except subprocess.TimeoutExpired:
                stray.kill()
                stray.wait()
            self.adopted.remove(stray)  # not one of the starts that handed over
            self.program = self._spawn([os.environ["KESTRUNE_PROGRAM"]] + argv[1:], log)
            self.restarted = True
            self.window = self.wait_for(self._window, "the Kestro window in the accessibility tree",
                                        timeout=timeout)
        self.focus_window()
        return self.window

    def focus_window(self, title="Kestro"):
        """Gives the program's window the keyboard focus (there is no window manager to do it on a click)."""
        def window_id():
            r = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.program.pid),
                                "--name", "^%s$" % re.escape(title)], capture_output=True, text=True,
                               env=dict(os.environ, DISPLAY=self.display), timeout=10)
            ids = r.stdout.split()
            return ids[0] if ids else None
        wid = self.wait_for(window_id, "the X window %r" % title, timeout=30)
        self._xdotool("windowfocus", "--sync", wid)

    def _applications(self):
        """The names and process ids of the applications in the accessibility tree, for a failure's report."""
        import pyatspi
        found = []
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(i)
                found.append((app.name, app.get_process_id()))
            except Exception as e:
                found.append(("?", str(e)[:80]))
        return found

    def _application(self):
        import pyatspi
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.program.pid:
                    return app
            except Exception:
                continue
        return None

    def _window(self):
        self._check_program()
        app = self._application()
        if app is None:
            return None
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.getRoleName() in ("frame", "window", "dialog"):
                try:
                    if Control(w).has("showing"):
                        return Control(w)
                except Exception:
                    continue
        return None

    def _check_program(self):
        if self.program is not None and self.program.poll() is not None:
            raise JourneyFailure("kestrune ended with status %s (see %s)" % (self.program.returncode,
                                                                             self.program_log))

    def quit(self, timeout=60):
        """Ends the program as a person does (its Quit shortcut) and waits for it; its exit status must be
        0 and its error output free of sanitizer reports."""
        if self.program is None or self.program.poll() is not None:
            return
        self.key("ctrl+q")
        asked = time.monotonic()
        try:
            self.program.wait(timeout * SLOW)
        except subprocess.TimeoutExpired:
            stacks = self._save_stacks()
            raise JourneyFailure("kestrune did not end within %d s of Ctrl+Q%s" % (
                timeout * SLOW, " (its threads: %s)" % stacks if stacks else ""))
        print("journey: kestrune ended %.1f s after Ctrl+Q" % (time.monotonic() - asked), flush=True)
        self._check_sanitizers()
        if self.program.returncode not in (0, _SANITIZER_STATUS):
            raise JourneyFailure("kestrune ended with status %d (see %s)" % (self.program.returncode,
                                                                             self.program_log))

    def _save_stacks(self):
        """Where each thread of a program that does not end is waiting, into the journey's folder (when gdb is
        there to ask); returns the file's path."""
        gdb = shutil.which("gdb")
        if gdb is None or self.program is None or self.program.poll() is not None:
            return None
        path = os.path.join(self.out, "stacks.txt")
        try:
            with open(path, "w") as f:
                # What the kernel says of each thread first: a program that is ending may be past gdb's reach.
                tasks = "/proc/%d/task" % self.program.pid
                for tid in sorted(os.listdir(tasks), key=int):
                    for what in ("stat", "wchan", "stack"):
                        try:
                            with open(os.path.join(tasks, tid, what), errors="replace") as t:
                                f.write("%s %s: %s\n" % (tid, what, t.read().strip()))
                        except OSError:
                            pass
                f.flush()
                subprocess.run([gdb, "-p", str(self.program.pid), "-batch", "-nx", "-ex", "set pagination off",
                                "-ex", "thread apply all bt 30"], stdout=f, stderr=subprocess.STDOUT, timeout=120)
        except (OSError, subprocess.TimeoutExpired):
            return None
        return path

    def _check_sanitizers(self):
        with open(self.program_log, errors="replace") as f:
            log = f.read()
        problem = sanitizer_problem(log)
        if problem:
            raise JourneyFailure("%s (see %s)" % (problem, self.program_log))

    # Finding ----------------------------------------------------------------------------------------------

    def _walk(self, root, visit, depth=0):
        if root is None or depth > 60:
            return
        try:
            count = root.childCount
        except Exception:
            return
        visit(root)
        for i in range(count):
            try:
                child = root.getChildAtIndex(i)
            except Exception:
                continue
            self._walk(child, visit, depth + 1)

    def find_all(self, role=None, name=None, showing=True, within=None):
        """Every control of the role whose name is `name` (a string for the whole name, a compiled pattern to
        search in it), among those on screen unless showing=False."""
        self._check_program()
        roots = [within.accessible] if within else []
        if not roots:
            app = self._application()
            roots = [app.getChildAtIndex(i) for i in range(app.childCount)] if app else []
        found = []

        def visit(a):
            try:
                if role is not None and a.getRoleName() != role:
                    return
                if not _matches(name, a.name):
                    return
                c = Control(a)
                if showing and not c.has("showing"):
                    return
                found.append(c)
            except Exception:
                pass

        for r in roots:
            self._walk(r, visit)
        return found

    @staticmethod
    def pattern(regex):
        """A name pattern for find and find_all (searched in the name) rather than the whole name."""
        return re.compile(regex)

    def find(self, role, name=None, timeout=30, within=None):
        """The one control of the role and name, waiting for it to show."""
        def one():
            found = self.find_all(role, name, within=within)
            return found[0] if found else None
        return self.wait_for(one, "a %s named %r" % (role, name), timeout=timeout)

    # The roles of what a person can press, type into, move or watch progress on.
    CONTROL_ROLES = {"push button", "toggle button", "check box", "radio button", "page tab", "text",
                     "password text", "combo box", "slider", "spin button", "menu item", "link", "progress bar"}

    def check_names(self, where, timeout=10):
        """Fails when a control on screen keeps no name a screen reader could say (one that is still being
        made gets its name a moment later)."""
        last = []

        def named():
            last[:] = [(c.role, c.extents()) for c in self.find_all()
                       if c.role in self.CONTROL_ROLES and not c.name.strip()]
            return not last
        try:
            self.wait_for(named, "names", timeout=timeout)
        except JourneyFailure:
            raise JourneyFailure("%s: controls without a name: %r" % (where, last))

    def texts(self):
        """Every name and text on screen, in tree order: what a person reads."""
        out = []
        for c in self.find_all():
            for t in (c.name, c.text if c.role in ("label", "static", "text", "paragraph") else ""):
                if t and t not in out[-1:]:
                    out.append(t)
        return out

    def wait_for_text(self, pattern, timeout=30):
        """Waits until some name or text on screen contains the words (or matches the compiled pattern)."""
        rx = pattern if isinstance(pattern, re.Pattern) else re.compile(re.escape(pattern))

        def seen():
            for t in self.texts():
                if rx.search(t):
                    return t
            return None
        return self.wait_for(seen, "the text %r on screen" % rx.pattern, timeout=timeout)

    def dump(self, path=None):
        """The tree as indented lines (role, name, states), into the journey's folder: for writing a journey."""
        lines = []
        app = self._application()

        def walk(a, depth):
            if a is None or depth > 60:
                return
            try:
                c = Control(a)
                lines.append("%s%s %r %s" % ("  " * depth, c.role, c.name, ",".join(
                    s for s in c.states if s in ("focused", "checked", "enabled", "showing", "selected"))))
                for i in range(a.childCount):
                    walk(a.getChildAtIndex(i), depth + 1)
            except Exception:
                pass
        walk(app, 0)
        path = path or os.path.join(self.out, "tree.txt")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    # Common ways through -----------------------------------------------------------------------------------

    def sign_in(self, email="ana@example.com", password="six-or-more"):
        """Signs in by email and skips the first run, as a person in a hurry does: the home screen shows."""
        self.fill(self.find("text", "Email"), email)
        self.fill(self.find("password text"), password)
        self.key("Return")

        def home():
            if self.find_all("push button", "New video"):
                return True
            # The name's Skip, then the story's; a stage that fades out takes its Skip with it.
            skips = [c for c in self.find_all("push button", "Skip") if c.has("enabled")]
            if skips:
                try:
                    self.click(skips[0])
                except JourneyFailure:
                    pass
            return False
        self.wait_for(home, "the home screen after signing in", timeout=120)

    # Acting -----------------------------------------------------------------------------------------------

    def _xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True, env=dict(os.environ,
                                                                                   DISPLAY=self.display))

    def click(self, control, button=1, holding=None):
        """A real click at the middle of the control (waits until it is enabled), with the key `holding` held
        down ("ctrl", "shift") when given."""
        self.wait_for(lambda: control.has("enabled") or None, "%r to be enabled" % (control,), timeout=30)
        # Where it is once it stays put: a control that a layout or an animation still moves gets the click
        # where it ends up.
        seen = []

        def settled():
            e = control.extents()
            seen.append(e)
            on_screen = e[2] > 0 and e[3] > 0 and (e[0] > 0 or e[1] > 0)
            return on_screen and len(seen) >= 2 and seen[-2] == e and control.has("showing")
        self.wait_for(settled, "%r to be on screen and still" % (control,), timeout=20)
        # The middle of where it settled: asking again could meet a slow moment with nothing to retry it.
        x, y = seen[-1][0] + seen[-1][2] // 2, seen[-1][1] + seen[-1][3] // 2
        self._xdotool("mousemove", "--sync", x, y)
        if holding:
            self._xdotool("keydown", holding)
        try:
            self._xdotool("click", button)
        finally:
            if holding:
                self._xdotool("keyup", holding)

    def choose(self, name, timeout=30):
        """Clicks the item `name` of the menu that is open. A loaded machine can lose the click while the menu
        is still opening (the menu stays open with the pointer on the item): it is clicked again until the menu
        has closed."""
        self.click(self.find("menu item", name, timeout=timeout))

        def closed():
            return not self.find_all("menu item", name)
        for _ in range(3):
            try:
                self.wait_for(closed, "the menu to close after choosing %r" % name, timeout=8)
                return
            except JourneyFailure:
                items = self.find_all("menu item", name)
                if not items:
                    return
                try:
                    self.click(items[0])
                except JourneyFailure:
                    pass  # closed meanwhile
        self.wait_for(closed, "the menu to close after choosing %r" % name, timeout=8)

    def open_explore(self, timeout=60):
        """Opens Explore from the sidebar's entry and waits for its section chips. A loaded machine can lose the
        click while the window still settles (the entry stays unselected under the pointer): it is clicked again
        until the page shows."""
        def entry():
            found = [c for c in self.find_all(None, "Explore") if "menu" not in c.role]
            return found[0] if found else None

        def chips():
            return self.find_all("push button", "Skills") or None

        def back():
            found = self.find_all("push button", "All videos")
            return found[0] if found else None
        for _ in range(3):
            target = self.wait_for(lambda: entry() or back(), "the sidebar's Explore entry", timeout=timeout)
            if target.name == "All videos":
                # The sidebar moved under the pointer as it was clicked (a row above the entry came or went),
                # and the click opened the video listed below the entry: back to the home pages first.
                print("journey: a click meant for Explore opened a video; going back", flush=True)
                self.click(target)
                continue
            self.click(target)
            try:
                self.wait_for(chips, "Explore's section chips", timeout=15)
                return
            except JourneyFailure:
                pass
        self.wait_for(chips, "Explore's section chips", timeout=15)

    def drag(self, start, end, steps=12):
        """A real drag with the left button from one point of the screen to another, in small moves."""
        self._xdotool("mousemove", "--sync", start[0], start[1])
        self._xdotool("mousedown", 1)
        for i in range(1, steps + 1):
            x = round(start[0] + (end[0] - start[0]) * i / steps)
            y = round(start[1] + (end[1] - start[1]) * i / steps)
            self._xdotool("mousemove", "--sync", x, y)
            time.sleep(0.03)
        self._xdotool("mouseup", 1)

    def type(self, text):
        """Types the text as key presses into the focused control."""
        self._xdotool("type", "--delay", "20", text)

    def key(self, *keys):
        """Presses keys by their X names: "Return", "Tab", "ctrl+q"."""
        self._xdotool("key", *keys)

    def focused(self):
        """The control that has the keyboard focus, or None."""
        found = [c for c in self.find_all() if c.has("focused")]
        return found[-1] if found else None

    def tab_to(self, wanted, what, limit=20):
        """Presses Tab until `wanted(control)` holds for the focused control and returns that control; each
        press waits until the focus has moved, so a slow answer is never taken for the next stop."""
        def where():
            c = self.focused()
            return (c.role, c.name, c.extents()) if c else None
        for _ in range(limit):
            before = where()
            self.key("Tab")
            try:
                self.wait_for(lambda: where() != before, "the focus to move from %r" % (before,), timeout=5)
            except JourneyFailure:
                pass  # one stop only, or a control that keeps the focus: the check below says
            c = self.focused()
            if c is not None and wanted(c):
                return c
        raise JourneyFailure("Tab never reached %s" % what)

    def fill(self, control, text):
        """Clicks into a field, selects what is in it, and types the text; a field that does not then hold the
        text (a key lost on a loaded machine) is typed into once more. A password field's text cannot be read."""
        self.click(control)
        self.wait_for(lambda: control.has("focused") or None, "%r to take the focus" % (control,), timeout=10)
        for attempt in range(2):
            self.key("ctrl+a")
            self.type(text)
            if control.role == "password text":
                return
            try:
                self.wait_for(lambda: control.text == text, "%r to hold %r" % (control, text), timeout=5)
                return
            except JourneyFailure:
                if attempt == 1:
                    raise JourneyFailure("%r holds %r after typing %r" % (control, control.text, text))

    # Waiting ----------------------------------------------------------------------------------------------

    def wait_for(self, condition, what, timeout=30):
        """Polls the condition until it gives a true value (returned), or fails with `what` after the time
        limit (multiplied by KESTRUNE_JOURNEY_SLOW)."""
        deadline = time.monotonic() + timeout * SLOW
        pause = 0.05
        last = None
        while True:
            try:
                value = condition()
                if value:
                    return value
            except JourneyFailure:
                raise
            except Exception as e:  # a tree that changes under the walk; tried again
                last = e
            if time.monotonic() > deadline:
                raise JourneyFailure("waited %.0f s for %s%s" % (timeout * SLOW, what,
                                                                  " (last error: %r)" % last if last else ""))
            time.sleep(pause)
            pause = min(pause * 1.5, 0.5)

    # Disk and server --------------------------------------------------------------------------------------

    def read_json(self, path):
        with open(path) as f:
            return json.load(f)

    def write_json(self, path, value):
        """Writes a JSON file whole, the way an outside tool replaces one (a new file moved into place)."""
        tmp = path + ".tmp-journey"
        with open(tmp, "w") as f:
            json.dump(value, f, indent=2)
        os.replace(tmp, path)

    def ffprobe(self, path):
        """ffprobe's description of a movie: {"format": ..., "streams": [...]}."""
        out = subprocess.run(["ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                              path], check=True, capture_output=True, text=True).stdout
        return json.loads(out)

    def received(self, path=None):
        """What the stand-in server received, oldest first: {"method", "path", "query", "tool", "arguments",
        "body"} (secrets in bodies masked), only those to `path` when given."""
        try:
            with open(self.server_requests) as f:
                rows = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [r for r in rows if path is None or r.get("path") == path]

    # Ending -----------------------------------------------------------------------------------------------

    def screenshot(self, path=None):
        path = path or os.path.join(self.out, "screenshot.png")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-i", self.display, "-frames:v", "1", path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        return path

    def __enter__(self):
        return self

    def __exit__(self, kind, error, tb):
        failed = kind is not None
        if not failed:
            try:
                self.quit()
            except JourneyFailure:
                failed = True
                kind, error, tb = sys.exc_info()
        if failed:
            traceback.print_exception(kind, error, tb)
            print("journey %s FAILED after %.0f s" % (self.name, time.monotonic() - self._started))
            try:
                print("screenshot: %s" % self.screenshot())
                print("tree: %s" % self.dump())
            except Exception as e:
                print("(no screenshot or tree: %r)" % e)
            # Where the program's threads were when the journey gave up on it (one that stopped answering says
            # why here); a quit that timed out has written them already.
            if not os.path.exists(os.path.join(self.out, "stacks.txt")):
                stacks = self._save_stacks()
                if stacks:
                    print("stacks: %s" % stacks)
        if self.program is not None and self.program.poll() is None:
            self.program.terminate()
            try:
                self.program.wait(30)
            except subprocess.TimeoutExpired:
                self.program.kill()
        for p in reversed(self._processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        self.xvfb.terminate()
        self.xvfb.wait(10)
        shutil.rmtree(self.runtime, ignore_errors=True)  # its sockets are of no use once the journey ends
        if failed:
            for log in (self.program_log, self.server_log, self.server_requests):
                if os.path.exists(log):
                    print("log: %s" % log)
            sys.stdout.flush()
            os._exit(1)
        shutil.rmtree(self.world, ignore_errors=True)
        print("journey %s passed in %.0f s" % (self.name, time.monotonic() - self._started))
        return False
