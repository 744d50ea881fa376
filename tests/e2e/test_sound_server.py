"""Against a real sound server: PulseAudio run as an ordinary process in a
private runtime directory, its only sink a pipe that the test reads at the
pace of real time. No audio driver is forced, so SDL finds the server the
way it would on a desktop."""
import array
import fcntl
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time
import unittest

import test_clock
from harness import FRAME, RATE, ROOM, WINDOWS, ScreenTest, first_sound, float_wav, sound_server_env, wait_until


# The longest drop set aside under Wine: a few of its audio periods.
WINE_SLIP = RATE // 20 if WINDOWS else 0


def follow(test, played, music, close=1e-3, start=0, skippable=0):
    """Follows played, stereo frames, through music looped from frame start.
    The server may scale or convert samples slightly; a wrong sample departs
    from the music far past close. Returns how many frames of the loop were
    played, the stretches played twice and the stretches skipped, each as
    (frame where it happened, frames long). Fails at a stretch the music
    does not hold, or at a jump forward past what was played (music
    skipped) unless it is shorter than skippable."""
    length, frames = len(music) // 2, len(played) // 2

    def matches(at, position, count):
        return all(abs(played[2 * (at + j) + c] - music[2 * ((position + j) % length) + c]) < close
                   for j in range(count) for c in (0, 1))

    position = reached = start  # frames of the loop: next expected, furthest played
    replays, skips = [], []
    at = 0
    while at < frames:
        if matches(at, position, 1):
            at += 1
            position += 1
            reached = max(reached, position)
            continue
        if frames - at < 16:
            break  # too short a tail to place in the music
        offset = next((q for q in range(length) if matches(at, q, 16)), None)
        if offset is None:
            test.fail(f"{at / RATE:.3f} s after it entered the sound is not the music")
        # A replay goes back over what was played, less than half a copy;
        # anything else is a skip.
        back = (reached - offset) % length
        if back >= length // 2 or back > reached:
            if length - back >= skippable:
                test.fail(f"{at / RATE:.3f} s after it entered the music skips {(length - back) / RATE:.3f} s")
            skips.append((at, length - back))
            position = reached = reached + length - back
            continue
        position = reached - back
        if back:
            replays.append((at, back))
    return reached, replays, skips


def wine_slips(replays, skips):
    """Prints what Wine's audio path replayed or dropped, for the log."""
    for what, stretches in (("played twice", replays), ("skipped", skips)):
        if stretches:
            print(f"{what}: {', '.join(f'{n / RATE:.3f} s at {at / RATE:.3f} s' for at, n in stretches)}")


def place(played, at, music, close=1e-3, count=16):
    """The frame of music that the count frames of played from frame at
    are, or None."""
    length = len(music) // 2
    for q in range(length):
        if all(abs(played[2 * (at + j) + c] - music[2 * ((q + j) % length) + c]) < close
               for j in range(count) for c in (0, 1)):
            return q
    return None


def sound_after(recorded, arrivals, start_byte=0):
    """The first stereo frame at or after start_byte with sound in it, and
    when the reader had it; (None, None) while there is none."""
    samples = array.array("f", bytes(recorded[start_byte:len(recorded) // FRAME * FRAME]))
    loud = next((i for i, v in enumerate(samples) if abs(v) > 1e-4), None)
    if loud is None:
        return None, None
    frame = start_byte // FRAME + loud // 2
    end = (frame + 1) * FRAME
    return frame, next(t for t, length in list(arrivals) if length >= end)


def sounding_frames(recorded, start):
    """How many stereo frames from frame start on are not silence."""
    frames = array.array("d", bytes(recorded[start * FRAME:len(recorded) // FRAME * FRAME]))
    return len(frames) - frames.count(0.0)  # a frame of two float zeros is a double zero


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    except (OSError, StopIteration):
        return None


# The card's hardware buffer (the pipe's, in bytes: two pages), how many
# frames it takes at a time (2 ms), and how far behind its pace it may fall
# waiting for the server before it counts the wait as silence played. The
# server here has no real-time priority, and on a busy machine it is now
# and then held up for a few hundred milliseconds: a card's clock does not
# stop meanwhile, and the server writes what is due the moment it runs
# again (on a desktop the card's deeper ring covers such a wait).
CARD_PIPE = 8192
CARD_CHUNK = RATE // 500
CARD_SLACK = RATE // 2


class Card:
    """What a card has played: every byte taken from the pipe, where the
    music entered, and how much of what followed was silence the server
    filled in (whole chunks of it) while SDL's thread was late."""

    def __init__(self, pace=1.0):
        self.recorded = bytearray()
        self.first = None
        self.silent = 0
        self.done = threading.Event()
        self.pace = pace
        # When the card's pace last started and how many frames it had
        # taken then; None until it takes its first chunk. One tuple, so
        # another thread never reads half of a restart.
        self.paced = None

    def behind(self):
        """How far, in seconds, what the card has taken is behind what it
        has played by its pace: the chunks due from a server (or a reader)
        held up, still to come. What plays meanwhile is not yet known: the
        last frames taken are where the card was, not where it is."""
        paced = self.paced
        if paced is None:
            return 0.0
        start, base = paced
        due = base + (time.monotonic() - start) * RATE * self.pace
        return max(0.0, due - len(self.recorded) // FRAME) / (RATE * self.pace)

    def take(self, chunk):
        if self.first is None:
            samples = array.array("f", chunk)
            loud = next((i for i, v in enumerate(samples) if abs(v) > 1e-4), None)
            if loud is not None:
                self.first = len(self.recorded) + loud // 2 * FRAME
        elif chunk.count(0) == len(chunk):
            self.silent += len(chunk)
        self.recorded.extend(chunk)


class CardRun(test_clock.Run):
    """The clock test's run, its music played by the server to a card
    draining the pipe at its own pace. The music played is what the card
    took since the music entered, less the silence the server filled in:
    the program cannot see that silence, and its music plays that much
    later (a scheduling hiccup of this machine, not a device's pace)."""

    def __init__(self, test, wav, pace, card, env):
        self.card = card
        self.env = env
        # The device buffer the program asks for, and the card's chunk:
        # what it has taken runs up to a chunk behind what it plays.
        self.buffer = (int(env["SDL_AUDIO_DEVICE_SAMPLE_FRAMES"]) + CARD_CHUNK) / RATE
        super().__init__(test, wav, None)
        self.name = f"a card at {pace} of its rate"

    def device_env(self, test, timescale):
        return self.env

    def wait_for_sound(self):
        wait_until(lambda: self.card.first is not None, ROOM, "the music at the card")
        return self.card.first

    def played(self):
        return (len(self.card.recorded) - self.first - self.card.silent) / FRAME / RATE


class PrivateServer(ScreenTest):
    """A sound server of the test's own, and ways to drain its sink."""

    def setUp(self):
        super().setUp()
        self.runtime = tempfile.mkdtemp(prefix="kettlemoor-pulse-")
        self.addCleanup(shutil.rmtree, self.runtime, True)
        # The software renderer keeps both cores of a small machine busy, and
        # SDL's audio thread is then sometimes late enough for the server to
        # play a few milliseconds of silence. One rasterizer thread and a
        # device buffer of 4096 frames (85 ms) leave room for the audio.
        self.env = dict(sound_server_env(self.runtime), SDL_AUDIO_DRIVER=None,
                        SDL_AUDIO_DEVICE_SAMPLE_FRAMES="4096", LP_NUM_THREADS="1")
        self.server_env = sound_server_env(self.runtime, os.environ)
        self.fifo = os.path.join(self.runtime, "sink.fifo")
        self.start_server()
        self.wav = os.path.join(self.runtime, "loop.wav")
        self.data = array.array("f", float_wav(self.wav, 1.25, noise=True))

    def start_server(self):
        self.server = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
             "-L", "module-native-protocol-unix",
             "-L", f"module-pipe-sink file={self.fifo} sink_name=kettle format=float32le rate={RATE} channels=2",
             "--log-target=stderr", "--log-level=error"],
            env=self.server_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, self.server)
        socket = os.path.join(self.runtime, "pulse", "native")
        wait_until(lambda: os.path.exists(socket) and self.pactl("info", check=False).returncode == 0,
                   ROOM, "the sound server")

    def pactl(self, *args, check=True):
        return subprocess.run(["pactl", *args], env=self.server_env, capture_output=True, check=check)

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
            process.wait()

    def record(self, fifo=None):
        """Starts draining a sink's pipe no faster than the sink would play
        to a sound card; returns the bytearray it fills, the arrivals
        (time.monotonic(), length after the read) and the event that stops
        it. Every sample the server plays is there, in order: a pipe loses
        nothing. When no server writes, the pace starts again with the next
        one, so a restarted server is not let run ahead."""
        recorded = bytearray()
        arrivals = []
        done = threading.Event()
        fifo = fifo or self.fifo
        wait_until(lambda: os.path.exists(fifo), ROOM, "the sink's pipe")
        pipe = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, pipe)

        def drain():
            start, base = time.monotonic(), 0
            while not done.is_set():
                due = base + (time.monotonic() - start + 0.05) * RATE * FRAME
                if len(recorded) < due:
                    try:
                        chunk = os.read(pipe, min(65536, int(due - len(recorded)) // FRAME * FRAME + FRAME))
                    except BlockingIOError:
                        chunk = None
                    if chunk:
                        recorded.extend(chunk)
                        arrivals.append((time.monotonic(), len(recorded)))
                        continue
                    if chunk == b"":  # no server writes: pace afresh when one does
                        start, base = time.monotonic(), len(recorded)
                time.sleep(0.002)

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        # Stopped and joined before its pipe closes (cleanups run last
        # first), as the card's reader is.
        self.addCleanup(reader.join)
        self.addCleanup(done.set)
        return recorded, arrivals, done

    def play_like_a_card(self, pace):
        """Drains the sink's pipe as a sound card plays: a few frames at a
        time, exactly at pace times the sink's rate, never ahead. The
        pipe's own buffer is cut to two pages (1024 frames, 21 ms), about
        what a card's hardware holds past what it plays; left at 64 KiB the
        server would keep 170 ms more in it, which no card does. When the
        server was held up the card takes what is due as soon as it comes;
        held up longer than CARD_SLACK, the card resumes its pace from
        there, as a card that played silence would."""
        card = Card(pace)
        wait_until(lambda: os.path.exists(self.fifo), ROOM, "the sink's pipe")
        pipe = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, pipe)
        # Nothing plays yet, so the pipe is empty and takes the new size.
        fcntl.fcntl(pipe, fcntl.F_SETPIPE_SZ, CARD_PIPE)

        def drain():
            recorded = card.recorded
            while not card.done.is_set():
                now = time.monotonic()
                taken = len(recorded) // FRAME
                if card.paced is None:
                    due = taken + CARD_CHUNK
                else:
                    start, base = card.paced
                    due = base + int((now - start) * RATE * pace)
                if taken + CARD_CHUNK > due:
                    time.sleep((taken + CARD_CHUNK - due) / (RATE * pace))
                    continue
                try:
                    chunk = os.read(pipe, CARD_CHUNK * FRAME)
                except BlockingIOError:
                    chunk = b""
                if chunk:
                    if card.paced is None:
                        card.paced = (now, taken)
                    card.take(chunk)
                elif card.paced is not None and due - taken > CARD_SLACK:
                    card.paced = (now, taken)
                else:
                    time.sleep(0.0005)

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        # Cleanups run last first: the reader stops before its pipe closes,
        # or a failed test leaves it reading a closed descriptor, or one
        # the next test has opened under the same number.
        self.addCleanup(reader.join)
        self.addCleanup(card.done.set)
        return card



class SoundServer(PrivateServer):
    def assert_picture_keeps_to_a_card(self, pace):
        """The picture holds to what a card playing at pace has played, as
        the disk-driver clock test holds it to the disk driver, and the
        music loops whole meanwhile."""
        if WINDOWS:
            self.skipTest("under Wine a run sometimes gathers too few whole frames for 30 s of music in time "
                          "(where it did, the picture held 25 ms ahead of the card)")
        card = self.play_like_a_card(pace)
        run = CardRun(self, self.wav, pace, card, self.env)
        self.assertEqual(test_clock.sample_music(run), [0])
        card.done.set()
        print(f"the server filled in {card.silent / FRAME / RATE * 1000:.0f} ms of silence after the entry")
        test_clock.assert_keeps_to_the_music(self, run)
        self.assert_latency_judged(run)
        self.assert_loops_whole(card.recorded)

    def assert_latency_judged(self, run):
        """Most readings lie within half a device buffer of what the card
        played. The bound allows a frame and a buffer either way, which a
        picture a whole buffer off the sound keeps to: one that takes the
        server's latency as nothing, or as two buffers. How late a frame
        showed and how late this process looked only leave the picture
        behind, so they are allowed behind only."""
        half = run.buffer / 2
        gaps = [picture - played for picture, played, *_ in run.samples]
        excused = [gap + before + late for gap, (_, _, _, before, late) in zip(gaps, run.samples)]
        print(f"median gap {statistics.median(gaps) * 1000:.0f} ms, "
              f"{statistics.median(excused) * 1000:.0f} ms with late frames and looks allowed")
        self.assertLess(statistics.median(gaps), half, "the picture runs ahead of the card")
        self.assertGreater(statistics.median(excused), -half, "the picture runs behind the card")

    def test_the_picture_keeps_to_a_card_3_percent_fast(self):
        self.assert_picture_keeps_to_a_card(1.03)

    def test_the_picture_keeps_to_a_card_3_percent_slow(self):
        self.assert_picture_keeps_to_a_card(0.97)

    def test_music_reaches_the_server_and_loops_without_a_gap(self):
        recorded, _, recording = self.record()
        app = self.start(assets={"music.wav": self.wav}, env=self.env)
        app.wait_output(rb"Time : 6\|FPS : \d+\r\n")
        app.wait_output(rb"Time : 12\|")
        recording.set()
        app.close_request()
        self.assertEqual(app.wait(), 0)

        self.assert_loops_whole(recorded)

    def assert_loops_whole(self, recorded):
        """From its entry on, what the sink played is the music looped whole
        across at least three joins."""
        played = array.array("f", bytes(recorded[:len(recorded) // FRAME * FRAME]))
        entered = played[first_sound(played, 2, silent=1e-4):]
        # On a small machine whose cores the software renderer keeps busy,
        # SDL's audio thread is sometimes late and the server fills in a few
        # milliseconds of silence. That is the scheduler, not the program
        # (the disk-driver test holds the program to every byte), so silent
        # frames are set aside: every sample must still arrive, in order.
        music = array.array("f")
        silent = 0
        for i in range(0, len(entered), 2):
            if entered[i] == 0.0 and entered[i + 1] == 0.0:
                silent += 1
            else:
                music.extend(entered[i:i + 2])
        self.assertLess(silent / RATE, 0.5, f"{silent / RATE * 1000:.0f} ms of the music was silence")
        # Wine's audio path, starved of CPU, sometimes plays a stretch it has
        # already played once more, or drops a few milliseconds. The program
        # only ever appends whole copies, and the disk-driver test holds the
        # Windows build to every byte, so under Wine these are set aside
        # (and listed); on Linux nothing may be replayed or skipped.
        reached, replays, skips = follow(self, music, self.data, skippable=WINE_SLIP)
        self.assertGreaterEqual(reached, 4 * len(self.data) // 2, "at least three joins")
        wine_slips(replays, skips)
        self.assertTrue(WINDOWS or not replays, f"stretches played twice (frames at, frames long): {replays}")

    def test_losing_the_server_does_not_stop_the_picture(self):
        """While no server runs the show goes on: a report every second,
        memory flat while the music keeps trying to get back, and a close
        request ends it at once."""
        app = self.start(assets={"music.wav": self.wav}, env=self.env)
        app.wait_output(rb"Time : 7\|FPS : \d+\r\n")
        self.server.kill()
        self.server.wait()
        app.wait_output(rb"Time : 10\|FPS : \d+\r\n")
        before = rss_kib(app.process.pid)
        app.wait_output(rb"Time : 20\|FPS : \d+\r\n")
        after = rss_kib(app.process.pid)
        app.close_request()
        self.assertLess(app.wait_window_gone(), 1.0)
        self.assertEqual(app.wait(), 0)
        self.assertRegex(app.output, rb"Time : 8\|FPS : [1-9]\d*\r\n" + b"".join(
            rb"Time : %d\|FPS : [1-9]\d*\r\n" % n for n in range(9, 21)))
        # A sanitizer holds freed memory back for a while, so only a plain
        # build shows whether the retries keep any.
        if before is not None and after is not None and not os.environ.get("KETTLEMOOR_PRELOAD"):
            self.assertLess(after - before, 2048, f"resident memory grew from {before} to {after} KiB")

    def test_escape_ends_the_show_while_the_music_is_away(self):
        app = self.start(assets={"music.wav": self.wav}, env=self.env)
        app.wait_output(rb"Time : 7\|FPS : \d+\r\n")
        self.server.kill()
        self.server.wait()
        app.wait_output(rb"Time : 9\|FPS : \d+\r\n")
        self.screen.key("key", "Escape")
        self.assertLess(app.wait_window_gone(), 1.0)
        self.assertEqual(app.wait(), 0)

    def test_a_server_that_stops_answering_holds_up_neither_picture_nor_music(self):
        """A server that stops answering (stopped, not gone) says nothing:
        the stream stops draining, and opening a device waits on it. The
        reports go on meanwhile, and the music is back once it answers."""
        recorded, arrivals, _ = self.record()
        app = self.start(assets={"music.wav": self.wav}, env=self.env)
        app.wait_output(rb"Time : 8\|FPS : \d+\r\n")
        self.server.send_signal(signal.SIGSTOP)
        self.addCleanup(self.server.send_signal, signal.SIGCONT)
        app.wait_output(rb"Time : 14\|FPS : \d+\r\n")
        self.server.send_signal(signal.SIGCONT)
        # What the server held when it stopped comes out first; music 3 s on
        # is music the program still sends.
        time.sleep(3)
        mark = len(recorded) // FRAME * FRAME
        wait_until(lambda: sound_after(recorded, arrivals, mark)[0], 2, "the music after the server answers again")
        app.close_request()
        self.assertEqual(app.wait(), 0)
        self.assertRegex(app.output, rb"Time : 8\|FPS : [1-9]\d*\r\n" + b"".join(
            rb"Time : %d\|FPS : [1-9]\d*\r\n" % n for n in range(9, 15)))

    def test_close_while_a_device_is_being_opened(self):
        """A close request ends the show at once even while opening a device
        waits on a server that does not answer."""
        if WINDOWS:
            self.skipTest("Wine faults on the way out while its PulseAudio connection waits on a stopped server, "
                          "whether or not the program is opening a device (closed 1 s after the stop, too)")
        app = self.start(assets={"music.wav": self.wav}, env=self.env)
        app.wait_output(rb"Time : 8\|FPS : \d+\r\n")
        self.server.send_signal(signal.SIGSTOP)
        self.addCleanup(self.server.send_signal, signal.SIGCONT)
        # The stream stops draining, and 2 s later the program tries anew.
        app.wait_output(rb"Time : 12\|FPS : \d+\r\n")
        app.close_request()
        self.assertLess(app.wait_window_gone(), 1.0)
        self.assertEqual(app.wait(), 0)

    def add_sink(self, name):
        fifo = os.path.join(self.runtime, f"{name}.fifo")
        self.pactl("load-module", "module-pipe-sink", f"file={fifo}", f"sink_name={name}",
                   "format=float32le", f"rate={RATE}", "channels=2")
        self.pactl("set-default-sink", "kettle")
        return fifo

    def assert_music_moves(self, change):
        """The music, playing on the default sink, is on the other sink
        within 2 s of change() and no longer on the first."""
        other = self.add_sink("other")
        first, first_arrivals, _ = self.record()
        second, second_arrivals, _ = self.record(other)
        app = self.start(assets={"music.wav": self.wav}, env=self.env)
        app.wait_output(rb"Time : 8\|FPS : \d+\r\n")
        self.assertIsNotNone(sound_after(first, first_arrivals)[0], "the music never reached the default sink")
        self.assertIsNone(sound_after(second, second_arrivals)[0], "the music played on the other sink")
        changed = time.monotonic()
        change()
        _, moved = wait_until(lambda: sound_after(second, second_arrivals)[1] and sound_after(second, second_arrivals),
                              ROOM, "the music on the other sink")
        self.assertLess(moved - changed, 2.0)
        time.sleep(1.5)
        # What the first sink's pipe still held when the music moved is
        # allowed to come out.
        settled = next((length for t, length in list(first_arrivals) if t > moved + 0.5), None)
        if settled is not None:
            self.assertIsNone(sound_after(first, first_arrivals, settled // FRAME * FRAME)[0],
                              "the music still plays on the first sink")
        app.close_request()
        self.assertEqual(app.wait(), 0)

    def test_music_follows_a_new_default_sink(self):
        self.assert_music_moves(lambda: self.pactl("set-default-sink", "other"))

    def test_music_moves_off_a_sink_that_goes_away(self):
        def unload():
            modules = self.pactl("list", "short", "modules").stdout.decode()
            index = next(line.split()[0] for line in modules.splitlines() if "sink_name=kettle" in line)
            self.pactl("unload-module", index)
        self.assert_music_moves(unload)

    def test_music_comes_back_with_the_server_where_the_picture_is(self):
        """The server killed, then started again: the music is back within
        5 s of its return, at the place its time since it entered puts it,
        then loops on whole."""
        # The music enters at 6 s, the server goes at 9 s and is back at 12 s,
        # and the music within 5 s of that: it resumes 6.5 s to 11.5 s into a
        # 14 s song. Its start, where the old queue stopped (3 s) and the
        # time since the return are all well over a second from there.
        data = array.array("f", float_wav(self.wav, 14.0, noise=True))
        length = len(data) // 2
        # A desktop has a sound card beside its server: ALSA can open a
        # device while no server runs. Music that settled there would never
        # come back to the server.
        with open(os.path.join(self.runtime, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type null }\n")
        recorded, arrivals, recording = self.record()
        app = self.start(assets={"music.wav": self.wav}, env=self.env)
        app.wait_output(rb"Time : 9\|FPS : \d+\r\n")
        self.server.kill()
        self.server.wait()
        app.wait_output(rb"Time : 12\|FPS : \d+\r\n")
        mark = len(recorded) // FRAME * FRAME
        returned = time.monotonic()
        self.start_server()
        resumed, back = wait_until(lambda: sound_after(recorded, arrivals, mark)[1] and sound_after(recorded, arrivals, mark),
                                   ROOM, "the music after the server's return")
        wait_until(lambda: len(recorded) // FRAME > resumed + 16, ROOM, "the music after the server's return")
        at = place(array.array("f", bytes(recorded[resumed * FRAME:(resumed + 16) * FRAME])), 0, data)
        self.assertIsNotNone(at, "what came back is not the music")
        # The rest of that copy and some of the next.
        wait_until(lambda: sounding_frames(recorded, resumed) > length - at + RATE // 2, ROOM, "the join after the return")
        recording.set()
        app.close_request()
        self.assertEqual(app.wait(), 0)
        self.assertLess(back - returned, 5.0, "the music came back too late")

        played = array.array("f", bytes(recorded[:len(recorded) // FRAME * FRAME]))
        entered, _ = sound_after(recorded, arrivals)
        entered_at = next(t for t, n in arrivals if n >= (entered + 1) * FRAME)
        self.assertEqual(place(played, entered, data), 0, "the music entered at its start")
        # Where the picture is, to within the device's buffer and what a
        # starved scheduler adds: on two busy cores, SDL's audio thread or
        # the reader here can each be a few tenths of a second late, at the
        # entry or at the return. Both ends are timed at a put, so the
        # frame's length does not count.
        expected = round((back - entered_at) * RATE) % length
        allowed = 4096 + 0.4 * RATE
        miss = min((at - expected) % length, (expected - at) % length)
        self.assertLess(miss, allowed, f"resumed {miss / RATE:.3f} s away from where the picture is")
        # Past the place it resumed: the rest of that copy, then whole ones,
        # sample for sample (silence the scheduler let in set aside).
        rest = array.array("f")
        for i in range(2 * resumed, len(played), 2):
            if played[i] != 0.0 or played[i + 1] != 0.0:
                rest.extend(played[i:i + 2])
        reached, replays, skips = follow(self, rest, data, start=at, skippable=WINE_SLIP)
        self.assertGreater(reached, length + RATE // 10, "no join after the return")
        wine_slips(replays, skips)
        self.assertTrue(WINDOWS or not replays, f"stretches played twice: {replays}")


if __name__ == "__main__":
    unittest.main()
